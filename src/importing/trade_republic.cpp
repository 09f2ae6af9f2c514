// Trade Republic transaction exports: one cash or securities movement per row.
#include <map>
#include <set>

#include "importing/format_parsers.h"
#include "importing/named_columns.h"
#include "util/csv.h"
#include "util/encoding.h"
#include "util/files.h"
#include "util/text.h"

namespace zentavo::importing {

namespace {

const std::set<std::string, std::less<>> TR_TRANSFER_TYPES{"CUSTOMER_INBOUND", "CUSTOMER_OUTBOUND", "CUSTOMER_INPAYMENT",
                                                            "CUSTOMER_OUTBOUND_REQUEST"};

const std::map<std::string, std::string, std::less<>> TR_ART_MAP{
    {"CUSTOMER_INBOUND", "TR Einzahlung"},
    {"CUSTOMER_OUTBOUND_REQUEST", "TR Auszahlung"},
    {"CUSTOMER_INPAYMENT", "TR Einzahlung"},
    {"CUSTOMER_OUTBOUND", "TR Auszahlung"},
    {"DISTRIBUTION", "Ausschüttung"},
    {"DIVIDEND", "Dividende"},
    {"EARNINGS", "Zinsen/Erträge"},
    {"INTEREST_PAYOUT", "Zinsen/Erträge"},
    {"PAYMENT_INBOUND", "TR Einnahme"},
    {"CARD_TRANSACTION", "TR Kartenzahlung"},
    {"CARD_REFUND", "TR Kartenrückerstattung"},
    {"CARD_FAILED_TRANSACTION", "TR Kartenzahlung (fehlgeschl.)"},
    {"TRANSFER_DIRECT_DEBIT_INBOUND", "SEPA-Lastschrift"},
    {"TRANSFER_DIRECT_DEBIT_OUTBOUND", "SEPA-Lastschrift (Rückgabe)"},
    {"PAYMENT_OUTBOUND_SEPA_CREDIT_TRANSFER", "SEPA-Überweisung"},
    {"PAYMENT_INBOUND_SEPA_CREDIT_TRANSFER", "SEPA-Gutschrift"},
    {"SAVINGS_PLAN_INBOUND", "Sparplan Einzahlung"},
    {"SAVINGS_PLAN_OUTBOUND", "Sparplan Auszahlung"},
    {"ROUND_UP", "TR Roundup"},
    {"ROUND_UP_REFUND", "TR Roundup Rückgabe"},
    {"TAX_REFUND", "Steuererstattung"},
    {"TAX_PAYMENT", "Steuerzahlung"},
    {"FEE", "TR Gebühr"},
    {"FEE_REFUND", "TR Gebühr (Erstattung)"},
    {"REFERRAL_REWARD", "TR Prämie"},
};

struct Category {
    const char* kategorie;
    const char* kategorie2;
};

const std::map<std::string, Category, std::less<>> TR_CATEGORIES{
    {"DIVIDEND", {"Einnahmen", "Kapitalertraege"}},
    {"PAYMENT_INBOUND", {"Einnahmen", ""}},
    {"PAYMENT_INBOUND_SEPA_CREDIT_TRANSFER", {"Einnahmen", ""}},
    {"REFERRAL_REWARD", {"Einnahmen", ""}},
    {"DISTRIBUTION", {"Sparen", "Kapitalanlage"}},
    {"SAVINGS_PLAN_INBOUND", {"Sparen", "Kapitalanlage"}},
    {"SAVINGS_PLAN_OUTBOUND", {"Sparen", "Kapitalanlage"}},
    {"EARNINGS", {"Einnahmen", "Kapitalertraege"}},
    {"INTEREST_PAYOUT", {"Einnahmen", "Kapitalertraege"}},
    {"CARD_REFUND", {"Einnahmen", "Rückerstattung"}},
    {"ROUND_UP_REFUND", {"Einnahmen", "Rückerstattung"}},
    {"FEE_REFUND", {"Einnahmen", "Rückerstattung"}},
    {"TAX_REFUND", {"Einnahmen", "Rückerstattung"}},
    {"TAX_PAYMENT", {"Steuern & Abgaben", ""}},
    {"FEE", {"Steuern & Abgaben", ""}},
};

char detect_separator(std::string_view text) {
    const std::string_view sample = text.substr(0, 2048);
    const std::string_view first_line = sample.substr(0, sample.find_first_of("\r\n"));
    return first_line.find('\t') != std::string_view::npos ? '\t' : ',';
}

std::string first_non_empty(std::initializer_list<std::string> candidates) {
    for (const auto& candidate : candidates) {
        if (!candidate.empty()) return candidate;
    }
    return {};
}

}  // namespace

ParseStats parse_trade_republic(const std::filesystem::path& path, bool include_transfers, bool skip_trades, const TransactionSink& sink) {
    std::string text = read_bank_text(path);  // saved again as Latin-1 by a spreadsheet program
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    ParseStats stats;
    stats.format = FORMAT_TRADE_REPUBLIC;
    CountingSink emit(sink);
    std::int64_t skipped_investment = 0;
    std::int64_t skipped_transfer = 0;
    std::vector<SkipDetail> details;
    const std::string konto = tr_konto();

    util::CsvReader reader(text, detect_separator(text));
    std::vector<std::string> record;
    while (reader.next(record) && record.empty()) {
    }
    const NamedColumns columns(record);
    // A column the file lacks reads as empty text; a record too short for a column is dropped.
    const auto field = [&](const std::vector<std::string>& row, std::string_view name) -> std::optional<std::string> {
        if (!columns.position(name)) return std::string();
        return columns.cell(row, name);
    };
    while (reader.next(record)) {
        if (record.empty()) continue;
        const auto type_cell = field(record, "type");
        const auto category_cell = field(record, "category");
        if (!type_cell || !category_cell) continue;
        const std::string type = util::to_upper(util::strip(*type_cell));
        const std::string category = util::to_upper(util::strip(*category_cell));
        const auto text_of = [&](std::string_view name) { return norm_text(field(record, name).value_or("")); };

        if (skip_trades && category != "CASH") {
            ++skipped_investment;
            details.push_back({"wertpapier-trade", first_non_empty({text_of("name"), text_of("symbol"), type})});
            continue;
        }
        if (TR_TRANSFER_TYPES.count(type) > 0 && !include_transfers) {
            ++skipped_transfer;
            details.push_back({"tr-transfer", first_non_empty({text_of("name"), type})});
            continue;
        }
        auto date = read_date(field(record, "date").value_or(""));
        if (!date) date = read_date(field(record, "datetime").value_or(""));
        if (!date) continue;

        ParsedTransaction t;
        t.datum = *date;
        set_signed_amount(t, read_amount(field(record, "amount").value_or("")));
        const std::string name = text_of("name");
        const std::string reference = text_of("payment_reference");
        const std::string symbol = text_of("symbol");
        const std::string description = text_of("description");
        if (!name.empty() && !reference.empty()) {
            t.beschreibung = name + " | " + reference;
        } else if (!name.empty() && !symbol.empty()) {
            t.beschreibung = name + " (" + symbol + ")";
        } else {
            t.beschreibung = first_non_empty({name, reference, symbol});
        }
        if (!description.empty() && t.beschreibung.empty()) {
            t.beschreibung = description;
        } else if (!description.empty()) {
            t.kommentar = description;
        }
        const auto art = TR_ART_MAP.find(type);
        t.art = art != TR_ART_MAP.end() ? art->second : type;
        const std::string transaction_id = text_of("transaction_id");
        t.import_hash = !transaction_id.empty() ? transaction_id
                                                : sha256_of({t.datum, t.beschreibung, hash_amount(t.soll), hash_amount(t.haben), konto});
        t.gegen_iban = text_of("counterparty_iban");
        if (const auto found = TR_CATEGORIES.find(type); found != TR_CATEGORIES.end()) {
            t.kategorie = found->second.kategorie;
            t.kategorie2 = found->second.kategorie2;
        }
        t.konto = konto;
        emit(std::move(t));
    }
    stats.total = emit.count();
    stats.skipped_investment = skipped_investment;
    stats.skipped_transfer = skipped_transfer;
    stats.skipped_detail = std::move(details);
    return stats;
}

}  // namespace zentavo::importing
