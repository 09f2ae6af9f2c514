/*
 * Imports tables whose layout the user describes. sniff_file looks at a file's beginning and
 * reports its separator, encoding, header position and sample rows; suggest_mapping proposes a
 * column for each field; parse_with_mapping reads the whole file with the settled mapping and
 * builds transactions. The steps share no state but what the caller passes on, so column names
 * must come out alike in the look and in the full reading, which is why both clean their cells
 * with the same functions. Failures to read the file become an error text in the look and an
 * exception in the full reading.
 */
#include "importing/column_mapper.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>
#include <stdexcept>

#include "importing/column_vocabulary.h"
#include "importing/csv_parser.h"
#include "importing/format_parsers.h"
#include "importing/occurrence_keys.h"
#include "util/csv.h"
#include "util/encoding.h"
#include "util/errors.h"
#include "util/files.h"
#include "util/text.h"
#include "util/xlsx.h"

namespace zentavo::importing {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

constexpr std::string_view BOM = "\xEF\xBB\xBF";
constexpr std::size_t SAMPLE_ROWS = 5;
// With the header line itself the separator is judged on at most eight lines.
constexpr std::size_t SNIFF_LINES_AFTER_HEADER = 7;
// An ING export's header line stands within its first lines; the search stops long before a
// large file's end.
constexpr std::size_t HEADER_SEARCH_LINES = 200;

// The name alone decides between workbook and text, in the look and in the full reading alike. The
// size test keeps a file called just ".xlsx" from counting as a workbook.
bool is_xlsx_name(const fs::path& path) {
    const std::string name = util::to_lower(path.filename().string());
    return name.size() > 5 && name.compare(name.size() - 5, 5, ".xlsx") == 0;
}

// A mark left in place would stick to the first column's name, and a mapping to "Datum" would no
// longer find it. Both readings strip it before they count lines or offsets.
std::string_view without_bom(std::string_view text) { return text.substr(0, BOM.size()) == BOM ? text.substr(BOM.size()) : text; }

// A cell as the wizard shows and reads it: trimmed text, empty for an empty cell or 0, a date
// without a time of day as YYYY-MM-DD (which the date reader takes).
std::string cell_as_text(const util::xlsx::Cell& cell) {
    if (std::holds_alternative<std::monostate>(cell)) return "";
    // A 0 in a workbook's betrag column therefore reaches parse_with_mapping as an empty cell, and
    // without soll or haben the row is dropped for want of an amount.
    if (const auto* number = std::get_if<double>(&cell); number != nullptr && *number == 0.0) return "";
    // A stamp with a time of day falls through to cell_text below.
    if (const auto* stamp = std::get_if<util::DateTime>(&cell); stamp != nullptr && stamp->hour == 0 && stamp->minute == 0 && stamp->second == 0) {
        return util::format_date(stamp->date);
    }
    return util::strip(util::xlsx::cell_text(cell));
}

// Trimmed, then freed of one pair of surrounding double quotes.
std::string clean_csv_cell(std::string_view cell) {
    std::string text = util::strip(cell);
    // The size test keeps a lone quote from serving as both the opening and the closing one.
    // Spaces inside the quotes stay, since the trimming came before.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    return text;
}

std::vector<std::string> clean_record(const std::vector<std::string>& record) {
    std::vector<std::string> cleaned;
    cleaned.reserve(record.size());
    for (const std::string& cell : record) cleaned.push_back(clean_csv_cell(cell));
    return cleaned;
}

// The first `count` lines of `text`, each with the offset where it starts.
struct Line {
    // A view into the text given to first_lines, which must outlive the line.
    std::string_view text;
    std::size_t offset;
};

// "\r\n", "\n" and "\r" each end one line, and empty lines count too. line_offset counts the same
// way, so an index found here names the same line when the file is read whole.
std::vector<Line> first_lines(std::string_view text, std::size_t count) {
    std::vector<Line> lines;
    std::size_t pos = 0;
    while (pos < text.size() && lines.size() < count) {
        std::size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = text.size();
        lines.push_back({text.substr(pos, end - pos), pos});
        pos = end;
        if (pos < text.size() && text[pos] == '\r') ++pos;
        if (pos < text.size() && text[pos] == '\n') ++pos;
    }
    return lines;
}

// Offset of line `index` in `text`; nullopt when the text has fewer lines.
std::optional<std::size_t> line_offset(std::string_view text, std::int64_t index) {
    std::size_t pos = 0;
    for (std::int64_t line = 0; line < index; ++line) {
        const std::size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) return std::nullopt;
        pos = end;
        if (text[pos] == '\r') ++pos;
        if (pos < text.size() && text[pos] == '\n') ++pos;
    }
    if (pos >= text.size()) return std::nullopt;
    return pos;
}

