// Revolut account statements (the CSV of the app and the web: Type, Product, Started Date,
// Completed Date, Description, Amount, Fee, Currency, State, Balance, or the same in German). Every completed row
// is one booking of the amount net of its fee, as the statement's balance counts it; rows that
// were not completed (pending, reverted, declined) never moved money and are left out.
#include <fmt/format.h>

#include <map>

#include "importing/delimited_table.h"
#include "importing/format_parsers.h"
#include "importing/named_columns.h"
#include "util/csv.h"
#include "util/encoding.h"
#include "util/files.h"
#include "util/text.h"

namespace zentavo::importing {

namespace {

// Types in both spellings the exports use (CARD_PAYMENT, Card Payment), upper-cased with "_".
const std::map<std::string, std::string, std::less<>> TYPE_LABELS{
    {"CARD_PAYMENT", "Kartenzahlung"},  {"CARD_REFUND", "Kartenerstattung"}, {"REFUND", "Erstattung"},
    {"TOPUP", "Aufladung"},             {"TOP-UP", "Aufladung"},             {"TRANSFER", "Überweisung"},
    {"EXCHANGE", "Währungstausch"},     {"ATM", "Bargeldabhebung"},          {"CASH_WITHDRAWAL", "Bargeldabhebung"},
    {"DEPOSIT", "Einzahlung"},          {"INTEREST", "Zinsen"},              {"FEE", "Gebühr"},
    {"REWARD", "Prämie"},               {"CASHBACK", "Cashback"},            {"KARTENZAHLUNG", "Kartenzahlung"},
    {"ÜBERWEISUNG", "Überweisung"},     {"AUFLADUNG", "Aufladung"},
};

// The app writes the statement in the user's language; the German one names its columns and
// states in German ("Datum des Abschlusses", "ABGESCHLOSSEN") and writes decimal commas.
const std::map<std::string, std::string, std::less<>> GERMAN_COLUMNS{
    {"Art", "Type"},          {"Produkt", "Product"}, {"Startdatum", "Started Date"}, {"Datum des Abschlusses", "Completed Date"},
    {"Beschreibung", "Description"}, {"Betrag", "Amount"}, {"Gebühr", "Fee"}, {"Währung", "Currency"},
    {"Status", "State"},      {"Saldo", "Balance"},
};

std::string type_key(std::string_view type) { return util::replace_all(util::to_upper(util::strip(type)), " ", "_"); }

std::string german_amount(double value) { return util::replace_all(fmt::format("{:.2f}", value), ".", ","); }

// The statement's date-times ("2024-03-08 14:03:44", "2021-09-06 6:11:59") by their day.
std::optional<util::Date> statement_date(std::string_view text) {
    text = util::strip_view(text);
    if (text.size() < 10) return std::nullopt;
    if (auto parsed = strptime_exact(text.substr(0, 10), "%Y-%m-%d")) return parsed->date;
    return read_date(text);
}

// The columns by their English names, whichever language the statement is written in.
NamedColumns statement_columns(const std::vector<std::string>& header) {
    std::vector<std::string> names;
    for (const std::string& name : header) {
        const std::string stripped = util::strip(name);
        const auto english = GERMAN_COLUMNS.find(stripped);
        names.push_back(english != GERMAN_COLUMNS.end() ? english->second : stripped);
    }
    return NamedColumns(names);
}

// A record's cells by column name, stripped; empty when the column is missing or the record
// too short.
struct StatementFields {
    const NamedColumns& columns;
    const std::vector<std::string>& record;
    std::string operator()(std::string_view name) const { return util::strip(columns.cell(record, name).value_or("")); }
};

// One completed row of the statement.
struct StatementRow {
    std::string description;
    std::string started;
    std::string completed;
    util::Date date;
    double amount;
    double fee;
    double net;
};

// The booking of a completed row: its amount net of the fee, on the account of its pocket and
// currency.
ParsedTransaction booking_of(const StatementFields& field, const StatementRow& row, const std::string& konto) {
    const std::string type = field("Type");
    const std::string product = field("Product");
    const std::string currency = util::to_upper(field("Currency"));

    ParsedTransaction t;
    t.datum = row.date;
    set_signed_amount(t, row.net);
    t.beschreibung = row.description;
    const auto label = TYPE_LABELS.find(type_key(type));
    t.art = label != TYPE_LABELS.end() ? label->second : type;
    // Pockets and currencies are accounts of their own, so transfers between them balance.
    t.konto = konto;
    const std::string pocket = util::to_lower(product);
    if (!pocket.empty() && pocket != "current" && pocket != "aktuell") t.konto += " " + product;
    if (!currency.empty() && currency != "EUR") t.konto += " " + currency;
    if (row.fee != 0.0) t.kommentar = fmt::format("inkl. Gebühr {} {}", german_amount(row.fee), currency.empty() ? "EUR" : currency);
    // The account name is left out: the same row stays one booking whatever account it goes
    // to. The balance after the row tells apart two equal payments in the same second.
    const std::string balance = field("Balance");
    t.import_hash = sha256_of({std::string_view("revolut-statement"), std::string_view(row.started), std::string_view(row.completed),
                             std::string_view(type), std::string_view(product), std::string_view(row.description), hash_amount(row.amount),
                             hash_amount(row.fee), std::string_view(currency), std::string_view(balance)});
    return t;
}

}  // namespace

ParseStats parse_revolut_statement(const std::filesystem::path& path, const std::string& konto, const TransactionSink& sink) {
    std::string text = read_bank_text(path);  // saved again as Latin-1 by a spreadsheet program
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    ParseStats stats;
    stats.format = FORMAT_REVOLUT_STATEMENT;
    stats.konto = konto;
    std::vector<SkipDetail> skipped;

    util::CsvReader reader(text, ',');
    std::vector<std::string> record;
    while (reader.next(record) && record.empty()) {
    }
    const NamedColumns columns = statement_columns(record);
    const StatementFields field{columns, record};

    CountingSink emit(sink);
    while (reader.next(record)) {
        if (record.empty() || (record.size() == 1 && util::strip(record[0]).empty())) continue;
        StatementRow row;
        row.description = norm_text(field("Description"));
        const std::string state = util::to_upper(field("State"));
        if (state != "COMPLETED" && state != "ABGESCHLOSSEN") {
            skipped.push_back({"revolut-nicht-abgeschlossen", fmt::format("{} ({})", row.description, state.empty() ? "?" : state)});
            continue;
        }
        row.started = field("Started Date");
        row.completed = field("Completed Date");
        const auto date = statement_date(row.completed.empty() ? row.started : row.completed);
        if (!date) {
            skipped.push_back(dropped_row("datum-unlesbar", record));
            continue;
        }
        row.date = *date;
        row.amount = read_amount(field("Amount"));
        row.fee = read_amount(field("Fee"));
        row.net = round_cents(row.amount - row.fee);
        if (row.net == 0.0) {
            skipped.push_back({"nullbetrag", row.description});
            continue;
        }
        emit(booking_of(field, row, konto));
    }
    stats.total = emit.count();
    stats.skipped_detail = std::move(skipped);
    return stats;
}

}  // namespace zentavo::importing
