#include "importing/csv_parser.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <stdexcept>

#include "importing/format_parsers.h"
#include "importing/import_phases.h"
#include "util/errors.h"
#include "util/csv.h"
#include "util/encoding.h"
#include "util/files.h"
#include "util/text.h"

namespace zentavo::importing {

namespace {

struct Candidates {
    const char* internal_name;
    std::vector<std::string> names;
};

const std::vector<Candidates> STANDARD_MAPPINGS{
    {"datum", {"Buchungsdatum", "Datum", "Buchungstag", "Wertstellung", "Wertstellungsdatum", "Valutadatum", "date", "Date"}},
    {"betrag", {"Betrag (€)", "Betrag", "Umsatz", "Amount", "amount", "Betrag in EUR", "Betrag in €"}},
    {"empfaenger",
     {"Zahlungsempfänger*in", "Zahlungsempfänger", "Empfänger", "Empfänger*in", "Zahlungsempfänger/in", "Name", "name", "Auftraggeber",
      "Begünstigter"}},
    {"verwendungszweck",
     {"Verwendungszweck", "Verwendungszweck/Zweck", "Zweck", "Buchungstext", "Buchungstext/Verwendungszweck", "Text", "text", "Bemerkung",
      "Notiz"}},
    {"iban", {"IBAN", "iban", "Gegenkonto", "Kontonummer", "Empfänger IBAN", "Zahlungsempfänger IBAN"}},
    {"art", {"Umsatztyp", "Art", "Typ", "Transaction Type", "type", "Buchungsart", "Transaktionstyp"}},
    {"konto", {"Konto", "Kontonummer", "Von Konto", "Eigenes Konto"}},
};

const std::vector<Candidates> ALTERNATIVE_MAPPINGS{
    {"datum", {"Transaction Date", "Date", "date", "Datum", "Buchungsdatum"}},
    {"betrag", {"Amount", "amount", "Betrag", "Umsatz", "Value"}},
    {"empfaenger", {"Payee", "Recipient", "Name", "Description", "Payee Name"}},
    {"verwendungszweck", {"Description", "Memo", "Note", "Reference", "Details"}},
    {"iban", {"Account", "Account Number", "IBAN"}},
    {"art", {"Type", "Category", "Transaction Type"}},
    {"konto", {"Account", "From Account"}},
};

const std::vector<std::string> CSV_HEADER_KEYWORDS{"buchungsdatum", "datum", "betrag", "empfänger", "verwendungszweck",
                                                   "date",          "amount", "payee", "description", "transaction"};

// The words German banks use in headers that hold too few of the keywords above ("Buchungstag",
// "Umsatz in EUR", "Wertstellung (Valuta)", "Vorgang"): a second search for the header, and a
// column assignment of its own, for files the first search cannot use.
const std::vector<std::string> WIDE_DATE_WORDS{"buchungstag", "buchungsdatum", "datum", "valuta", "wertstellung", "date"};
const std::vector<std::string> WIDE_AMOUNT_WORDS{"betrag", "umsatz", "amount", "netto", "brutto"};
constexpr std::size_t WIDE_HEADER_SEARCH_LINES = 60;

struct WideCandidates {
    const char* internal_name;
    std::vector<std::string> names;  // lower-case; a column matches exactly first, then by containing one
    bool own_account = false;        // only columns of the own account (true) or only others (false)
};

// Columns that describe the account holder's own account rather than the other party.
bool is_own_account_column(const std::string& lowered) {
    for (const char* word : {"kontoinhaber", "auftraggeberkonto", "auftragskonto", "eigenes konto"}) {
        if (util::contains(lowered, word)) return true;
    }
    return false;
}

const std::vector<WideCandidates> WIDE_MAPPINGS{
    {"datum", {"buchungstag", "buchungsdatum", "datum", "belegdatum", "valutadatum", "valuta", "wertstellung"}},
    {"betrag", {"betrag", "umsatz", "buchungsbetrag", "amount", "netto", "brutto"}},
    {"empfaenger", {"zahlungsempfänger", "empfänger", "begünstigter", "zahlungsbeteiligter", "auftraggeber"}},
    {"verwendungszweck", {"verwendungszweck", "buchungstext", "beschreibung", "buchungsdetails"}},
    {"art", {"umsatzart", "vorgang", "buchungsart", "umsatztyp", "buchungstext"}},
    {"iban", {"iban", "kontonummer"}},
    {"konto", {"iban", "konto"}, true},
};

// Amount columns that hold something else: a running balance or the amount before conversion.
bool is_other_amount_column(const std::string& lowered) {
    for (const char* word : {"saldo", "ursprüng", "original", "fremdwährung", "kurs"}) {
        if (util::contains(lowered, word)) return true;
    }
    return false;
}

// Headers of a description column, for tables whose assignment found neither payee nor purpose.
const std::vector<std::string> DESCRIPTION_WORDS{"beschreibung", "buchungsdetails"};

const std::vector<std::string> DATE_FORMATS{"%d.%m.%Y", "%d.%m.%y", "%Y-%m-%d", "%d/%m/%Y", "%d/%m/%y", "%Y/%m/%d", "%d-%m-%Y", "%d-%m-%y"};
// Exports that stamp each booking with its time (Revolut, N26 and others) give the day.
const std::vector<std::string> DATE_TIME_FORMATS{"%Y-%m-%d %H:%M:%S", "%Y-%m-%d %H:%M", "%Y-%m-%d %H:%M:%S.%f"};

const std::set<std::string, std::less<>> MISSING_MARKERS{"",     "#N/A", "#N/A N/A", "#NA",  "-1.#IND", "-1.#QNAN", "-NaN", "-nan",
                                                         "1.#IND", "1.#QNAN", "<NA>", "N/A", "NA",      "NULL",     "NaN",  "None",
                                                         "n/a",  "nan",  "null"};

bool is_missing_marker(std::string_view text) { return text.size() <= 8 && MISSING_MARKERS.count(text) > 0; }

const std::regex& iban_pattern() {
    static const std::regex pattern("[A-Z]{2}[0-9]{2}[A-Z0-9]{4,30}");
    return pattern;
}

// The first IBAN written in a text (a line above the table or a cell), in capitals.
std::optional<std::string> iban_in(std::string_view text) {
    const std::string upper = util::to_upper(text);
    std::smatch match;
    if (std::regex_search(upper, match, iban_pattern())) return match.str();
    return std::nullopt;
}

std::size_t keyword_hits(const std::string& lowered, const std::vector<std::string>& keywords) {
    return static_cast<std::size_t>(std::count_if(keywords.begin(), keywords.end(), [&](const std::string& k) { return util::contains(lowered, k); }));
}

// Column names as a table reader gives them: empty names numbered as in workbooks ("col_3", a
// name no candidate can match: an empty header cell is never the payee or the purpose),
// repeated names suffixed.
std::vector<std::string> unique_column_names(const std::vector<std::string>& raw) {
    std::vector<std::string> names;
    std::map<std::string, int> seen;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        std::string name = util::strip(raw[i]).empty() ? fmt::format("col_{}", i) : raw[i];
        if (int& count = seen[name]; count++ > 0) name = fmt::format("{}.{}", name, count - 1);
        names.push_back(std::move(name));
    }
    return names;
}

// A column name without what only qualifies it: "Betrag (EUR)", "Umsatz in EUR", "Soll EUR".
std::string bare_column_name(std::string_view name) {
    std::string lowered = util::to_lower(util::strip(name));
    if (const auto paren = lowered.find('('); paren != std::string::npos && paren > 0) lowered.resize(paren);
    lowered = util::strip(lowered);
    for (const std::string_view suffix : {" in eur", " in €", " eur", " €"}) {
        if (lowered.size() > suffix.size() && lowered.compare(lowered.size() - suffix.size(), suffix.size(), suffix) == 0) {
            lowered.resize(lowered.size() - suffix.size());
            break;
        }
    }
    return util::strip(lowered);
}

bool is_one_of(const std::string& text, const std::vector<std::string>& words) { return std::find(words.begin(), words.end(), text) != words.end(); }

// Names of columns that hold nothing but the booking amount, the net amount first: payment
// services write gross ("Brutto") and net ("Netto"), and the net amount is what the account moved.
const std::vector<std::string> PLAIN_AMOUNT_NAMES{"netto", "net", "net amount", "betrag", "umsatz", "amount", "buchungsbetrag", "brutto", "gross"};

bool is_letter_at(const std::string& text, std::size_t at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    return std::isalpha(byte) || byte >= 0x80;
}

// "Versicherungsbetrag", "Teilbetrag", "Umsatzsteuer": the amount word stands inside another
// word, so the column holds some other amount.
bool amount_word_inside_another(const std::string& lowered) {
    if (is_one_of(bare_column_name(lowered), PLAIN_AMOUNT_NAMES)) return false;
    for (const std::string_view word : {"betrag", "umsatz", "amount"}) {
        const auto at = lowered.find(word);
        if (at == std::string::npos) continue;
        const std::size_t end = at + word.size();
        if ((at > 0 && is_letter_at(lowered, at - 1)) || (end < lowered.size() && is_letter_at(lowered, end))) return true;
    }
    return false;
}

// Separate columns for money going out and coming in ("Soll"/"Haben", "Belastung"/"Gutschrift",
// "Ausgang"/"Eingang", "Debit"/"Credit"), matched by their whole name or its first word.
const std::vector<std::string> DEBIT_WORDS{"soll", "belastung", "ausgang", "debit"};
const std::vector<std::string> CREDIT_WORDS{"haben", "gutschrift", "eingang", "credit"};
// One column that holds signed amounts under both names.
const std::vector<std::string> DEBIT_AND_CREDIT_NAMES{"soll/haben", "soll / haben", "soll-haben", "haben/soll", "debit/credit", "credit/debit"};
// Columns that say whether an unsigned amount goes out or comes in ("S"/"H" beside the
// "Umsatz" of cooperative banks' "Umsatzanzeige").
const std::vector<std::string> INDICATOR_NAMES{"s/h", "soll/haben", "soll-haben", "soll/haben-kennzeichen", "soll-haben-kennzeichen",
                                               "kennzeichen", "debit/credit", "credit/debit", "cdtdbtind", "d/c", "dc", "cr/dr",
                                               "dr/cr", "+/-", "vorzeichen", "sign"};

bool names_one_of(const std::string& bare, const std::vector<std::string>& words) {
    return std::any_of(words.begin(), words.end(), [&](const std::string& word) { return bare == word || util::starts_with(bare, word + " "); });
}

// The sign an indicator cell gives, or none for a cell that is no indicator.
std::optional<double> indicator_sign(std::string_view text) {
    const std::string value = util::to_upper(util::strip(text));
    for (const char* debit : {"S", "SOLL", "D", "DR", "DEBIT", "DBIT", "-"}) {
        if (value == debit) return -1.0;
    }
    for (const char* credit : {"H", "HABEN", "C", "CR", "CREDIT", "CRDT", "+"}) {
        if (value == credit) return 1.0;
    }
    return std::nullopt;
}

// Labels of lines that state the account rather than move money: opening and closing balance,
// sums. A label may carry a date or an amount ("Kontostand am 31.12.2024:"), no other words.
const std::vector<std::string> BALANCE_WORDS{"anfangssaldo", "endsaldo", "schlusssaldo", "abschlusssaldo", "saldo", "saldo alt", "saldo neu",
                                             "kontostand", "alter kontostand", "neuer kontostand", "summe", "summen", "gesamtsumme",
                                             "zwischensumme", "umsatzsumme", "summe soll", "summe haben", "opening balance",
                                             "closing balance"};

// An amount as banks write it in a table: digits with two decimals, a sign, thousands points.
bool is_amount_text(std::string_view text) {
    static const std::regex pattern(R"([-+]?(\d{1,3}(\.\d{3})+|\d+),\d{2}|[-+]?\d+\.\d{2})");
    std::string value(util::strip_view(text));
    for (const char* currency : {"€", "EUR"}) value = util::strip(util::remove_all(value, currency));
    return std::regex_match(value, pattern);
}

}  // namespace