// Serves both as the choice given to the sniffer and as the test for a line with a separator in
// it.
constexpr std::string_view DELIMITER_CANDIDATES = ",\t;|";

// ING puts an account summary above its table; the header line is the first that, split at
// ";", has at least four pieces and "Buchung" in the first. Other banks put an account summary
// or a title above theirs: the header is then the first line with the column words the generic
// parser knows, else the first line with a separator at all.
std::int64_t lines_before_header(const std::vector<Line>& lines) {
    // The index returned is also the number of lines to skip. 0 stands both for a header on the
    // first line and for none found, so the result is a proposal that sniff_text still checks.
    if (lines.empty()) return 0;
    if (util::starts_with(util::to_lower(util::strip(lines.front().text)), "umsatzanzeige")) {
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::vector<std::string> pieces = util::split_plain(lines[i].text, ';');
            if (pieces.size() >= 4 && util::contains(pieces.front(), "Buchung")) return static_cast<std::int64_t>(i);
        }
        // A summary without its header line ends the search here; the general rules below are not
        // tried on it.
        return 0;
    }
    std::vector<std::string> texts;
    for (const Line& line : lines) texts.emplace_back(line.text);
    if (const auto header = BankCSVParser::find_header_row(texts).first) return static_cast<std::int64_t>(*header);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].text.find_first_of(DELIMITER_CANDIDATES) != std::string_view::npos) return static_cast<std::int64_t>(i);
    }
    return 0;
}

// Expects header to be below lines.size(), as lines[header] is read without a test. The sample
// begins at the header so that title and summary lines above it don't sway the choice.
char choose_delimiter(std::string_view text, const std::vector<Line>& lines, std::size_t header) {
    std::string sample;
    for (std::size_t i = header; i < lines.size() && i <= header + SNIFF_LINES_AFTER_HEADER; ++i) {
        if (i > header) sample += '\n';
        sample += lines[i].text;
    }
    char delimiter = 0;
    if (const auto sniffed = util::sniff_delimiter(sample, DELIMITER_CANDIDATES)) {
        delimiter = *sniffed;
    } else {
        // When the sniffer can't decide, the commas and semicolons of the whole head are counted,
        // not just those of the sample. A tie goes to ';'.
        delimiter = std::count(text.begin(), text.end(), ',') > std::count(text.begin(), text.end(), ';') ? ',' : ';';
    }
    const std::string_view header_line = lines[header].text;
    const auto tabs = std::count(header_line.begin(), header_line.end(), '\t');
    // Four or more tabs in the header, outnumbering its commas, overrule even a sniffed separator,
    // so commas inside tab-separated texts can't win.
    if (tabs > 3 && tabs > std::count(header_line.begin(), header_line.end(), ',')) delimiter = '\t';
    return delimiter;
}

SniffResult failed(std::string text) {
    SniffResult result;
    result.error = std::move(text);
    return result;
}

constexpr const char* NOT_A_TABLE =
    "Keine Tabelle erkannt: die Datei braucht eine Kopfzeile mit mindestens zwei Spalten (z. B. Datum und Betrag). "
    "Bitte eine CSV- oder XLSX-Datei wählen.";

