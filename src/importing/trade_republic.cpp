// Trade Republic transaction exports: one cash or securities movement per row.
#include <map>
#include <set>

#include "importing/delimited_table.h"
#include "importing/format_parsers.h"
#include "importing/named_columns.h"
#include "util/csv.h"
#include "util/encoding.h"
#include "util/files.h"
#include "util/text.h"

namespace zentavo::importing {

namespace {

// Reads an export row by row and hands every cash movement it accepts to a sink as a booking,
// while rows left out are noted with a reason. The path of a record is fixed: the header names the
// columns, skip_by_rules sorts out trades and transfers, and read_booking builds the booking with
// the help of describe. One RecordFields object serves the whole file because it refers to the
// record buffer that the reader refills for the next row. The tables are keyed by the row's type
// in upper case, so the type must be trimmed and upper-cased before a lookup.
const std::set<std::string, std::less<>> TR_TRANSFER_TYPES{"CUSTOMER_INBOUND", "CUSTOMER_OUTBOUND", "CUSTOMER_INPAYMENT",
                                                            "CUSTOMER_OUTBOUND_REQUEST"};

// A type without an entry is no error: read_booking then shows the type itself as the art.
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

// Types without an entry, such as CARD_TRANSACTION, leave both category fields of the booking as
// they were. An empty kategorie2 means that there is a main category but no subcategory.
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

// Looks at the first line within the first 2048 bytes. Without a line end there, find_first_of
// gives npos and the whole sample is searched. One tab is enough to choose the tab; otherwise the
// comma is taken, also for an empty text.
char detect_separator(std::string_view text) {
    const std::string_view sample = text.substr(0, 2048);
    const std::string_view first_line = sample.substr(0, sample.find_first_of("\r\n"));
    return first_line.find('\t') != std::string_view::npos ? '\t' : ',';
}

// The order of the candidates is their priority, and the result is empty when all of them are.
std::string first_non_empty(std::initializer_list<std::string> candidates) {
    for (const auto& candidate : candidates) {
        if (!candidate.empty()) return candidate;
    }
    return {};
}

// A record's cells by header name. A column the file lacks reads as empty text; a record too
// short for a column is dropped.
class RecordFields {
public:
    // Keeps references, so the columns and the record must outlive this object. In return it reads
    // whatever row the record holds at the moment of the call.
    RecordFields(const NamedColumns& columns, const std::vector<std::string>& record) : columns_(columns), record_(record) {}