namespace {

bool blank_record(const std::vector<std::string>& record) {
    return std::all_of(record.begin(), record.end(), [](const std::string& field) { return util::strip(field).empty(); });
}

std::optional<std::string> mapped_column(const ColumnMapping& mapping, std::string_view internal) {
    for (const auto& [name, column] : mapping) {
        if (name == internal) return column;
    }
    return std::nullopt;
}

void set_mapped_column(ColumnMapping& mapping, const std::string& internal, const std::string& column) {
    for (auto& [name, value] : mapping) {
        if (name == internal) {
            value = column;
            return;
        }
    }
    mapping.emplace_back(internal, column);
}

// The first column whose name, without its qualifiers, passes `test`.
template <class Test>
std::optional<std::string> first_column_where(const std::vector<std::string>& columns, Test test) {
    for (const std::string& column : columns) {
        if (test(bare_column_name(column))) return column;
    }
    return std::nullopt;
}

// Where the amount stands when no single column holds it signed: a plain amount column instead
// of one whose name only holds an amount word, separate debit and credit columns, a column
// named for both, or a debit/credit indicator beside an unsigned amount.
void assign_amount_columns(ColumnMapping& mapping, const std::vector<std::string>& columns) {
    if (const auto amount = mapped_column(mapping, "betrag"); amount && amount_word_inside_another(util::to_lower(*amount))) {
        for (const std::string& plain : PLAIN_AMOUNT_NAMES) {
            if (const auto column = first_column_where(columns, [&](const std::string& bare) { return bare == plain; })) {
                set_mapped_column(mapping, "betrag", *column);
                break;
            }
        }
    }
    if (const auto amount = mapped_column(mapping, "betrag")) {
        const auto at = std::find(columns.begin(), columns.end(), *amount);
        const std::string unnamed_next = fmt::format("col_{}", at - columns.begin() + 1);
        for (const std::string& column : columns) {
            if (column != *amount && (column == unnamed_next || is_one_of(bare_column_name(column), INDICATOR_NAMES))) {
                set_mapped_column(mapping, "vorzeichen", column);
                break;
            }
        }
        return;
    }
    const auto debit = first_column_where(columns, [](const std::string& bare) { return names_one_of(bare, DEBIT_WORDS); });
    const auto credit = first_column_where(columns, [](const std::string& bare) { return names_one_of(bare, CREDIT_WORDS); });
    if (debit && credit && debit != credit) {
        set_mapped_column(mapping, "soll", *debit);
        set_mapped_column(mapping, "haben", *credit);
    } else if (const auto both = first_column_where(columns, [](const std::string& bare) { return is_one_of(bare, DEBIT_AND_CREDIT_NAMES); })) {
        set_mapped_column(mapping, "betrag", *both);
    }
}

// Header fields that give the amount: an amount column, a debit and a credit column, or one
// column named for both.
bool names_amount_columns(const std::vector<std::string>& fields) {
    bool debit = false;
    bool credit = false;
    for (const std::string& field : fields) {
        const std::string bare = bare_column_name(field);
        const std::string lowered = util::to_lower(util::strip(field));
        if (keyword_hits(lowered, WIDE_AMOUNT_WORDS) > 0 && !is_other_amount_column(lowered)) return true;
        if (is_one_of(bare, DEBIT_AND_CREDIT_NAMES)) return true;
        debit = debit || names_one_of(bare, DEBIT_WORDS);
        credit = credit || names_one_of(bare, CREDIT_WORDS);
    }
    return debit && credit;
}

// A header in the wider vocabulary: a date column and, in other fields, the amount columns.
bool is_wide_header(const std::vector<std::string>& fields) {
    if (fields.size() < 3) return false;
    const auto date_field = std::find_if(fields.begin(), fields.end(), [](const std::string& field) {
        return keyword_hits(util::to_lower(util::strip(field)), WIDE_DATE_WORDS) > 0;
    });
    if (date_field == fields.end()) return false;
    std::vector<std::string> others(fields.begin(), date_field);
    others.insert(others.end(), date_field + 1, fields.end());
    return names_amount_columns(others);
}

// The first such line within the first lines of a text.
std::optional<std::size_t> find_wide_header(const std::vector<std::string>& lines, char separator) {
    for (std::size_t i = 0; i < lines.size() && i < WIDE_HEADER_SEARCH_LINES; ++i) {
        util::CsvReader reader(lines[i], separator);
        std::vector<std::string> fields;
        if (reader.next(fields) && is_wide_header(fields)) return i;
    }
    return std::nullopt;
}

// The reason for a file without a header, with what the user can do about it where the file
// is of a known kind that carries no usable table.
constexpr const char* NO_HEADER = "Header-Zeile konnte nicht gefunden werden";

std::string missing_header_message(const std::vector<std::string>& lines) {
    const std::string message = NO_HEADER;
    const auto first = std::find_if(lines.begin(), lines.end(), [](const std::string& line) { return !util::strip(line).empty(); });
    if (first == lines.end()) return message + ": die Datei ist leer.";
    const std::string line = util::to_lower(util::strip(*first));
    if (util::starts_with(line, "completed date;reference;paid out")) {
        return message + ": altes Revolut-Format (vor 2020) ohne Jahreszahlen. Bitte in Revolut einen aktuellen Kontoauszug als CSV exportieren.";
    }
    if (util::starts_with(line, ":20:") || util::starts_with(line, "{1:") || util::starts_with(line, ":940:")) {
        return message + ": MT940-Kontoauszüge werden nicht unterstützt. Bitte die Umsätze als CSV exportieren.";
    }
    if (util::starts_with(line, "<?xml") || util::contains(line, "camt.05")) {
        return message + ": CAMT-XML-Kontoauszüge werden nicht unterstützt. Bitte die Umsätze als CSV exportieren.";
    }
    return message;
}

// A field that is a column name as a whole ("Buchungsdatum", "Betrag (€)"), not a text that
// merely holds one ("Rechnungsdatum", "Teilbetrag", "Mandate").
bool is_column_name(const std::string& field) {
    static const std::set<std::string, std::less<>> names = [] {
        std::set<std::string, std::less<>> all{"wertstellung", "saldo", "währung", "umsatzart", "buchungsdetails", "kategorie", "status"};
        for (const auto* set : {&STANDARD_MAPPINGS, &ALTERNATIVE_MAPPINGS}) {
            for (const Candidates& entry : *set) {
                for (const std::string& name : entry.names) all.insert(bare_column_name(name));
            }
        }
        for (const WideCandidates& entry : WIDE_MAPPINGS) all.insert(entry.names.begin(), entry.names.end());
        for (const auto* words : {&CSV_HEADER_KEYWORDS, &WIDE_DATE_WORDS, &WIDE_AMOUNT_WORDS}) all.insert(words->begin(), words->end());
        return all;
    }();
    return names.count(bare_column_name(field)) > 0;
}

// ---- tables without a header line ----------------------------------------------------------

// Where the columns of a table without header line stand, told from their content.
struct HeaderlessColumns {
    std::size_t date = 0;
    std::vector<std::size_t> amounts;  // one of signed amounts, or debit and credit
    std::vector<std::size_t> texts;
    std::optional<std::size_t> other_iban;
    std::optional<std::size_t> own_iban;  // the same IBAN in every row
};

enum class HeaderlessTable { none, doubtful, readable };

bool is_iban_text(std::string_view text) { return std::regex_match(util::remove_all(util::to_upper(util::strip(text)), " "), iban_pattern()); }

bool has_letter(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80; });
}