SniffResult sniff_xlsx(const fs::path& path, std::int64_t skip_rows) {
    try {
        const util::xlsx::Workbook book = util::xlsx::Workbook::open(path);
        // A negative count is taken as 0. The header position is not searched for in a workbook;
        // it is the row the caller names.
        const auto header = static_cast<std::size_t>(std::max<std::int64_t>(0, skip_rows));
        // Skipping 2 rows reads at most 8: the two skipped, the header and five samples.
        const std::vector<util::xlsx::Row> rows = book.read_rows(book.active_sheet(), header + SAMPLE_ROWS + 1);
        if (rows.empty()) return failed("Leere Datei");
        // Rows are counted from 0 here and from 1 in the message: with 3 rows skipped it speaks of
        // row 4.
        if (header >= rows.size()) {
            return failed(fmt::format("Die Tabelle hat keine Zeile {} für die Spaltenköpfe. Bitte „Zeilen überspringen“ verringern.", header + 1));
        }
        SniffResult result;
        result.file_type = "xlsx";
        result.skip_rows = static_cast<std::int64_t>(header);
        for (const auto& cell : rows[header]) result.columns.push_back(cell_as_text(cell));
        for (std::size_t i = header + 1; i < rows.size(); ++i) {
            std::vector<std::string> sample;
            for (const auto& cell : rows[i]) sample.push_back(cell_as_text(cell));
            result.sample_rows.push_back(std::move(sample));
        }
        return result;
    } catch (const std::exception& e) {
        // Errors of the workbook reader end here as a result, with their own prefix, before
        // sniff_file's handlers could see them.
        return failed(fmt::format("XLSX-Fehler: {}", public_message(e)));
    }
}

// The look into a text file reads only its beginning: the header search, the sample for the
// separator and the shown rows after the header, with room for lines the reader skips. A bank
// export can have a million lines more.
constexpr std::size_t HEAD_LINES = HEADER_SEARCH_LINES + SNIFF_LINES_AFTER_HEADER + SAMPLE_ROWS + 8;
// The second limit beside the 220 lines of HEAD_LINES: a file without line breaks is one single
// line, which a count of lines would not bound.
constexpr std::size_t HEAD_MAX_BYTES = 1024 * 1024;

std::size_t field_count(std::string_view line, char delimiter) { return util::split_plain(line, delimiter).size(); }

// A title line above the table ("Umsätze, Stand 31.12.") may hold a character that passes for a
// separator: the header is then the first line split into at least two fields by the separator
// and as many as the line below it.
std::size_t header_for(const std::vector<Line>& lines, std::size_t header, char delimiter) {
    // A header that already splits is kept, even if the next line has another number of fields.
    if (field_count(lines[header].text, delimiter) >= 2) return header;
    for (std::size_t i = header; i < lines.size(); ++i) {
        const std::size_t fields = field_count(lines[i].text, delimiter);
        // The last line looked at has none below it to compare with, so two fields are enough
        // there. If no line fits, the first guess is returned and sniff_text reports the missing
        // columns.
        if (fields >= 2 && (i + 1 == lines.size() || field_count(lines[i + 1].text, delimiter) == fields)) return i;
    }
    return header;
}

// The file's beginning as UTF-8, in the encoding chosen or else the one its bytes suggest.
std::string decoded_head(const fs::path& path, const SniffOptions& options, bool& latin1) {
    std::string bytes = util::read_head(path, HEAD_LINES, HEAD_MAX_BYTES).bytes;
    // latin1 is handed on in this automatic case alone; with a chosen encoding it keeps the
    // caller's value.
    if (!options.encoding) return util::decode_utf8_or_latin1(std::move(bytes), &latin1);
    // For the preview, bytes that are no UTF-8 are dropped. The full reading in decode_text
    // refuses such a file instead.
    if (util::is_utf8_name(*options.encoding)) return util::utf8_drop_invalid(std::move(bytes));
    try {
        return util::decode_to_utf8(bytes, *options.encoding);
    } catch (const std::invalid_argument&) {
        throw ImportError(fmt::format("Unbekannte Zeichenkodierung „{}“. Bitte z. B. utf-8 oder iso-8859-1 wählen.", *options.encoding));
    }
}

constexpr std::size_t RAW_LINE_CHARS = 400;