    std::optional<std::string> operator()(std::string_view name) const {
        if (!columns_.position(name)) return std::string();
        return columns_.cell(record_, name);
    }
    // Folds a missing column and a too short record into the same empty text. Where the difference
    // matters, as for type and category, the caller has to use operator() and test the optional.
    std::string text(std::string_view name) const { return norm_text((*this)(name).value_or("")); }

private:
    const NamedColumns& columns_;
    const std::vector<std::string>& record_;
};

// What the rules leave out of the import, counted by kind.
struct Skipped {
    std::int64_t investment = 0;
    std::int64_t transfer = 0;
    // Also takes the rows dropped as incomplete or without a readable date, which neither counter
    // includes, so it can hold more entries than investment and transfer add up to.
    std::vector<SkipDetail> details;
};

// Records the row as left out when the rules leave it out: trades when they are skipped,
// transfers to and from the own accounts unless they are wanted.
bool skip_by_rules(const RecordFields& field, const std::string& type, const std::string& category, bool include_transfers, bool skip_trades,
                   Skipped& skipped) {
    // Anything but CASH counts as a trade here, an empty category included.
    if (skip_trades && category != "CASH") {
        ++skipped.investment;
        skipped.details.push_back({"wertpapier-trade", first_non_empty({field.text("name"), field.text("symbol"), type})});
        return true;
    }
    // Tested after the trades, so a transfer type with a category other than CASH is counted once,
    // as a trade, when trades are skipped.
    if (TR_TRANSFER_TYPES.count(type) > 0 && !include_transfers) {
        ++skipped.transfer;
        skipped.details.push_back({"tr-transfer", first_non_empty({field.text("name"), type})});
        return true;
    }
    return false;
}

// The description from the counterparty, the payment reference and the security; the export's
// own description joins as the comment, or stands alone when there is nothing else.
void describe(ParsedTransaction& t, const RecordFields& field) {
    const std::string name = field.text("name");
    const std::string reference = field.text("payment_reference");
    const std::string symbol = field.text("symbol");
    const std::string description = field.text("description");
    // Name "Muster" with reference "Rechnung 7" gives "Muster | Rechnung 7", and a symbol is then
    // not used. Without the reference, symbol "ABC" gives "Muster (ABC)".
    if (!name.empty() && !reference.empty()) {
        t.beschreibung = name + " | " + reference;
    } else if (!name.empty() && !symbol.empty()) {
        t.beschreibung = name + " (" + symbol + ")";
    } else {
        // Reached when the name is empty or stands alone; without a name the reference goes before
        // the symbol.
        t.beschreibung = first_non_empty({name, reference, symbol});
    }
    // Has to follow the block above, because an empty beschreibung decides whether the export's
    // text becomes the description or the comment.
    if (!description.empty() && t.beschreibung.empty()) {
        t.beschreibung = description;
    } else if (!description.empty()) {
        t.kommentar = description;
    }
}

// The booking of one cash movement; none when the record has no readable date.
std::optional<ParsedTransaction> read_booking(const RecordFields& field, const std::string& type, const std::string& konto) {
    // The datetime column is consulted when date is missing, empty or unreadable.
    auto date = read_date(field("date").value_or(""));
    if (!date) date = read_date(field("datetime").value_or(""));
    if (!date) return std::nullopt;

    ParsedTransaction t;
    t.datum = *date;
    // Amount and description are filled in before the import hash, since the fallback hash is
    // computed from them.
    set_signed_amount(t, read_amount(field("amount").value_or("")));
    describe(t, field);
    const auto art = TR_ART_MAP.find(type);
    t.art = art != TR_ART_MAP.end() ? art->second : type;
    const std::string transaction_id = field.text("transaction_id");
    // The export's own id is used unchanged when there is one. Otherwise the hash covers date,
    // description, debit, credit and account, so two rows alike in these five get the same value.
    t.import_hash = !transaction_id.empty() ? transaction_id
                                            : sha256_of({t.datum, t.beschreibung, hash_amount(t.soll), hash_amount(t.haben), konto});
    t.gegen_iban = field.text("counterparty_iban");
    if (const auto found = TR_CATEGORIES.find(type); found != TR_CATEGORIES.end()) {
        t.kategorie = found->second.kategorie;
        t.kategorie2 = found->second.kategorie2;
    }
    t.konto = konto;
    return t;
}

}  // namespace

ParseStats parse_trade_republic(const std::filesystem::path& path, bool include_transfers, bool skip_trades, const TransactionSink& sink) {
    std::string text = read_bank_text(path);  // saved again as Latin-1 by a spreadsheet program
    // A UTF-8 byte order mark would otherwise become part of the first header name, and that
    // column would not be found by its name.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    ParseStats stats;
    stats.format = FORMAT_TRADE_REPUBLIC;
    CountingSink emit(sink);
    Skipped skipped;
    const std::string konto = tr_konto();

    util::CsvReader reader(text, detect_separator(text));
    std::vector<std::string> record;
    // Passes over empty records so that the first one with cells becomes the header.
    while (reader.next(record) && record.empty()) {
    }
    const NamedColumns columns(record);
    const RecordFields field(columns, record);
    while (reader.next(record)) {
        if (record.empty() || blank_record(record)) continue;
        const auto type_cell = field("type");
        const auto category_cell = field("category");
        // Stops records that end before one of these columns. A file lacking the column altogether
        // passes, with an empty text as the value.
        if (!type_cell || !category_cell) {
            skipped.details.push_back(dropped_row("unvollstaendig", record));
            continue;
        }
        const std::string type = util::to_upper(util::strip(*type_cell));
        const std::string category = util::to_upper(util::strip(*category_cell));
        if (skip_by_rules(field, type, category, include_transfers, skip_trades, skipped)) continue;
        if (auto booking = read_booking(field, type, konto)) {
            emit(std::move(*booking));
        } else {
            skipped.details.push_back(dropped_row("datum-unlesbar", record));
        }
    }
    // Rows left out do not reach the counting sink, so the total covers the bookings handed on.
    stats.total = emit.count();
    stats.skipped_investment = skipped.investment;
    stats.skipped_transfer = skipped.transfer;
    stats.skipped_detail = std::move(skipped.details);
    return stats;
}

}  // namespace zentavo::importing