// The non-blank records of a text, all as wide as the widest.
std::vector<std::vector<std::string>> padded_records(std::string_view text, char separator) {
    util::CsvReader reader(text, separator);
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> record;
    std::size_t width = 0;
    while (reader.next(record)) {
        if (blank_record(record)) continue;
        width = std::max(width, record.size());
        records.push_back(record);
    }
    for (auto& each : records) each.resize(width);
    return records;
}

// Reads the columns only where the content leaves no doubt: a column of dates in every row, one
// column of amounts in every row or two of which each row fills one, and text.
std::pair<HeaderlessTable, HeaderlessColumns> headerless_columns(const std::vector<std::vector<std::string>>& records) {
    HeaderlessColumns found;
    if (records.empty()) return {HeaderlessTable::none, found};
    const std::size_t width = records.front().size();
    const auto every = [&](std::size_t column, auto test) {
        return std::all_of(records.begin(), records.end(), [&](const auto& record) { return test(util::strip(record[column])); });
    };
    const auto some = [&](std::size_t column, auto test) {
        return std::any_of(records.begin(), records.end(), [&](const auto& record) { return test(util::strip(record[column])); });
    };
    const auto filled = [](const std::string& cell) { return !cell.empty(); };
    std::optional<std::size_t> date;
    for (std::size_t column = 0; column < width; ++column) {
        if (every(column, [](const std::string& cell) { return BankCSVParser::parse_date(Cell{cell}).has_value(); })) {
            if (!date) date = column;
        } else if (some(column, filled) && every(column, [](const std::string& cell) { return cell.empty() || is_amount_text(cell); })) {
            found.amounts.push_back(column);
        } else if (some(column, filled) && every(column, [](const std::string& cell) { return cell.empty() || is_iban_text(cell); })) {
            const bool same_everywhere = records.size() > 1 && every(column, [&](const std::string& cell) { return cell == util::strip(records.front()[column]); });
            auto& slot = same_everywhere ? found.own_iban : found.other_iban;
            if (!slot) slot = column;
        } else if (some(column, has_letter)) {
            // A text that is the same in every row (the currency) describes no booking.
            const bool same_everywhere = records.size() > 1 && every(column, [&](const std::string& cell) { return cell == util::strip(records.front()[column]); });
            if (!same_everywhere) found.texts.push_back(column);
        }
    }
    if (!date) return {HeaderlessTable::none, found};
    found.date = *date;
    const auto amount = [](const std::string& cell) { return BankCSVParser::parse_amount(Cell{cell}) != 0.0; };
    bool certain = !found.texts.empty();
    if (found.amounts.size() == 1) {
        certain = certain && every(found.amounts[0], filled);
    } else if (found.amounts.size() == 2) {
        for (const auto& record : records) {
            const std::string debit = util::strip(record[found.amounts[0]]);
            const std::string credit = util::strip(record[found.amounts[1]]);
            certain = certain && (!debit.empty() || !credit.empty()) && !(amount(debit) && amount(credit));
        }
    } else {
        certain = false;
    }
    return {certain ? HeaderlessTable::readable : HeaderlessTable::doubtful, found};
}