SniffResult sniff_text(const fs::path& path, const SniffOptions& options) {
    // The encoding is decided on the same lines; a file that holds other bytes further down is
    // refused when it is read whole with the encoding shown here (decode_text).
    bool latin1 = false;
    const std::string decoded = decoded_head(path, options, latin1);
    const std::string_view text = without_bom(decoded);
    if (util::strip_view(text).empty()) return failed("Leere Datei");
    // Binary content (an image, a PDF, a renamed archive) is no table in any encoding.
    if (text.substr(0, 64 * 1024).find('\0') != std::string_view::npos) return failed(NOT_A_TABLE);

    const std::vector<Line> lines = first_lines(text, HEADER_SEARCH_LINES);
    SniffResult result;
    result.file_type = "csv";
    // A chosen encoding is handed back as given, a detected one by name, so that the caller can
    // pass it on to the full reading.
    result.encoding = options.encoding.value_or(latin1 ? "iso-8859-1" : "utf-8-sig");
    // Filled before the checks below, so that a result with an error still shows the lines from
    // which the user can pick the right settings.
    for (std::size_t i = 0; i < lines.size() && i < RAW_LINES; ++i) result.raw_lines.push_back(util::first_chars(lines[i].text, RAW_LINE_CHARS));
    // The skip count is also the header's index, so with 10 lines looked at 9 is the highest that
    // passes.
    if (options.skip_rows && *options.skip_rows >= static_cast<std::int64_t>(lines.size())) {
        result.error = fmt::format("Die Datei hat keine Zeile {} für die Spaltenköpfe. Bitte „Zeilen überspringen“ verringern.", *options.skip_rows + 1);
        return result;
    }
    auto header = static_cast<std::size_t>(options.skip_rows.value_or(lines_before_header(lines)));
    char delimiter = options.delimiter.value_or(choose_delimiter(text, lines, header));
    // A title line with a comma passes for a header: when the line below it does not split,
    // the separator is the one of the lines below.
    if (!options.delimiter && !options.skip_rows && header + 1 < lines.size() && field_count(lines[header + 1].text, delimiter) < 2) {
        delimiter = choose_delimiter(text, lines, header + 1);
    }
    // Only a header found here may move; a given skip_rows is final. Take the title "Umsätze,
    // Stand" above "Datum;Betrag": the comma splits the title but not the line below, so the
    // separator is chosen anew, and once it is ';' the title has one field and the header moves
    // down a line.
    if (!options.skip_rows) header = header_for(lines, header, delimiter);
    result.skip_rows = static_cast<std::int64_t>(header);
    result.delimiter = std::string(1, delimiter);

    // Reads on from the header's offset in the text instead of from `lines`, so a header near the
    // end of the search range still gets its sample rows.
    util::CsvReader reader(text.substr(lines[header].offset), delimiter);
    std::vector<std::string> record;
    if (reader.next(record)) result.columns = clean_record(record);
    while (result.sample_rows.size() < SAMPLE_ROWS && reader.next(record)) {
        // An empty record takes no place among the samples; read_csv_table leaves such records out
        // as well.
        if (!record.empty()) result.sample_rows.push_back(clean_record(record));
    }
    // One column means that separator or header line is wrong. The useless columns and samples go,
    // while raw lines, separator and skip count stay for the user to correct.
    if (result.columns.size() < 2) {
        result.columns.clear();
        result.sample_rows.clear();
        result.error = fmt::format("Keine Tabelle erkannt: die Kopfzeile (Zeile {}) hat mit dem Trennzeichen „{}“ keine zwei Spalten.", header + 1,
                                   delimiter == '\t' ? std::string("Tabulator") : std::string(1, delimiter));
    }
    return result;
}

// The built-in layout of a recognised format; null for formats without one.
const ordered_json* builtin_layout(std::string_view format) {
    for (const ordered_json& layout : builtin_layouts()) {
        // The list is a static that lives until the program ends, so the pointer handed out stays
        // valid.
        if (layout["id"].get_ref<const std::string&>() == format) return &layout;
    }
    return nullptr;
}

struct NameCandidates {
    std::string_view field;
    std::vector<std::string_view> names;
};

// Column names (lower case) a field is proposed for, best first; compared whole.
const std::vector<NameCandidates>& name_candidates() {
    // The order of the entries is the order of the proposed mapping, and within an entry the
    // earlier name wins. A name with a capital letter here would not match, as it is compared with
    // lower-cased columns.
    static const std::vector<NameCandidates> table{
        {"datum", {"datum", "date", "buchungsdatum", "buchung", "wertstellung", "valuta"}},
        {"beschreibung", {"beschreibung", "name", "auftraggeber", "empfänger", "payee", "description"}},
        {"betrag", {"betrag", "amount", "wert", "value", "summe"}},
        {"soll", {"soll", "ausgabe", "debit", "belastung"}},
        {"haben", {"haben", "einnahme", "credit", "gutschrift"}},
        {"art", {"art", "buchungstext", "type", "kategorie", "transaktionstyp"}},
        {"kommentar", {"verwendungszweck", "kommentar", "notiz", "reference", "note", "details"}},
        {"konto", {"konto", "iban", "referenzkonto", "account"}},
        {"gegen_iban", {"gegen_iban", "gegeniban", "counterparty_iban", "empfänger-iban"}},
    };
    return table;
}

