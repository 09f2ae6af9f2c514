#include "importing/csv_parser.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <stdexcept>

#include "importing/column_vocabulary.h"
#include "importing/format_parsers.h"
#include "importing/headerless_table.h"
#include "importing/import_phases.h"
#include "util/errors.h"
#include "util/csv.h"
#include "util/encoding.h"
#include "util/files.h"
#include "util/text.h"

namespace zentavo::importing {

using namespace vocabulary;

namespace {

const std::vector<std::string> DATE_FORMATS{"%d.%m.%Y", "%d.%m.%y", "%Y-%m-%d", "%d/%m/%Y", "%d/%m/%y", "%Y/%m/%d", "%d-%m-%Y", "%d-%m-%y"};
// Exports that stamp each booking with its time (Revolut, N26 and others) give the day.
const std::vector<std::string> DATE_TIME_FORMATS{"%Y-%m-%d %H:%M:%S", "%Y-%m-%d %H:%M", "%Y-%m-%d %H:%M:%S.%f"};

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

// Takes `internal` out of the mapping and, when there is a column for it, puts it back last.
void reassign_column(ColumnMapping& mapping, std::string_view internal, const std::optional<std::string>& value) {
    mapping.erase(std::remove_if(mapping.begin(), mapping.end(), [&](const auto& entry) { return entry.first == internal; }), mapping.end());
    if (value) mapping.emplace_back(std::string(internal), *value);
}

// The first column of the other party whose name holds one of `words`, in their order.
std::optional<std::string> other_party_column(const std::vector<std::string>& columns, std::initializer_list<const char*> words,
                                              const std::optional<std::string>& not_this) {
    for (const char* word : words) {
        for (const std::string& name : columns) {
            const std::string lowered = util::to_lower(util::strip(name));
            if (util::contains(lowered, word) && !is_own_account_column(lowered) && name != not_this) return name;
        }
    }
    return std::nullopt;
}

// The other party's name (and, for credits, the payer) from the columns that hold it.
void show_other_party(ColumnMapping& shown, const std::vector<std::string>& columns) {
    const auto purpose = mapped_column(shown, "verwendungszweck");
    const auto payee = mapped_column(shown, "empfaenger");
    // No payee column, the holder's own column, or the purpose column a second time: the other
    // party's column in the words of German exports (Sparkasse writes "Beguenstigter/
    // Zahlungspflichtiger", Volksbanks "Name Zahlungsbeteiligter").
    if (!payee || is_own_account_column(util::to_lower(*payee)) || payee == purpose) {
        reassign_column(shown, "empfaenger",
                        other_party_column(columns,
                                           {"zahlungsbeteiligter", "zahlungsempfänger", "empfänger", "begünstigter", "beguenstigter",
                                            "zahlungspflichtiger"},
                                           purpose));
    }
    // Payment services name the other party and, beside it, its e-mail address.
    if (const auto payee_now = mapped_column(shown, "empfaenger"); payee_now && util::contains(util::to_lower(*payee_now), "mail")) {
        const auto name = first_column_where(columns, [](const std::string& bare) { return bare == "name"; });
        if (name) reassign_column(shown, "empfaenger", *name);
    }
    // Exports with separate payer and payee columns (DKB: "Zahlungspflichtige*r" and
    // "Zahlungsempfänger*in") name the other party of a credit in the payer column.
    if (const auto payee_now = mapped_column(shown, "empfaenger")) {
        for (const std::string& name : columns) {
            const std::string lowered = util::to_lower(util::strip(name));
            if (name != *payee_now && name != purpose && util::starts_with(lowered, "zahlungspflichtige") && !is_own_account_column(lowered)) {
                reassign_column(shown, "zahler", name);
                break;
            }
        }
    }
}

// The other party's account instead of the holder's own, and the holder's IBAN instead of a
// bare account number.
void show_other_accounts(ColumnMapping& shown, const std::vector<std::string>& columns) {
    if (const auto iban = mapped_column(shown, "iban")) {
        const std::string lowered = util::to_lower(*iban);
        const bool names_an_account = util::contains(lowered, "iban") || util::contains(lowered, "konto") || util::contains(lowered, "gegenkonto");
        if (is_own_account_column(lowered) || !names_an_account) {
            reassign_column(shown, "iban", other_party_column(columns, {"iban"}, std::nullopt));
        }
    }
    if (const auto konto = mapped_column(shown, "konto")) {
        const std::string lowered = util::to_lower(*konto);
        if (is_own_account_column(lowered) && !util::contains(lowered, "iban")) {
            for (const std::string& name : columns) {
                const std::string candidate = util::to_lower(util::strip(name));
                if (is_own_account_column(candidate) && util::contains(candidate, "iban")) {
                    reassign_column(shown, "konto", name);
                    break;
                }
            }
        }
    }
}

// The stripped texts of a row's cells, and the whole row in lower case (cells apart by a space).
void cell_texts(const util::xlsx::Row& cells, std::vector<std::string>& texts, std::string& row_text) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
        texts.push_back(util::strip(util::xlsx::cell_text(cells[i])));
        if (i > 0) row_text += ' ';
        row_text += util::to_lower(texts.back());
    }
}

// The last IBAN that a cell of the row names.
std::optional<std::string> last_iban_in(const util::xlsx::Row& cells) {
    std::optional<std::string> iban;
    for (const Cell& cell : cells) {
        if (util::xlsx::cell_empty(cell)) continue;
        if (auto found = iban_in(util::xlsx::cell_text(cell))) iban = std::move(found);
    }
    return iban;
}

// A sheet's header texts as column names; an empty one is named by its position.
std::vector<std::string> sheet_column_names(const std::vector<std::string>& texts) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < texts.size(); ++i) names.push_back(texts[i].empty() ? fmt::format("col_{}", i) : texts[i]);
    return names;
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

}  // namespace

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
    show_other_party(shown, columns);
    show_other_accounts(shown, columns);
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
    result.table.columns = for_each_delimited_row(
        std::string_view(text).substr(preamble.offsets[*header]), separator, row,
        [&](const std::vector<std::string>& names) { assign_columns(names, wide_vocabulary); },
        [&](SkipDetail dropped) { dropped_rows.push_back(std::move(dropped)); });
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
                    cell_texts(cells, texts, row_text);
                    if (!iban) iban = last_iban_in(cells);
                    if (wide ? !is_wide_header(texts) : keyword_hits(row_text, xlsx_keywords) < 2) return true;
                    header = index;
                    result.table.columns = sheet_column_names(texts);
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