// A second table further down the file (Postbank puts upcoming and booked payments in one
// file): a longer line that reads as a header by whole column names and holds no date and no
// amount starts it. A booking whose purpose names header words stays a booking.
bool starts_new_table(const std::vector<std::string>& record, std::size_t columns) {
    if (record.size() <= columns) return false;
    std::size_t names = 0;
    for (const std::string& field : record) {
        if (is_amount_text(field) || BankCSVParser::parse_date(Cell{field})) return false;
        if (is_column_name(field)) ++names;
    }
    return names >= 2;
}

}  // namespace

std::vector<std::string> for_each_delimited_row(std::string_view text, char delimiter, const std::function<void(std::vector<Cell>&)>& row,
                                                const std::function<void(const std::vector<std::string>&)>& new_table) {
    util::CsvReader reader(text, delimiter);
    std::vector<std::string> record;
    while (reader.next(record)) {
        if (!record.empty() && !(record.size() == 1 && record[0].empty())) break;
    }
    const std::vector<std::string> first_columns = unique_column_names(record);
    std::vector<std::string> columns = first_columns;
    std::vector<Cell> cells;
    while (reader.next(record)) {
        if (record.empty() || (record.size() == 1 && util::strip(record[0]).empty())) continue;
        if (record.size() > columns.size()) {
            if (new_table && starts_new_table(record, columns.size())) {
                columns = unique_column_names(record);
                new_table(columns);
                continue;
            }
            // Fields beyond the header that are all empty (a trailing separator) are no data.
            if (!blank_record(std::vector<std::string>(record.begin() + static_cast<std::ptrdiff_t>(columns.size()), record.end()))) continue;
            record.resize(columns.size());
        }
        cells.assign(columns.size(), Cell{});
        for (std::size_t i = 0; i < record.size(); ++i) {
            if (!is_missing_marker(record[i])) cells[i] = std::move(record[i]);
        }
        row(cells);
    }
    return first_columns;
}

namespace {

// Whether a stripped text may begin with one of the balance words: its first letters against
// each word's first part, ASCII letters compared without case. A text with other characters
// there may lower-case to anything and takes the whole test.
bool may_begin_with_balance_word(std::string_view text) {
    static const std::vector<std::string> first_parts = [] {
        std::vector<std::string> parts;
        for (const std::string& word : BALANCE_WORDS) {
            std::string part = word.substr(0, word.find(' '));
            if (std::find(parts.begin(), parts.end(), part) == parts.end()) parts.push_back(std::move(part));
        }
        return parts;
    }();
    for (const std::string& part : first_parts) {
        if (text.size() < part.size()) continue;
        bool agrees = true;
        for (std::size_t i = 0; agrees && i < part.size(); ++i) {
            const auto byte = static_cast<unsigned char>(text[i]);
            if (byte >= 0x80) return true;
            agrees = (byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte) == static_cast<unsigned char>(part[i]);
        }
        if (agrees) return true;
    }
    return false;
}

// `text` begins with `word` followed by `after`.
bool begins_with_word(std::string_view text, std::string_view word, char after) {
    return text.size() > word.size() && text[word.size()] == after && text.substr(0, word.size()) == word;
}

}  // namespace