// A table read as records of text, with its header.
struct TextTable {
    // Rows are not brought to the header's length; whoever picks a cell must check the row's own
    // size.
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
};

TextTable read_xlsx_table(const fs::path& path, std::int64_t skip_rows) {
    TextTable table;
    const util::xlsx::Workbook book = util::xlsx::Workbook::open(path);
    bool any_row = false;
    bool header_found = false;
    book.for_each_row(book.active_sheet(), [&](std::size_t index, util::xlsx::Row& cells) {
        // Tells an empty sheet, which gives an empty table, from one that ends before the header
        // row, which is refused after the loop.
        any_row = true;
        // The index counts from 0, so with skip_rows 2 the row with index 2 becomes the header.
        if (static_cast<std::int64_t>(index) < skip_rows) return true;
        std::vector<std::string> texts;
        texts.reserve(cells.size());
        for (const auto& cell : cells) texts.push_back(cell_as_text(cell));
        if (!header_found) {
            table.header = std::move(texts);
            header_found = true;
        } else {
            table.rows.push_back(std::move(texts));
        }
        return true;
    });
    if (any_row && !header_found) {
        throw ImportError(fmt::format("Die Tabelle hat keine Zeile {} für die Spaltenköpfe. Bitte „Zeilen überspringen“ verringern.", skip_rows + 1));
    }
    return table;
}

std::string decode_text(const fs::path& path, const std::string& encoding) {
    // No encoding given means UTF-8.
    if (encoding.empty() || util::is_utf8_name(encoding)) {
        // Dropping the bytes that are no UTF-8 would lose letters without a word: the look into
        // the file decides on its beginning, and an export can change further down.
        std::string bytes = util::read_file(path);
        if (const auto bad = util::first_invalid_utf8(bytes)) {
            const auto line = 1 + std::count(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(*bad), '\n');
            throw ImportError(fmt::format("Die Datei ist nicht durchgehend UTF-8 (Zeile {} enthält andere Zeichen). "
                                          "Bitte als Kodierung „iso-8859-1“ wählen.",
                                          line));
        }
        // A byte order mark is still in front here; read_csv_table takes it off.
        return bytes;
    }
    try {
        return util::read_text_file(path, encoding);
    } catch (const std::invalid_argument&) {
        throw ImportError(fmt::format("Unbekannte Zeichenkodierung „{}“. Bitte z. B. utf-8 oder iso-8859-1 wählen.", encoding));
    }
}

TextTable read_csv_table(const fs::path& path, const MappedReadOptions& options) {
    // No separator given means a comma. The length is checked before the file is read, since the
    // reader takes a single character.
    const std::string delimiter = options.delimiter.empty() ? "," : options.delimiter;
    if (delimiter.size() != 1) throw ImportError("Das Trennzeichen muss genau ein Zeichen sein (z. B. ; oder ,).");
    const std::string decoded = decode_text(path, options.encoding);
    const std::string_view text = without_bom(decoded);
    TextTable table;
    // skip_rows counts lines of the text, not records, just as sniff_text reports it.
    const auto start = line_offset(text, options.skip_rows);
    if (!start) {
        throw ImportError(fmt::format("Die Datei hat keine Zeile {} für die Spaltenköpfe. Bitte „Zeilen überspringen“ verringern.", options.skip_rows + 1));
    }
    util::CsvReader reader(text.substr(*start), delimiter.front());
    std::vector<std::string> record;
    if (reader.next(record)) table.header = clean_record(record);
    while (reader.next(record)) {
        if (record.empty()) continue;
        table.rows.push_back(clean_record(record));
    }
    return table;
}

std::string joined_cells(const std::vector<std::string>& row) {
    std::string text;
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (i > 0) text += " | ";
        text += row[i];
    }
    return text;
}

