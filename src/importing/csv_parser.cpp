#include "importing/csv_parser.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <stdexcept>

#include "importing/column_vocabulary.h"
#include "importing/file_kinds.h"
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

std::optional<util::DateTime> date_only(std::string_view text) {
    for (const std::string& format : DATE_FORMATS) {
        if (auto parsed = strptime_exact(text, format)) return util::DateTime{parsed->date};
    }
    return std::nullopt;
}

// Exports that stamp each booking with its time (Revolut, N26, card statements) mean its day:
// "2024-03-05 07:30:20", "05.03.2024 10:15", "2024-03-05T07:30:20.123+01:00".
std::optional<util::DateTime> date_of_date_time(std::string_view text) {
    const std::size_t split = text.find_first_of(" T");
    if (split == std::string_view::npos || split < 6 || split > 10) return std::nullopt;
    static const std::regex time_of_day(R"(\d{1,2}:\d{2}(:\d{2}([.,]\d{1,9})?)?\s*(Z|[+-]\d{2}(:?\d{2})?|Uhr|[A-Z]{3,4})?)");
    const std::string_view time = util::strip_view(text.substr(split + 1));
    if (time.empty() || time.size() > 40 || !std::isdigit(static_cast<unsigned char>(time.front()))) return std::nullopt;
    auto date = date_only(text.substr(0, split));
    if (!date || !std::regex_match(time.begin(), time.end(), time_of_day)) return std::nullopt;
    return date;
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

// The booking day where the first assignment took the value day ("Valutadatum" holds "datum").
void show_booking_date(ColumnMapping& shown, const std::vector<std::string>& columns) {
    const auto date = mapped_column(shown, "datum");
    if (!date || !is_value_date_column(util::to_lower(*date))) return;
    for (const std::string& name : columns) {
        if (is_booking_date_column(util::to_lower(util::strip(name))) && !is_value_date_column(util::to_lower(name))) {
            reassign_column(shown, "datum", name);
            return;
        }
    }
}

// The holder's own account never from the other party's columns, and the kind of booking never
// from a column of names or accounts ("Partner Name" holds "art").
void show_own_account_and_type(ColumnMapping& shown, const std::vector<std::string>& columns) {
    if (const auto konto = mapped_column(shown, "konto"); konto && is_partner_column(util::to_lower(*konto))) {
        // The other party's account is the counter account where no other column gives it.
        if (!mapped_column(shown, "iban")) reassign_column(shown, "iban", *konto);
        reassign_column(shown, "konto", first_column_where(columns, [](const std::string& bare) { return is_own_account_column(bare); }));
    }
    const auto art = mapped_column(shown, "art");
    if (!art) return;
    const std::string lowered = util::to_lower(*art);
    const bool names_a_party = is_partner_column(lowered) || is_own_account_column(lowered);
    const bool names_an_account = util::contains(lowered, "name") || util::contains(lowered, "iban") || util::contains(lowered, "konto");
    if (!names_a_party && !names_an_account) return;
    const auto purpose = mapped_column(shown, "verwendungszweck");
    std::optional<std::string> type;
    for (const std::string& wanted : TYPE_NAMES) {
        type = first_column_where(columns, [&](const std::string& bare) { return bare == wanted; });
        if (type && type != purpose) break;
        type.reset();
    }
    reassign_column(shown, "art", type);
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
    const auto debit = first_column_where(columns, [](const std::string& bare) { return amount_side(bare) == AmountSide::debit; });
    const auto credit = first_column_where(columns, [](const std::string& bare) { return amount_side(bare) == AmountSide::credit; });
    // "Soll-Betrag" beside "Haben-Betrag" holds the debits, not signed amounts.
    if (const auto amount = mapped_column(mapping, "betrag"); amount && debit && credit && amount_side(bare_column_name(*amount)) != AmountSide::none) {
        std::erase_if(mapping, [](const auto& entry) { return entry.first == "betrag"; });
    }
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
        debit = debit || amount_side(bare) == AmountSide::debit;
        credit = credit || amount_side(bare) == AmountSide::credit;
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

// A line with a date or an amount in a field of its own is a booking, whatever words its
// purpose holds ("Datum und Betrag laut Rechnung").
bool reads_as_data(const std::vector<std::string>& fields) {
    return std::any_of(fields.begin(), fields.end(), [](const std::string& field) {
        const std::string_view text = util::strip_view(field);
        return is_amount_text(text) || BankCSVParser::parse_date(Cell{std::string(text)});
    });
}

bool reads_as_data_line(const std::string& line, char separator) {
    util::CsvReader reader(line, separator);
    std::vector<std::string> fields;
    return reader.next(fields) && reads_as_data(fields);
}

// The first such line within the first lines of a text.
std::optional<std::size_t> find_wide_header(const std::vector<std::string>& lines, char separator) {
    for (std::size_t i = 0; i < lines.size() && i < WIDE_HEADER_SEARCH_LINES; ++i) {
        util::CsvReader reader(lines[i], separator);
        std::vector<std::string> fields;
        if (reader.next(fields) && is_wide_header(fields) && !reads_as_data(fields)) return i;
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
    // Statements are recognised by their first bytes: one that reaches this reader begins
    // otherwise, but was not read as a statement.
    if (util::starts_with(line, ":20:") || util::starts_with(line, "{1:") || util::starts_with(line, ":940:")) {
        return "Die Datei sieht wie ein MT940-Kontoauszug aus, ihr Anfang ist aber keiner; sie wurde nicht gelesen. Bitte den Auszug neu "
               "herunterladen oder die Umsätze als CSV exportieren.";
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
    show_booking_date(shown, columns);
    show_own_account_and_type(shown, columns);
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
    if (auto date = date_only(text)) return date;
    return date_of_date_time(text);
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
    content_.clear();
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
    show_filled_columns(shown_mapping);
    shown_positions_ = positions_of(shown_mapping);
    shows_other_columns_ = shown_positions_ != positions_;
}

std::optional<std::size_t> BankCSVParser::position_of(const std::string& column) const {
    const auto found = std::find(column_names_.begin(), column_names_.end(), column);
    if (found == column_names_.end()) return std::nullopt;
    return static_cast<std::size_t>(found - column_names_.begin());
}

void BankCSVParser::read_content(std::string_view table_text, char separator) {
    content_.assign(column_names_.size(), ColumnContent{});
    util::CsvReader reader(table_text, separator);
    std::vector<std::string> record;
    std::vector<Cell> cells;
    bool header_passed = false;
    for (std::size_t rows = 0; rows < CONTENT_SAMPLE_ROWS && reader.next(record);) {
        if (blank_record(record)) continue;
        if (!header_passed) {
            header_passed = true;
            continue;
        }
        ++rows;
        cells.clear();
        for (std::string& field : record) cells.emplace_back(std::move(field));
        note_content(cells);
    }
}

void BankCSVParser::note_content(const std::vector<Cell>& row) {
    for (std::size_t i = 0; i < row.size() && i < content_.size(); ++i) {
        const Cell& cell = row[i];
        if (util::xlsx::cell_empty(cell)) continue;
        const auto* string = std::get_if<std::string>(&cell);
        const std::string_view text = string ? util::strip_view(*string) : std::string_view();
        if (string && is_missing_marker(text)) continue;
        ColumnContent& column = content_[i];
        ++column.filled;
        if (parse_date(cell)) ++column.dates;
        if (string && holds_words(text)) {
            ++column.texts;
            if (is_letter_indicator(text)) ++column.indicators;
        } else if (const double amount = round_cents(parse_amount(cell)); amount != 0.0 && !std::holds_alternative<util::DateTime>(cell)) {
            ++column.amounts;
            if (amount < 0.0) ++column.negative;
        }
    }
}

bool BankCSVParser::holds_amounts(std::string_view internal_name) const {
    const auto column = column_of(internal_name);
    const auto at = column ? position_of(*column) : std::nullopt;
    return at && *at < content_.size() && content_[*at].amounts > 0;
}

void BankCSVParser::settle_by_content() {
    if (std::none_of(content_.begin(), content_.end(), [](const ColumnContent& column) { return column.filled > 0; })) return;
    const auto content_of = [&](const std::optional<std::string>& column) -> const ColumnContent* {
        const auto at = column ? position_of(*column) : std::nullopt;
        return at ? &content_[*at] : nullptr;
    };
    // A date column is one whose values read as dates: where the name chose one without any,
    // the column with the most dates (among equals, one named for a date) is it.
    if (const ColumnContent* date = content_of(column_of("datum")); date == nullptr || date->dates == 0) {
        std::optional<std::size_t> best;
        const auto named = [&](std::size_t i) { return keyword_hits(util::to_lower(column_names_[i]), WIDE_DATE_WORDS) > 0; };
        for (std::size_t i = 0; i < content_.size(); ++i) {
            const ColumnContent& column = content_[i];
            if (column.dates == 0 || column.dates * 2 < column.filled) continue;
            if (!best || column.dates > content_[*best].dates || (column.dates == content_[*best].dates && named(i) && !named(*best))) best = i;
        }
        if (best) set_mapped_column(column_mapping, "datum", column_names_[*best]);
    }
    // Amounts from the columns that hold some: where the names chose columns without any, a
    // plain amount column, then debit and credit columns, one column named for both, and last
    // a column whose name only holds an amount word ("Umsatzart" is a text).
    const bool amounts_read = column_of("betrag") ? holds_amounts("betrag") : (holds_amounts("soll") || holds_amounts("haben"));
    if (!amounts_read) {
        const auto filled_amounts = [&](const std::string& column) {
            const ColumnContent* content = content_of(column);
            return content != nullptr && content->amounts > 0;
        };
        const auto take_amount = [&](const std::string& column) {
            std::erase_if(column_mapping, [](const auto& entry) { return entry.first == "soll" || entry.first == "haben" || entry.first == "vorzeichen"; });
            set_mapped_column(column_mapping, "betrag", column);
        };
        std::optional<std::string> plain;
        for (const std::string& name : PLAIN_AMOUNT_NAMES) {
            plain = first_column_where(column_names_, [&](const std::string& bare) { return bare == name; });
            if (plain && filled_amounts(*plain)) break;
            plain.reset();
        }
        const auto debit = first_column_where(column_names_, [](const std::string& bare) { return amount_side(bare) == AmountSide::debit; });
        const auto credit = first_column_where(column_names_, [](const std::string& bare) { return amount_side(bare) == AmountSide::credit; });
        const auto both = first_column_where(column_names_, [](const std::string& bare) { return is_one_of(bare, DEBIT_AND_CREDIT_NAMES); });
        if (plain) {
            take_amount(*plain);
        } else if (debit && credit && debit != credit && (filled_amounts(*debit) || filled_amounts(*credit))) {
            std::erase_if(column_mapping, [](const auto& entry) { return entry.first == "betrag" || entry.first == "vorzeichen"; });
            set_mapped_column(column_mapping, "soll", *debit);
            set_mapped_column(column_mapping, "haben", *credit);
        } else if (both && filled_amounts(*both)) {
            take_amount(*both);
        } else {
            for (const std::string& name : column_names_) {
                const std::string lowered = util::to_lower(name);
                const ColumnContent* content = content_of(name);
                if (keyword_hits(lowered, WIDE_AMOUNT_WORDS) > 0 && !is_other_amount_column(lowered) && content->amounts > 0 && content->texts == 0) {
                    take_amount(name);
                    break;
                }
            }
        }
    }
    // Unsigned amounts beside a column of debit/credit letters take their sign from it, whatever
    // that column is named ("Soll/Haben-Kennung", "CdtDbtInd", an unnamed one).
    if (const ColumnContent* amount = content_of(column_of("betrag")); amount != nullptr && !column_of("vorzeichen") && amount->negative == 0) {
        for (std::size_t i = 0; i < content_.size(); ++i) {
            if (content_[i].indicators > 0 && content_[i].indicators == content_[i].filled && column_names_[i] != column_of("betrag")) {
                set_mapped_column(column_mapping, "vorzeichen", column_names_[i]);
                break;
            }
        }
    }
    place_columns();
}

void BankCSVParser::show_filled_columns(ColumnMapping& shown) const {
    if (content_.empty()) return;
    const auto filled = [&](const std::optional<std::string>& column) {
        const auto at = column ? position_of(*column) : std::nullopt;
        return at && content_[*at].filled > 0;
    };
    // A column that gives something else already; the kind of booking may still give the text.
    const auto taken = [&](const std::string& column, bool with_type) {
        return std::any_of(shown.begin(), shown.end(), [&](const auto& entry) { return entry.second == column && (with_type || entry.first != "art"); });
    };
    // A payee, purpose or IBAN column empty in every row gives way to a filled one of its kind.
    for (const char* internal : {"empfaenger", "verwendungszweck", "iban"}) {
        const auto current = mapped_column(shown, internal);
        if (!current || filled(current)) continue;
        std::vector<std::string> words;
        for (const auto* set : {&STANDARD_MAPPINGS, &ALTERNATIVE_MAPPINGS}) {
            for (const Candidates& entry : *set) {
                if (std::string_view(entry.internal_name) != internal) continue;
                for (const std::string& name : entry.names) words.push_back(util::to_lower(name));
            }
        }
        for (const WideCandidates& entry : WIDE_MAPPINGS) {
            if (std::string_view(entry.internal_name) == internal) words.insert(words.end(), entry.names.begin(), entry.names.end());
        }
        std::optional<std::string> replacement;
        for (const std::string& word : words) {
            for (const std::string& column : column_names_) {
                const std::string lowered = util::to_lower(util::strip(column));
                if (column == *current || !filled(column) || taken(column, true) || is_own_account_column(lowered)) continue;
                if (util::contains(lowered, word)) {
                    replacement = column;
                    break;
                }
            }
            if (replacement) break;
        }
        if (replacement) reassign_column(shown, internal, replacement);
    }
    // The other party by name where no column was taken for it ("Gegenpartei", "Zahlungspartner").
    if (!mapped_column(shown, "empfaenger")) {
        for (std::size_t i = 0; i < column_names_.size(); ++i) {
            const std::string lowered = util::to_lower(column_names_[i]);
            const bool names_an_account = util::contains(lowered, "iban") || util::contains(lowered, "bic") || util::contains(lowered, "konto") ||
                                          util::contains(lowered, "account") || util::contains(lowered, "nummer") || util::contains(lowered, "mail");
            if (content_[i].texts > 0 && !taken(column_names_[i], true) && is_partner_column(lowered) && !names_an_account) {
                reassign_column(shown, "empfaenger", column_names_[i]);
                break;
            }
        }
    }
    // Without a filled payee or purpose, the text column the table has (even the kind of booking).
    if (filled(mapped_column(shown, "empfaenger")) || filled(mapped_column(shown, "verwendungszweck")) || filled(mapped_column(shown, "zahler"))) return;
    for (const std::string& word : TEXT_COLUMN_WORDS) {
        for (std::size_t i = 0; i < column_names_.size(); ++i) {
            const std::string lowered = util::to_lower(column_names_[i]);
            if (content_[i].texts > 0 && !taken(column_names_[i], false) && util::contains(lowered, word)) {
                reassign_column(shown, "verwendungszweck", column_names_[i]);
                return;
            }
        }
    }
}

bool BankCSVParser::keeps_long_row(const std::vector<Cell>& first_fields) const {
    const auto amount_text = [&](std::string_view internal_name) {
        const Cell& cell = cell_of(first_fields, internal_name, positions_);
        const auto* text = std::get_if<std::string>(&cell);
        return text != nullptr && is_loose_amount_text(*text);
    };
    return parse_date(cell_of(first_fields, "datum", positions_)) && (amount_text("betrag") || amount_text("soll") || amount_text("haben"));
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
    explicit PreambleLines(std::string_view whole) : text(whole) {}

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
    if (name.size() >= 5 && name.compare(name.size() - 5, 5, ".xlsx") == 0 && begins_as_zip_archive(csv_path)) return scan_xlsx(row);
    // A file named as a workbook that is none is named for what it is, or read as the text it is.
    if (auto message = not_a_bank_file_message(csv_path)) throw ImportError(*message);
    const std::string text = read_text();
    PreambleLines preamble(text);
    const auto [header, separator] = locate_header(preamble);
    const std::vector<std::string>& lines = preamble.lines;
    // Revolut's layout before 2020 has a header, but dates without a year: it is refused whole.
    if (const std::string message = missing_header_message(lines); util::contains(message, "Revolut")) throw ImportError(message);
    if (!header) {
        const std::string message = missing_header_message(lines);
        if (message != NO_HEADER) throw ImportError(message);
        return scan_headerless(text, separator, row);
    }
    shown_iban = eigene_iban;
    for (std::size_t i = 0; i < *header && !shown_iban; ++i) shown_iban = iban_in(lines[i]);
    const std::string_view table = std::string_view(text).substr(preamble.offsets[*header]);
    read_content(table, separator);
    settle_by_content();
    if (!column_of("datum")) throw ImportError("Spalte 'Datum' konnte nicht gefunden werden");
    if (!has_amount_columns()) throw ImportError("Spalte 'Betrag' konnte nicht gefunden werden");
    header_row = header;
    delimiter = std::string(1, separator);

    BankParseResult result;
    result.table.columns = for_each_delimited_row(
        table, separator, row, [&](const std::vector<std::string>& names) { assign_columns(names, wide_vocabulary); },
        [&](const std::vector<Cell>& first_fields, const std::vector<std::string>&) { return keeps_long_row(first_fields); },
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
    const auto names_columns = [&](std::size_t line) { return keyword_hits(util::to_lower(lines[line]), CSV_HEADER_KEYWORDS) >= 2; };
    std::optional<std::size_t> header;
    while ((!header || lines.size() < 20) && read_line()) {
        if (!header && names_columns(lines.size() - 1)) header = lines.size() - 1;
    }
    const char separator = detect_delimiter(lines);
    // A booking whose purpose holds two header words is passed over: the header lies elsewhere.
    while (header && reads_as_data_line(lines[*header], separator)) {
        std::optional<std::size_t> next;
        for (std::size_t line = *header + 1; !next; ++line) {
            if (line >= lines.size() && !read_line()) break;
            if (names_columns(line)) next = line;
        }
        header = next;
    }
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
            // The first rows wait until their content has settled the columns.
            std::vector<std::vector<Cell>> held;
            bool settled = false;
            const auto settle = [&] {
                content_.assign(column_names_.size(), ColumnContent{});
                for (const auto& cells : held) note_content(cells);
                settle_by_content();
                settled = true;
                for (auto& cells : held) row(cells);
                held.clear();
            };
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
                if (settled) {
                    row(cells);
                } else {
                    held.push_back(std::move(cells));
                    if (held.size() >= CONTENT_SAMPLE_ROWS) settle();
                }
                return true;
            });
            if (usable && !settled) settle();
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