bool is_balance_label(std::string_view text) {
    text = util::strip_view(text);
    // Labels are short and begin with a letter: most cells are ruled out without any work.
    if (text.empty() || text.size() > 60 || !std::isalpha(static_cast<unsigned char>(text.front()))) return false;
    if (!may_begin_with_balance_word(text)) return false;
    std::string lowered = util::collapse_whitespace(util::to_lower(text));
    while (!lowered.empty() && (lowered.back() == ':' || lowered.back() == '.')) lowered.pop_back();
    for (const std::string& word : BALANCE_WORDS) {
        if (lowered == word) return true;
        if (!begins_with_word(lowered, word, ' ') && !begins_with_word(lowered, word, ':')) continue;
        bool only_dates_and_amounts = true;
        std::size_t start = word.size();
        while (only_dates_and_amounts && start < lowered.size()) {
            const auto end = std::min(lowered.find(' ', start), lowered.size());
            const std::string token = lowered.substr(start, end - start);
            const bool has_letter = std::any_of(token.begin(), token.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
            only_dates_and_amounts = !has_letter || is_one_of(token, {"per", "vom", "zum", "am", "bis", "eur"});
            start = end + 1;
        }
        if (only_dates_and_amounts) return true;
    }
    return false;
}

std::optional<std::string> balance_line_label(const std::vector<Cell>& row) {
    for (const Cell& cell : row) {
        const auto* text = std::get_if<std::string>(&cell);
        if (text && is_balance_label(*text)) return util::collapse_whitespace(*text);
    }
    return std::nullopt;
}

BankTable read_delimited_table(std::string_view text, char delimiter) {
    BankTable table;
    table.columns = for_each_delimited_row(text, delimiter, [&](std::vector<Cell>& cells) { table.rows.push_back(std::move(cells)); });
    return table;
}

std::string BankCSVParser::detect_encoding() const {
    std::ifstream in(csv_path, std::ios::binary);
    std::string sample(10000, '\0');
    in.read(sample.data(), static_cast<std::streamsize>(sample.size()));
    sample.resize(static_cast<std::size_t>(in.gcount()));
    return util::detect_encoding(sample);
}

char BankCSVParser::detect_delimiter(const std::vector<std::string>& lines) {
    const char candidates[] = {';', ',', '\t', '|'};
    char best = ';';
    std::size_t best_count = 0;
    for (const char candidate : candidates) {
        std::size_t count = 0;
        for (std::size_t i = 0; i < lines.size() && i < 5; ++i) count += static_cast<std::size_t>(std::count(lines[i].begin(), lines[i].end(), candidate));
        if (count > best_count) {
            best = candidate;
            best_count = count;
        }
    }
    return best;
}

std::pair<std::optional<std::size_t>, char> BankCSVParser::find_header_row(const std::vector<std::string>& lines) {
    const std::vector<std::string> first_ten(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(10, lines.size())));
    const char separator = detect_delimiter(first_ten);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (keyword_hits(util::to_lower(lines[i]), CSV_HEADER_KEYWORDS) >= 2) return {i, separator};
    }
    return {std::nullopt, separator};
}

std::optional<std::string> BankCSVParser::find_iban(const std::vector<std::string>& lines) {
    for (std::size_t i = 0; i < lines.size() && i < 20; ++i) {
        const std::string lowered = util::to_lower(lines[i]);
        if (!util::contains(lowered, "girokonto") && !util::contains(lowered, "iban") && !util::contains(lowered, "kontonummer") &&
            !util::contains(lowered, "account")) {
            continue;
        }
        if (auto iban = iban_in(lines[i])) return iban;
    }
    return std::nullopt;
}

ColumnMapping BankCSVParser::find_wide_column_mapping(const std::vector<std::string>& columns) {
    std::vector<std::string> lowered;
    for (const auto& column : columns) lowered.push_back(util::to_lower(util::strip(column)));
    ColumnMapping mapping;
    for (const WideCandidates& entry : WIDE_MAPPINGS) {
        const auto allowed = [&](std::size_t i) {
            if (is_own_account_column(lowered[i]) != entry.own_account) return false;
            const std::string_view name = entry.internal_name;
            if (name == "betrag" && is_other_amount_column(lowered[i])) return false;
            // A column already read as the purpose is no booking type, and the reverse.
            if (name == "art" || name == "verwendungszweck") {
                const char* other = name == "art" ? "verwendungszweck" : "art";
                for (const auto& [internal, column] : mapping) {
                    if (internal == other && column == columns[i]) return false;
                }
            }
            return true;
        };
        std::optional<std::size_t> hit;
        for (const std::string& wanted : entry.names) {
            for (std::size_t i = 0; i < columns.size() && !hit; ++i) {
                if (lowered[i] == wanted && allowed(i)) hit = i;
            }
            if (hit) break;
        }
        for (const std::string& wanted : entry.names) {
            for (std::size_t i = 0; i < columns.size() && !hit; ++i) {
                if (util::contains(lowered[i], wanted) && allowed(i)) hit = i;
            }
            if (hit) break;
        }
        if (hit) mapping.emplace_back(entry.internal_name, columns[*hit]);
    }
    return mapping;
}

ColumnMapping BankCSVParser::shown_column_mapping(const ColumnMapping& mapping, const std::vector<std::string>& columns) {
    ColumnMapping shown = mapping;
    const auto column = [&](std::string_view internal) -> std::optional<std::string> {
        for (const auto& [name, value] : shown) {
            if (name == internal) return value;
        }
        return std::nullopt;
    };
    const auto set = [&](std::string_view internal, const std::optional<std::string>& value) {
        shown.erase(std::remove_if(shown.begin(), shown.end(), [&](const auto& entry) { return entry.first == internal; }), shown.end());
        if (value) shown.emplace_back(std::string(internal), *value);
    };
    // The first column of the other party whose name holds one of `words`, in their order.
    const auto other_party_column = [&](std::initializer_list<const char*> words, const std::optional<std::string>& not_this) -> std::optional<std::string> {
        for (const char* word : words) {
            for (const std::string& name : columns) {
                const std::string lowered = util::to_lower(util::strip(name));
                if (util::contains(lowered, word) && !is_own_account_column(lowered) && name != not_this) return name;
            }
        }
        return std::nullopt;
    };
    const auto purpose = column("verwendungszweck");
    const auto payee = column("empfaenger");
    // No payee column, the holder's own column, or the purpose column a second time: the other
    // party's column in the words of German exports (Sparkasse writes "Beguenstigter/
    // Zahlungspflichtiger", Volksbanks "Name Zahlungsbeteiligter").
    if (!payee || is_own_account_column(util::to_lower(*payee)) || payee == purpose) {
        set("empfaenger", other_party_column({"zahlungsbeteiligter", "zahlungsempfänger", "empfänger", "begünstigter", "beguenstigter",
                                              "zahlungspflichtiger"},
                                             purpose));
    }
    // Payment services name the other party and, beside it, its e-mail address.
    if (const auto payee_now = column("empfaenger"); payee_now && util::contains(util::to_lower(*payee_now), "mail")) {
        if (const auto name = first_column_where(columns, [](const std::string& bare) { return bare == "name"; })) set("empfaenger", *name);
    }
    // Exports with separate payer and payee columns (DKB: "Zahlungspflichtige*r" and
    // "Zahlungsempfänger*in") name the other party of a credit in the payer column.
    if (const auto payee_now = column("empfaenger")) {
        for (const std::string& name : columns) {
            const std::string lowered = util::to_lower(util::strip(name));
            if (name != *payee_now && name != purpose && util::starts_with(lowered, "zahlungspflichtige") && !is_own_account_column(lowered)) {
                set("zahler", name);
                break;
            }
        }
    }
    if (const auto iban = column("iban")) {
        const std::string lowered = util::to_lower(*iban);
        const bool names_an_account = util::contains(lowered, "iban") || util::contains(lowered, "konto") || util::contains(lowered, "gegenkonto");
        if (is_own_account_column(lowered) || !names_an_account) set("iban", other_party_column({"iban"}, std::nullopt));
    }
    if (const auto konto = column("konto")) {
        const std::string lowered = util::to_lower(*konto);
        if (is_own_account_column(lowered) && !util::contains(lowered, "iban")) {
            for (const std::string& name : columns) {
                const std::string candidate = util::to_lower(util::strip(name));
                if (is_own_account_column(candidate) && util::contains(candidate, "iban")) {
                    set("konto", name);
                    break;
                }
            }
        }
    }
    return shown;
}