// Position of each field's column in the header; a mapped column the header lacks is refused,
// since the rows would silently lose that field.
std::map<std::string, std::size_t, std::less<>> field_positions(const FieldMapping& mapping, const std::vector<std::string>& header) {
    // Keys are views into `header`, good for the length of this call. Names must match exactly,
    // letter case included, so a mapping has to carry them as the look showed them.
    std::map<std::string_view, std::size_t, std::less<>> by_name;
    for (std::size_t i = 0; i < header.size(); ++i) by_name[header[i]] = i;  // a repeated name: the later column
    std::map<std::string, std::size_t, std::less<>> positions;
    for (const auto& [field, column] : mapping) {
        // Left-out fields get no position, and parse_with_mapping then sees them as empty in each
        // row.
        if (column.empty() || column == SKIP_COL) continue;
        const auto found = by_name.find(column);
        if (found == by_name.end()) {
            throw ImportError(fmt::format("Die Spalte „{}“ (für {}) steht nicht in der Kopfzeile der Datei. "
                                          "Bitte Zuordnung, Trennzeichen und „Zeilen überspringen“ prüfen.",
                                          column, field));
        }
        positions[field] = found->second;
    }
    return positions;
}

}  // namespace

// An absent field and one set to SKIP_COL both give an empty view. Otherwise the view points into
// the mapping and is good only as long as that lives; the first entry for the field counts.
std::string_view mapped_column(const FieldMapping& mapping, std::string_view field) {
    for (const auto& [name, column] : mapping) {
        if (name == field) return column == SKIP_COL ? std::string_view() : std::string_view(column);
    }
    return {};
}

ordered_json db_fields_json() {
    ordered_json fields = ordered_json::array();
    for (const DbField& field : DB_FIELDS) {
        fields.push_back({{"id", field.id}, {"label", field.label}, {"required", field.required}, {"hint", field.hint}});
    }
    return fields;
}

const ordered_json& builtin_layouts() {
    // Built on the first call and shared from then on.
    static const ordered_json layouts = [] {
        // Column names must be written exactly as in the bank's header, because suggest_mapping
        // compares them letter by letter. The order of the fields is kept and becomes the order of
        // the proposed mapping.
        const auto layout = [](const char* id, const char* name, ordered_json delimiter, ordered_json encoding, ordered_json skip_rows,
                               std::initializer_list<std::pair<const char*, const char*>> mapping) {
            ordered_json fields = ordered_json::object();
            for (const auto& [field, column] : mapping) fields[field] = column;
            return ordered_json{{"id", id},           {"name", name},           {"builtin", true},   {"delimiter", std::move(delimiter)},
                                {"encoding", std::move(encoding)}, {"skip_rows", std::move(skip_rows)}, {"mapping", std::move(fields)}};
        };
        ordered_json list = ordered_json::array();
        // skip_rows is the text "auto" here and a number in the other layouts, so a reader of this
        // list has to take both.
        list.push_back(layout("ing", "ING CSV", ";", "iso-8859-1", "auto",
                              {{"datum", "Buchung"}, {"art", "Buchungstext"}, {"beschreibung", "Auftraggeber/Empfänger"},
                               {"kommentar", "Verwendungszweck"}, {"betrag", "Betrag"}}));
        list.push_back(layout("trade_republic", "Trade Republic", "\t", "utf-8", 0,
                              {{"datum", "date"}, {"betrag", "amount"}, {"beschreibung", "name"}, {"art", "type"},
                               {"kommentar", "description"}, {"gegen_iban", "counterparty_iban"}}));
        list.push_back(layout("revolut", "Revolut", ",", "utf-8", 0,
                              {{"datum", "Datum"}, {"beschreibung", "Beschreibung"}, {"betrag", "Betrag"}, {"kommentar", "Weitere Details"}}));
        // A workbook has neither separator nor encoding, hence the two nulls.
        list.push_back(layout("finanzguru", "Finanzguru XLSX", nullptr, nullptr, 0,
                              {{"datum", "Buchungstag"}, {"art", "Analyse-Umsatzart"}, {"beschreibung", "Beguenstigter/Auftraggeber"},
                               {"kommentar", "Verwendungszweck"}, {"betrag", "Betrag"}, {"konto", "Referenzkonto"},
                               {"gegen_iban", "IBAN Beguenstigter/Auftraggeber"}, {"kategorie", "Analyse-Hauptkategorie"},
                               {"kategorie2", "Analyse-Unterkategorie"}}));
        return list;
    }();
    return layouts;
}