ColumnMapping BankCSVParser::find_column_mapping(const std::vector<std::string>& columns) {
    std::vector<std::string> exact;
    std::vector<std::string> partial;
    for (const auto& column : columns) {
        partial.push_back(util::to_lower(column));
        exact.push_back(util::strip(partial.back()));
    }
    ColumnMapping mapping;
    const auto assign = [&](const std::string& internal, const std::string& column) {
        for (auto& [name, value] : mapping) {
            if (name == internal) {
                value = column;
                return;
            }
        }
        mapping.emplace_back(internal, column);
    };
    const auto assigned = [&](const std::string& internal) {
        return std::any_of(mapping.begin(), mapping.end(), [&](const auto& entry) { return entry.first == internal; });
    };
    for (const auto* set : {&STANDARD_MAPPINGS, &ALTERNATIVE_MAPPINGS}) {
        for (const Candidates& entry : *set) {
            for (const std::string& candidate : entry.names) {
                const std::string wanted = util::to_lower(candidate);
                std::optional<std::size_t> hit;
                for (std::size_t i = 0; i < columns.size() && !hit; ++i) {
                    if (exact[i] == wanted) hit = i;
                }
                for (std::size_t i = 0; i < columns.size() && !hit; ++i) {
                    if (util::contains(partial[i], wanted) || util::contains(wanted, partial[i])) hit = i;
                }
                if (hit) assign(entry.internal_name, columns[*hit]);
                if (assigned(entry.internal_name)) break;
            }
        }
    }
    return mapping;
}

std::optional<util::DateTime> BankCSVParser::parse_date(const Cell& value) {
    if (util::xlsx::cell_empty(value)) return std::nullopt;
    // A workbook cell that holds a date is taken as that date.
    if (const auto* stamp = std::get_if<util::DateTime>(&value)) return util::DateTime{stamp->date};
    const auto* string = std::get_if<std::string>(&value);
    const std::string owned = string ? std::string() : util::xlsx::cell_text(value);
    const std::string_view text = util::strip_view(string ? *string : owned);
    for (const std::string& format : DATE_FORMATS) {
        if (auto parsed = strptime_exact(text, format)) return util::DateTime{parsed->date};
    }
    if (text.size() > 10 && text[10] == ' ') {
        for (const std::string& format : DATE_TIME_FORMATS) {
            if (auto parsed = strptime_exact(text, format)) return util::DateTime{parsed->date};
        }
    }
    return std::nullopt;
}

double BankCSVParser::parse_amount(const Cell& value) {
    if (util::xlsx::cell_empty(value)) return 0.0;
    if (const auto* number = std::get_if<double>(&value)) return std::isfinite(*number) ? *number : 0.0;
    const auto* string = std::get_if<std::string>(&value);
    if (string && string->find_first_of("$\xC2") == std::string::npos) return read_amount(std::string_view(*string));  // no "$", no "£"
    return read_amount(util::remove_all(util::remove_all(util::xlsx::cell_text(value), "$"), "£"));
}

std::optional<std::string> BankCSVParser::column_of(std::string_view internal_name) const { return mapped_column(column_mapping, internal_name); }

bool BankCSVParser::has_amount_columns() const { return column_of("betrag") || (column_of("soll") && column_of("haben")); }

void BankCSVParser::assign_columns(std::vector<std::string> names, bool wide) {
    column_names_ = std::move(names);
    column_mapping = wide ? find_wide_column_mapping(column_names_) : find_column_mapping(column_names_);
    assign_amount_columns(column_mapping, column_names_);
    if (!column_of("empfaenger") && !column_of("verwendungszweck")) {
        // Without payee and purpose every description would be empty: take a description column.
        for (const std::string& column : column_names_) {
            if (keyword_hits(util::to_lower(column), DESCRIPTION_WORDS) > 0) {
                column_mapping.emplace_back("verwendungszweck", column);
                break;
            }
        }
    }
    wide_assignment_ = wide;
    place_columns();
}

void BankCSVParser::place_columns() {
    const auto positions_of = [&](const ColumnMapping& mapping) {
        Positions positions;
        for (const auto& [internal, column] : mapping) {
            const auto found = std::find(column_names_.begin(), column_names_.end(), column);
            if (found != column_names_.end()) positions[internal] = static_cast<std::size_t>(found - column_names_.begin());
        }
        return positions;
    };
    positions_ = positions_of(column_mapping);
    // The wider assignment is sound as it is; the first one is kept for the import keys.
    shown_mapping = wide_assignment_ ? column_mapping : shown_column_mapping(column_mapping, column_names_);
    shown_positions_ = positions_of(shown_mapping);
    shows_other_columns_ = shown_positions_ != positions_;
}

bool BankCSVParser::choose_amount_column_with_values(const std::vector<std::vector<Cell>>& rows) {
    const auto current = column_of("betrag");
    for (const std::string& plain : PLAIN_AMOUNT_NAMES) {
        for (std::size_t i = 0; i < column_names_.size(); ++i) {
            if (column_names_[i] == current || bare_column_name(column_names_[i]) != plain) continue;
            const bool values = std::any_of(rows.begin(), rows.end(), [&](const auto& row) { return i < row.size() && round_cents(parse_amount(row[i])) != 0.0; });
            if (!values) continue;
            ColumnMapping mapping;
            for (auto& entry : column_mapping) {
                if (entry.first != "soll" && entry.first != "haben" && entry.first != "vorzeichen") mapping.push_back(entry);
            }
            set_mapped_column(mapping, "betrag", column_names_[i]);
            column_mapping = std::move(mapping);
            place_columns();
            return true;
        }
    }
    return false;
}

const Cell& BankCSVParser::cell_of(const std::vector<Cell>& row, std::string_view internal_name, const Positions& positions) {
    static const Cell EMPTY;
    const auto found = positions.find(internal_name);
    return found != positions.end() && found->second < row.size() ? row[found->second] : EMPTY;
}

BankRow BankCSVParser::extract_row_data(const std::vector<Cell>& row) const { return extract_with(row, positions_); }

BankRow BankCSVParser::extract_shown_data(const std::vector<Cell>& row) const { return extract_with(row, shown_positions_); }

bool BankCSVParser::shows_other_columns() const { return shows_other_columns_; }

double BankCSVParser::amount_of(const std::vector<Cell>& row, const Positions& positions) {
    const auto cell = [&](std::string_view internal_name) -> const Cell& { return cell_of(row, internal_name, positions); };
    if (positions.count("betrag") == 0 && positions.count("soll") > 0) {
        // Debit amounts are written with or without their minus sign.
        return std::abs(parse_amount(cell("haben"))) - std::abs(parse_amount(cell("soll")));
    }
    const double amount = parse_amount(cell("betrag"));
    const Cell& indicator = cell("vorzeichen");
    if (const auto* text = std::get_if<std::string>(&indicator)) {
        if (const auto sign = indicator_sign(*text)) return *sign * std::abs(amount);
    }
    return amount;
}

BankRow BankCSVParser::extract_with(const std::vector<Cell>& row, const Positions& positions) const {
    const auto cell = [&](std::string_view internal_name) -> const Cell& { return cell_of(row, internal_name, positions); };
    // Trimmed text of a cell; texts are viewed in place, other values formatted into `scratch`.
    const auto view = [&](std::string_view internal_name, std::string& scratch) -> std::string_view {
        const Cell& value = cell(internal_name);
        if (const auto* string = std::get_if<std::string>(&value)) return util::strip_view(*string);
        scratch = util::xlsx::cell_text(value);
        return util::strip_view(scratch);
    };
    std::string first_scratch;
    std::string second_scratch;

    BankRow result;
    result.datum = parse_date(cell("datum"));
    result.betrag = amount_of(row, positions);
    // The other party of a credit is its payer where the table names payers apart.
    const bool from_payer = result.betrag > 0 && positions.count("zahler") > 0;
    const std::string_view payee = view(from_payer ? "zahler" : "empfaenger", first_scratch);
    const std::string_view purpose = view("verwendungszweck", second_scratch);
    result.beschreibung.reserve(payee.size() + purpose.size() + 1);
    result.beschreibung.append(payee);
    if (!payee.empty() && !purpose.empty()) result.beschreibung += ' ';
    result.beschreibung.append(purpose);
    result.art = std::string(view("art", first_scratch));
    result.gegen_iban = std::string(view("iban", first_scratch));
    const Cell& konto = cell("konto");
    result.konto = util::xlsx::cell_empty(konto) ? eigene_iban.value_or("") : std::string(view("konto", first_scratch));
    return result;
}

BankParseResult BankCSVParser::parse() {
    BankTable rows;
    BankParseResult result = scan([&](std::vector<Cell>& cells) { rows.rows.push_back(std::move(cells)); });
    result.table.rows = std::move(rows.rows);
    return result;
}

BankParseResult BankCSVParser::parse_xlsx() {
    BankTable rows;
    BankParseResult result = scan_xlsx([&](std::vector<Cell>& cells) { rows.rows.push_back(std::move(cells)); });
    result.table.rows = std::move(rows.rows);
    return result;
}

// The lines of a text from its top, read one at a time as the header search needs them, with
// where each begins.
struct PreambleLines {
    explicit PreambleLines(std::string_view text) : text(text) {}