SniffResult sniff_file(const fs::path& path, const SniffOptions& options) {
    try {
        // Without a given count the first row of a workbook is its header, whereas sniff_text
        // searches for one.
        if (is_xlsx_name(path)) return sniff_xlsx(path, options.skip_rows.value_or(0));
        return sniff_text(path, options);
    } catch (const UserError& e) {
        // The text of a UserError is shown as it stands, so this handler comes before the general
        // one, which adds a prefix.
        return failed(e.what());
    } catch (const std::exception& e) {
        return failed(fmt::format("Datei nicht lesbar: {}", public_message(e)));
    }
}

FieldMapping suggest_mapping(std::string_view detected_format, const std::vector<std::string>& columns) {
    FieldMapping mapping;
    if (const ordered_json* layout = builtin_layout(detected_format)) {
        for (const auto& [field, column] : (*layout)["mapping"].items()) {
            const std::string& name = column.get_ref<const std::string&>();
            const bool present = std::find(columns.begin(), columns.end(), name) != columns.end();
            // A column the file lacks is set to SKIP_COL instead of left out, so each field of the
            // layout appears in the proposal and field_positions doesn't refuse it later.
            mapping.emplace_back(field, present ? name : std::string(SKIP_COL));
        }
        return mapping;
    }
    std::map<std::string, std::string, std::less<>> by_lower;
    // The lower-case name is the key, the original spelling the value, because the mapping must
    // later match the header exactly. Of two columns that differ only in case the later one stays.
    for (const std::string& column : columns) by_lower[util::to_lower(column)] = column;
    for (const NameCandidates& entry : name_candidates()) {
        std::string chosen(SKIP_COL);
        // Goes through the candidates, not the columns: with "Buchung" before "Datum" in the file,
        // datum still gets "Datum".
        for (const std::string_view candidate : entry.names) {
            if (const auto found = by_lower.find(candidate); found != by_lower.end()) {
                chosen = found->second;
                break;
            }
        }
        // Tried only when no whole name matched. Here the order of the file's columns decides, and
        // the first one on the right side is taken.
        if (chosen == SKIP_COL && (entry.field == "soll" || entry.field == "haben")) {
            // Debit and credit columns under the names banks give them ("Lastschrift", "Belastung CHF").
            const auto side = entry.field == "soll" ? vocabulary::AmountSide::debit : vocabulary::AmountSide::credit;
            const auto found = std::find_if(columns.begin(), columns.end(), [&](const std::string& column) {
                return vocabulary::amount_side(vocabulary::bare_column_name(column)) == side;
            });
            if (found != columns.end()) chosen = *found;
        }
        mapping.emplace_back(entry.field, std::move(chosen));
    }
    return mapping;
}