    bool read_line() {
        if (pos >= text.size()) return false;
        const std::size_t end = text.find_first_of("\r\n", pos);
        const std::size_t line_end = end == std::string_view::npos ? text.size() : end;
        offsets.push_back(pos);
        lines.emplace_back(text.substr(pos, line_end - pos));
        pos = line_end;
        if (pos < text.size()) {
            ++pos;
            if (text[pos - 1] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
        }
        return true;
    }

    std::string_view text;
    std::vector<std::string> lines;
    std::vector<std::size_t> offsets;
    std::size_t pos = 0;
};

std::string BankCSVParser::read_text() {
    const TimedPhase decoding(ImportPhase::decode);
    encoding = detect_encoding();
    std::string text;
    try {
        if (*encoding == "utf-8") {
            bool latin1 = false;
            text = util::read_utf8_or_latin1(csv_path, &latin1);
            if (latin1) encoding = "latin-1";
        } else {
            text = util::read_text_file(csv_path, *encoding);
        }
    } catch (const std::invalid_argument&) {
        encoding = "latin-1";
        text = util::read_text_file(csv_path, "iso-8859-1");
    }
    // Byte-order marks are not content.
    while (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    refuse_overlong_lines(text);
    return text;
}

BankParseResult BankCSVParser::scan(const RowSink& row) {
    const std::string name = util::to_lower(csv_path.filename().string());
    if (name.size() >= 5 && name.compare(name.size() - 5, 5, ".xlsx") == 0) return scan_xlsx(row);

    const std::string text = read_text();
    PreambleLines preamble(text);
    const auto [header, separator] = locate_header(preamble);
    const std::vector<std::string>& lines = preamble.lines;
    if (!header) {
        const std::string message = missing_header_message(lines);
        if (message != NO_HEADER) throw ImportError(message);
        return scan_headerless(text, separator, row);
    }
    shown_iban = eigene_iban;
    for (std::size_t i = 0; i < *header && !shown_iban; ++i) shown_iban = iban_in(lines[i]);
    if (!column_of("datum")) throw ImportError("Spalte 'Datum' konnte nicht gefunden werden");
    if (!has_amount_columns()) throw ImportError("Spalte 'Betrag' konnte nicht gefunden werden");
    header_row = header;
    delimiter = std::string(1, separator);

    BankParseResult result;
    result.table.columns = for_each_delimited_row(std::string_view(text).substr(preamble.offsets[*header]), separator, row,
                                                  [&](const std::vector<std::string>& names) { assign_columns(names, wide_vocabulary); });
    result.iban = eigene_iban;
    result.mapping = column_mapping;
    return result;
}

BankCSVParser::LocatedHeader BankCSVParser::locate_header(PreambleLines& preamble) {
    // The preamble and header lie near the top: read lines only until the header and the 20
    // lines of the IBAN search are seen.
    const std::vector<std::string>& lines = preamble.lines;
    const auto read_line = [&] { return preamble.read_line(); };
    std::optional<std::size_t> header;
    while ((!header || lines.size() < 20) && read_line()) {
        if (!header && keyword_hits(util::to_lower(lines.back()), CSV_HEADER_KEYWORDS) >= 2) header = lines.size() - 1;
    }
    const char separator = detect_delimiter(lines);
    eigene_iban = find_iban(lines);

    // The header record on its own: the columns decide the mapping before any row is handed
    // on, so a missing column fails the file before a single row is used.
    const auto header_names = [&](std::size_t line) {
        util::CsvReader reader(preamble.text.substr(preamble.offsets[line]), separator);
        std::vector<std::string> record;
        while (reader.next(record)) {
            if (!record.empty() && !(record.size() == 1 && record[0].empty())) break;
        }
        return unique_column_names(record);
    };
    wide_vocabulary = false;
    if (header) assign_columns(header_names(*header));
    if (!header || !column_of("datum") || !has_amount_columns()) {
        // Many German exports name their columns in words the first search does not know, or
        // have a preamble line that it takes for the header: search again more widely.
        while (lines.size() < WIDE_HEADER_SEARCH_LINES && read_line()) {
        }
        if (const auto found = find_wide_header(lines, separator)) {
            header = found;
            wide_vocabulary = true;
            assign_columns(header_names(*header), true);
            // The own account is named above the table; an IBAN in a booking text is not it.
            eigene_iban = find_iban(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(*header)));
        }
    }
    return {header, separator};
}

BankParseResult BankCSVParser::scan_headerless(std::string_view text, char separator, const RowSink& row) {
    const auto records = padded_records(text, separator);
    const auto [table, columns] = headerless_columns(records);
    if (table == HeaderlessTable::none) throw ImportError(NO_HEADER);
    if (table == HeaderlessTable::doubtful) {
        throw ImportError(std::string(NO_HEADER) +
                                 ": die Tabelle hat keine Kopfzeile, und ihre Spalten lassen sich nicht zweifelsfrei erkennen. Bitte die Datei "
                                 "mit dem Import-Assistenten einlesen und die Spalten dort zuordnen.");
    }
    // The table is read under column names of our own, in the order the row below is built.
    std::vector<std::string> names{"Buchungstag"};
    if (columns.amounts.size() == 1) {
        names.emplace_back("Betrag");
    } else {
        names.insert(names.end(), {"Soll", "Haben"});
    }
    names.insert(names.end(), {"Verwendungszweck", "IBAN", "Eigenes Konto"});
    assign_columns(names, true);
    wide_vocabulary = true;
    delimiter = std::string(1, separator);
    header_row.reset();
    eigene_iban.reset();
    shown_iban.reset();

    const auto text_of = [](const std::vector<std::string>& record, const std::optional<std::size_t>& column) {
        return column ? util::strip(record[*column]) : std::string();
    };
    std::vector<Cell> cells;
    for (const auto& record : records) {
        cells.assign({Cell{record[columns.date]}});
        for (const std::size_t amount : columns.amounts) cells.emplace_back(record[amount]);
        std::string description;
        for (const std::size_t column : columns.texts) {
            const std::string part = util::strip(record[column]);
            if (!part.empty()) description += (description.empty() ? "" : " ") + part;
        }
        cells.emplace_back(std::move(description));
        cells.emplace_back(text_of(record, columns.other_iban));
        cells.emplace_back(text_of(record, columns.own_iban));
        row(cells);
    }
    BankParseResult result;
    result.table.columns = names;
    result.mapping = column_mapping;
    return result;
}

BankParseResult BankCSVParser::scan_xlsx(const RowSink& row) {
    const auto workbook = util::xlsx::Workbook::open(csv_path);
    std::vector<std::string> xlsx_keywords = CSV_HEADER_KEYWORDS;
    xlsx_keywords.push_back("umsatz");

    // First with the header keywords; when no sheet has a usable table that way, once more in
    // the wider vocabulary of German banks.
    for (const bool wide : {false, true}) {
        for (std::size_t sheet = 0; sheet < workbook.sheet_names().size(); ++sheet) {
            std::optional<std::string> iban;
            std::optional<std::size_t> header;
            bool usable = false;
            BankParseResult result;
            workbook.for_each_row(sheet, [&](std::size_t index, util::xlsx::Row& cells) {
                if (!header) {
                    if (index >= 30) return false;
                    std::vector<std::string> texts;
                    std::string row_text;
                    for (std::size_t i = 0; i < cells.size(); ++i) {
                        texts.push_back(util::strip(util::xlsx::cell_text(cells[i])));
                        if (i > 0) row_text += ' ';
                        row_text += util::to_lower(texts.back());
                    }
                    if (!iban) {
                        for (const Cell& cell : cells) {
                            if (util::xlsx::cell_empty(cell)) continue;
                            if (auto found = iban_in(util::xlsx::cell_text(cell))) iban = std::move(found);
                        }
                    }
                    if (wide ? !is_wide_header(texts) : keyword_hits(row_text, xlsx_keywords) < 2) return true;
                    header = index;
                    std::vector<std::string> names;
                    for (std::size_t i = 0; i < texts.size(); ++i) names.push_back(texts[i].empty() ? fmt::format("col_{}", i) : texts[i]);
                    result.table.columns = std::move(names);
                    assign_columns(result.table.columns, wide);
                    // A title cell that names both ("Umsätze nach Buchungsdatum und Betrag") is no
                    // header: date and amount must stand in columns of their own.
                    usable = column_of("datum") && has_amount_columns() && column_of("datum") != column_of("betrag");
                    if (usable) {
                        encoding = "xlsx";
                        delimiter = "xlsx";
                        header_row = header;
                        eigene_iban = iban;
                        wide_vocabulary = wide;
                    }
                    // A header without date and amount: the table may still follow on this sheet.
                    if (!usable) header.reset();
                    return true;
                }
                if (std::all_of(cells.begin(), cells.end(), [](const Cell& cell) { return util::xlsx::cell_empty(cell); })) return true;
                cells.resize(result.table.columns.size());
                row(cells);
                return true;
            });
            if (usable) {
                result.iban = eigene_iban;
                result.mapping = column_mapping;
                return result;
            }
        }
    }
    throw ImportError("Keine verwertbare Tabelle mit Datum und Betrag in der XLSX-Datei gefunden");
}

}  // namespace zentavo::importing