MappedReadResult parse_with_mapping(const fs::path& path, const FieldMapping& mapping, const MappedReadOptions& options) {
    // Checked up front, since line_offset and the row comparison for workbooks would both treat a
    // negative count like 0.
    if (options.skip_rows < 0) throw ImportError("„Zeilen überspringen“ darf nicht negativ sein.");
    const TextTable table = is_xlsx_name(path) ? read_xlsx_table(path, options.skip_rows) : read_csv_table(path, options);
    MappedReadResult result;
    // An empty sheet gives an empty result. Going on would make field_positions refuse the first
    // mapped column for a header that doesn't exist.
    if (table.header.empty() && table.rows.empty()) return result;
    const auto positions = field_positions(mapping, table.header);
    const std::size_t width = table.header.size();
    // A field without a column and a row too short to reach it both give an empty view. The views
    // point into `table`, which stays unchanged for the whole loop.
    const auto value = [&](const std::vector<std::string>& row, std::string_view field) -> std::string_view {
        const auto found = positions.find(field);
        if (found == positions.end() || found->second >= row.size() || found->second >= width) return {};
        return row[found->second];
    };

    result.transactions.reserve(table.rows.size());
    // Two identical rows are two bookings, as in the bank readers. The whole table is in memory
    // here, so repeats are counted over all of it, whatever its order.
    std::unordered_map<std::string, int> occurrences;
    // Counts each dropped row in total and by reason, but lists no more than DROPPED_LISTED of
    // them, so a large file of unusable rows doesn't fill the result with their texts.
    const auto drop = [&](std::int64_t number, const char* reason, const std::vector<std::string>& row) {
        ++result.dropped_count;
        const auto counted = std::find_if(result.dropped_by_reason.begin(), result.dropped_by_reason.end(), [&](const auto& entry) { return entry.first == reason; });
        if (counted == result.dropped_by_reason.end()) {
            result.dropped_by_reason.emplace_back(reason, 1);
        } else {
            ++counted->second;
        }
        if (result.dropped.size() < DROPPED_LISTED) result.dropped.push_back({number, reason, util::first_chars(joined_cells(row), 300)});
    };
    // Counts the table's rows from 1, without the header. It is no line number of the file:
    // skipped lines and a CSV's empty records are not in it.
    std::int64_t number = 0;
    for (const std::vector<std::string>& row : table.rows) {
        ++number;
        // An exception costs its own row alone: it is added to errors, not to the dropped rows,
        // and the loop goes on.
        try {
            // Also true for a row without any cells.
            if (std::all_of(row.begin(), row.end(), [](const std::string& cell) { return cell.empty(); })) {
                drop(number, DROPPED_EMPTY, row);
                continue;
            }
            const std::string_view date_text = value(row, "datum");
            if (date_text.empty()) {
                drop(number, DROPPED_NO_DATE, row);
                continue;
            }
            const auto datum = read_date_cell(date_text, options.cells);
            if (!datum) {
                drop(number, DROPPED_BAD_DATE, row);
                continue;
            }
            ParsedTransaction t;
            t.datum = *datum;
            const std::string_view soll = value(row, "soll");
            const std::string_view haben = value(row, "haben");
            const std::string_view betrag = value(row, "betrag");
            // A filled soll or haben takes precedence and betrag is then not looked at. Rows with
            // both empty fall back to betrag, so a table may mix the two forms.
            if (!soll.empty() || !haben.empty()) {
                // An empty side counts as 0, but an unreadable one drops the whole row, even if
                // the other side is fine.
                const auto debit = soll.empty() ? std::optional<double>(0.0) : read_amount_cell(soll, options.cells);
                const auto credit = haben.empty() ? std::optional<double>(0.0) : read_amount_cell(haben, options.cells);
                if (!debit || !credit) {
                    drop(number, DROPPED_BAD_AMOUNT, row);
                    continue;
                }
                // The column already says which side it is, so the sign is discarded: "-12,50" and
                // "12,50" under soll both give 12.5.
                t.soll = round_cents(std::fabs(*debit));
                t.haben = round_cents(std::fabs(*credit));
            } else if (!betrag.empty()) {
                const auto amount = read_amount_cell(betrag, options.cells);
                if (!amount) {
                    drop(number, DROPPED_BAD_AMOUNT, row);
                    continue;
                }
                // With a single column the sign has to tell the two sides apart, so it is passed
                // on.
                set_signed_amount(t, *amount);
            } else {
                drop(number, DROPPED_NO_AMOUNT, row);
                continue;
            }
            t.beschreibung = norm_text(value(row, "beschreibung"));
            t.art = norm_text(value(row, "art"));
            t.kommentar = norm_text(value(row, "kommentar"));
            t.kategorie = norm_text(value(row, "kategorie"));
            t.kategorie2 = norm_text(value(row, "kategorie2"));
            t.gegen_iban = norm_text(value(row, "gegen_iban"));
            t.konto = norm_text(value(row, "konto"));
            // The fixed account fills in only where the row names none. This must come before the
            // hash, which includes the account.
            if (t.konto.empty()) t.konto = options.konto_fixed;
            // Built from date, beschreibung, both amounts and account. art and kommentar are not
            // in it, so rows that differ only there count as repeats. It is taken before
            // shorten_texts, so that cutting long texts can't change the key.
            t.import_hash = sha256_of({t.datum, std::string_view(t.beschreibung), std::string_view(hash_amount(t.soll)),
                                       std::string_view(hash_amount(t.haben)), std::string_view(t.konto)});
            shorten_texts(t);
            // The first of equal rows keeps the plain hash, the second gets repeated_key with 2.
            // The count is kept under the plain hash, so it must be raised before the key is
            // replaced.
            if (const int occurrence = ++occurrences[t.import_hash]; occurrence > 1) t.import_hash = repeated_key(t.import_hash, occurrence);
            result.transactions.push_back(std::move(t));
        } catch (const std::exception&) {
            ++result.errors;
        }
    }
    // Accepted transactions only; dropped rows and errors have their own counts.
    result.total = static_cast<std::int64_t>(result.transactions.size());
    return result;
}

}  // namespace zentavo::importing
