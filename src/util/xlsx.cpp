/*
 * Reads XLSX workbooks out of a ZIP archive. Opening follows the package relationships to the
 * workbook part, then loads the sheet list, cell formats and shared strings, which stay in memory;
 * the sheets themselves are streamed when asked for. A sheet's XML events pass through a row
 * collector that uses those tables to turn cells into typed values and hands finished rows to a
 * callback. Size limits are checked along the way, and passing one, like a failure to open or read
 * the archive, comes out as XlsxError.
 */
#include "util/xlsx.h"

#include <pugixml.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>

#include "util/xml_pull.h"
#include "util/zip_archive.h"

namespace zentavo::util::xlsx {

namespace fs = std::filesystem;

namespace {

constexpr const char* KIND = "XLSX-Datei";

// One part of the package, read as a stream with its size checked against the limits; the
// archive's failures are the workbook's.
class PartStream {
public:
    // A function try block, because the entry is opened in the initializer list, which a try
    // inside the body would not cover.
    PartStream(const zip::Archive& archive, const std::string& name, const Limits& limits) try
        : entry_(archive, name, zip::EntryLimits{limits.max_entry_bytes, limits.max_compression_ratio}) {
    } catch (const zip::ArchiveError& e) {
        throw XlsxError(e.what());
    }

    std::size_t read(char* buffer, std::size_t size) {
        try {
            return entry_.read(buffer, size);
        } catch (const zip::ArchiveError& e) {
            throw XlsxError(e.what());
        }
    }

    std::uint64_t stated_size() const { return entry_.stated_size(); }

    std::string read_all() {
        try {
            return entry_.read_all();
        } catch (const zip::ArchiveError& e) {
            throw XlsxError(e.what());
        }
    }

private:
    zip::EntryStream entry_;
};

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool has_part(const zip::Archive& archive, const std::string& name) { return archive.has(name); }

// Loads a whole part as a tree in memory, so the tighter of the entry and document limits applies.
// Sheets and shared strings go through XmlPull instead.
pugi::xml_document parse_part(const zip::Archive& archive, const std::string& name, const Limits& limits) {
    pugi::xml_document document;
    Limits whole = limits;
    whole.max_entry_bytes = std::min(limits.max_entry_bytes, limits.max_document_bytes);
    const std::string content = PartStream(archive, name, whole).read_all();
    // load_buffer copies the bytes, so the returned tree does not depend on `content`, which ends
    // with this function.
    if (!document.load_buffer(content.data(), content.size())) throw XlsxError(fmt::format("XLSX-Datei beschädigt: {} ist kein XML", name));
    return document;
}

// Drops the namespace prefix, which the writer of a file may choose: "x:sheet" and "sheet" both
// give "sheet".
std::string_view local_name(const char* name) {
    std::string_view view(name);
    const auto colon = view.find(':');
    return colon == std::string_view::npos ? view : view.substr(colon + 1);
}

// The first direct child with that local name, or a null node. Null nodes in pugixml have no
// children and no attributes, so callers chain lookups without checks in between.
pugi::xml_node child(const pugi::xml_node& node, std::string_view name) {
    for (pugi::xml_node item : node.children()) {
        if (local_name(item.name()) == name) return item;
    }
    return {};
}

// A missing attribute and an empty one look the same to the caller. Asked for "id", it finds
// "r:id" but not "sheetId".
std::string attribute(const pugi::xml_node& node, std::string_view name) {
    for (pugi::xml_attribute attr : node.attributes()) {
        if (local_name(attr.name()) == name) return attr.value();
    }
    return {};
}

// Joins a relationship target to the folder of the part that names it.
std::string resolve_target(const std::string& base_folder, const std::string& target) {
    // A leading slash counts from the package root, anything else from the folder: in "xl",
    // "worksheets/sheet1.xml" gives "xl/worksheets/sheet1.xml" and "../a.xml" gives "a.xml".
    if (!target.empty() && target[0] == '/') return target.substr(1);
    fs::path joined = (fs::path(base_folder) / target).lexically_normal();
    return joined.generic_string();
}

// Reads the letters as a base 26 number with digits 1 to 26, then shifts to an index from 0: "BC7"
// gives 2 * 26 + 3 = 55, so 54. A reference without letters gives 0.
std::size_t column_index(std::string_view reference) {
    std::size_t index = 0;
    std::size_t i = 0;
    while (i < reference.size() && std::isalpha(static_cast<unsigned char>(reference[i]))) {
        index = index * 26 + static_cast<std::size_t>(std::toupper(static_cast<unsigned char>(reference[i])) - 'A' + 1);
        // Stops long before the index could overflow; finish_cell then holds the large value
        // against the column limit.
        if (index > 1'000'000) break;
        ++i;
    }
    return index == 0 ? 0 : index - 1;
}

// Takes digits wherever they stand and skips the rest: "12" and "A12" both give 12, a text without
// digits 0. It returns once the value passes 100 million, so results stay below 2^31 and fit the
// casts to int in load_styles.
std::size_t number_in(std::string_view text) {
    std::size_t value = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            value = value * 10 + static_cast<std::size_t>(c - '0');
            if (value > 100'000'000) return value;
        }
    }
    return value;
}

// Asked for ids that the workbook's own format list does not define.
bool builtin_date_format(int id) { return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58); }

std::optional<double> read_double(std::string_view text) {
    while (!text.empty() && (text.front() == ' ')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ')) text.remove_suffix(1);
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be the number: "12a" gives nothing. from_chars ignores the locale, so
    // the decimal point is "." on any system.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

// Leaves out quoted, escaped and padding characters of the first section, then looks for a date or
// time letter in the rest. "dd.mm.yyyy" is a date format; 0.0 "days" is none, because its letters
// are quoted.
bool is_date_format(std::string_view code) {
    if (code.empty() || code == "General" || code == "@") return false;
    std::string cleaned;
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (c == '"') {
            const auto close = code.find('"', i + 1);
            // An unclosed quote ends the scan, and what was gathered before it decides.
            if (close == std::string_view::npos) break;
            i = close;
        } else if (c == '\\' || c == '_' || c == '*') {
            ++i;  // the next character is literal (or padding)
        } else if (c == '[') {
            const auto close = code.find(']', i + 1);
            if (close == std::string_view::npos) break;
            const std::string_view inside = code.substr(i + 1, close - i - 1);
            // Elapsed time [h], [mm], [ss] counts; colours and locales do not.
            if (!inside.empty() && (inside[0] == 'h' || inside[0] == 'H' || inside[0] == 'm' || inside[0] == 'M' || inside[0] == 's' ||
                                    inside[0] == 'S')) {
                cleaned += inside[0];
            }
            i = close;
        } else if (c == ';') {
            break;  // the first section decides
        } else {
            cleaned += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    return cleaned.find_first_of("dmyhs") != std::string::npos && cleaned.find("general") == std::string::npos;
}

DateTime serial_to_datetime(double serial, bool date1904) {
    using namespace std::chrono;
    // floor rather than a cast, so that the fraction is not negative for a negative serial either.
    double days = std::floor(serial);
    double fraction = serial - days;
    sys_days epoch = date1904 ? sys_days{year{1904} / January / 1} : sys_days{year{1899} / December / 30};
    // The 1900 system counts a 29 February 1900 that never was: serials before it are one day off.
    if (!date1904 && serial < 60) days += 1;
    const sys_days day = epoch + std::chrono::days{static_cast<long>(days)};
    auto micros = static_cast<long long>(std::llround(fraction * 86400.0 * 1e6));
    micros = (micros + 500) / 1000 * 1000;  // millisecond precision, as spreadsheets store it
    DateTime result;
    // Rounding can fill up the day: a fraction of 0.9999999999 becomes 86,400,000,000
    // microseconds. That carries one day into the date here, and the modulo below leaves 00:00.
    result.date = year_month_day{day + std::chrono::days{micros / 86'400'000'000LL}};
    micros %= 86'400'000'000LL;
    result.hour = static_cast<int>(micros / 3'600'000'000LL);
    result.minute = static_cast<int>(micros / 60'000'000LL % 60);
    result.second = static_cast<int>(micros / 1'000'000 % 60);
    result.microsecond = static_cast<int>(micros % 1'000'000);
    return result;
}

std::string cell_text(const Cell& cell) {
    if (const auto* text = std::get_if<std::string>(&cell)) return *text;
    if (const auto* number = std::get_if<double>(&cell)) {
        // Whole numbers go through an integer, so 1234.0 gives "1234". The bound keeps the cast
        // well inside the range of long long.
        if (std::isfinite(*number) && std::floor(*number) == *number && std::fabs(*number) < 1e15) {
            return fmt::format("{}", static_cast<long long>(*number));
        }
        return fmt::format("{}", *number);
    }
    if (const auto* flag = std::get_if<bool>(&cell)) return *flag ? "TRUE" : "FALSE";
    if (const auto* stamp = std::get_if<DateTime>(&cell)) {
        DateTime whole = *stamp;
        // Fractions of a second are cut, not rounded: 12:00:59.9 is shown with second 59.
        whole.microsecond = 0;
        return format_timestamp(whole);
    }
    return {};
}

// Zero and false count as content; a cell is empty when it has no value or an empty text.
bool cell_empty(const Cell& cell) {
    if (std::holds_alternative<std::monostate>(cell)) return true;
    if (const auto* text = std::get_if<std::string>(&cell)) return text->empty();
    return false;
}

// The shared strings packed one after the other into one buffer, found by where each ends: 4
// bytes a string beside its text, where a std::string each would take 32 and an allocation.
class SharedStrings {
public:
    // Room for what a part of `part_bytes` can hold within the limits: address space only,
    // nothing is touched before it is written, and the buffer never moves while it fills.
    void reserve(std::uint64_t part_bytes, const Limits& limits) {
        texts_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(part_bytes, limits.max_shared_string_bytes)));
        // "<si/>" is the shortest item.
        ends_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(part_bytes / 5, limits.max_shared_strings)));
    }
    // The caller keeps the total within 32 bits, as load_shared_strings does, or the stored ends
    // would wrap.
    void add(std::string_view text) {
        texts_ += text;
        ends_.push_back(static_cast<std::uint32_t>(texts_.size()));
    }
    std::size_t size() const { return ends_.size(); }
    std::size_t text_bytes() const { return texts_.size(); }
    // `i` must be below size(). The texts "ab", "" and "c" have the ends 2, 2 and 3, so item 1
    // spans 2 to 2 and is empty. The view points into the buffer and ends with it.
    std::string_view operator[](std::size_t i) const {
        const std::uint32_t start = i == 0 ? 0 : ends_[i - 1];
        return std::string_view(texts_).substr(start, ends_[i] - start);
    }

private:
    std::string texts_;
    std::vector<std::uint32_t> ends_;
};

// `archive` and `limits` must be set before load_workbook, which fills the rest. sheet_names and
// sheet_parts run in step: one index gives a sheet's name and its part.
struct Workbook::Impl {
    std::optional<zip::Archive> archive;
    Limits limits;
    std::vector<std::string> sheet_names;
    std::vector<std::string> sheet_parts;
    std::size_t active = 0;
    bool date1904 = false;
    SharedStrings shared_strings;
    std::vector<bool> date_styles;  // by cell format index

    void load_workbook();
    void load_styles(const std::string& part);
    void load_shared_strings(const std::string& part);
};

// Follows the package relationships to the workbook part, then that part's own relationships to
// its targets by id, and looks up sheets, styles and strings there.
void Workbook::Impl::load_workbook() {
    const zip::Archive& zip = *archive;
    std::string workbook_part = "xl/workbook.xml";
    if (has_part(zip, "_rels/.rels")) {
        const pugi::xml_document rels = parse_part(zip, "_rels/.rels", limits);
        for (pugi::xml_node rel : child(rels, "Relationships").children()) {
            // Without such an entry the usual path set above stays.
            if (ends_with(attribute(rel, "Type"), "/officeDocument")) workbook_part = resolve_target("", attribute(rel, "Target"));
        }
    }
    if (!has_part(zip, workbook_part)) throw XlsxError("Keine XLSX-Arbeitsmappe (xl/workbook.xml fehlt)");
    const std::string folder = fs::path(workbook_part).parent_path().generic_string();
    // For "xl/workbook.xml" this is "xl/_rels/workbook.xml.rels".
    const std::string rels_part = folder + "/_rels/" + fs::path(workbook_part).filename().string() + ".rels";

    std::map<std::string, std::string> targets;
    std::string styles_part;
    std::string strings_part;
    if (has_part(zip, rels_part)) {
        const pugi::xml_document rels = parse_part(zip, rels_part, limits);
        for (pugi::xml_node rel : child(rels, "Relationships").children()) {
            const std::string type = attribute(rel, "Type");
            const std::string target = resolve_target(folder, attribute(rel, "Target"));
            // The sheet list refers to its parts by these ids, so the map must be filled before
            // that list is read.
            targets[attribute(rel, "Id")] = target;
            if (ends_with(type, "/styles")) styles_part = target;
            if (ends_with(type, "/sharedStrings")) strings_part = target;
        }
    }

    const pugi::xml_document workbook = parse_part(zip, workbook_part, limits);
    const pugi::xml_node root = child(workbook, "workbook");
    const std::string date1904_value = attribute(child(root, "workbookPr"), "date1904");
    date1904 = date1904_value == "1" || date1904_value == "true";
    // The first view alone counts, hence the break.
    for (pugi::xml_node view : child(root, "bookViews").children()) {
        const std::string tab = attribute(view, "activeTab");
        if (!tab.empty()) active = number_in(tab);
        break;
    }
    for (pugi::xml_node sheet : child(root, "sheets").children()) {
        const auto target = targets.find(attribute(sheet, "id"));
        // A sheet without a target or part is left out of both lists, so an index into them has a
        // part behind it.
        if (target == targets.end() || !has_part(zip, target->second)) continue;
        sheet_names.push_back(attribute(sheet, "name"));
        sheet_parts.push_back(target->second);
    }
    if (sheet_parts.empty()) throw XlsxError("Die XLSX-Datei enthält keine Tabellenblätter");
    // An index past the list falls back to the first sheet, which exists because of the check
    // above.
    if (active >= sheet_parts.size()) active = 0;

    // Both parts may be absent: without styles no number is taken for a date, and without strings
    // a cell of type "s" gets no value.
    if (!styles_part.empty() && has_part(zip, styles_part)) load_styles(styles_part);
    if (!strings_part.empty() && has_part(zip, strings_part)) load_shared_strings(strings_part);
}

// Stores one flag per cell format in file order, because cells name their format by position. A
// format code given in the file wins over the built-in meaning of the same id.
void Workbook::Impl::load_styles(const std::string& part) {
    const pugi::xml_document styles = parse_part(*archive, part, limits);
    const pugi::xml_node root = child(styles, "styleSheet");
    std::map<int, bool> custom;
    for (pugi::xml_node format : child(root, "numFmts").children()) {
        custom[static_cast<int>(number_in(attribute(format, "numFmtId")))] = is_date_format(attribute(format, "formatCode"));
    }
    for (pugi::xml_node xf : child(root, "cellXfs").children()) {
        const int id = static_cast<int>(number_in(attribute(xf, "numFmtId")));
        const auto found = custom.find(id);
        date_styles.push_back(found != custom.end() ? found->second : builtin_date_format(id));
    }
}

void Workbook::Impl::load_shared_strings(const std::string& part) {
    PartStream stream(*archive, part, limits);
    XmlPull xml([&](char* buffer, std::size_t size) { return stream.read(buffer, size); });
    // The buffer counts its ends in 32 bits.
    const std::size_t most_bytes = std::min<std::size_t>(limits.max_shared_string_bytes, UINT32_MAX);
    // The stated size only guides the reservation; the limits below are checked against the text
    // really read.
    shared_strings.reserve(stream.stated_size(), limits);
    // Builds the error without throwing it, so that both checks below can share it.
    const auto too_much = [&] {
        return XlsxError(fmt::format("XLSX-Datei abgelehnt: die Tabelle der gemeinsamen Zeichenketten ist zu groß (mehr als {} Texte oder {} MB)",
                                     limits.max_shared_strings, most_bytes / (1024 * 1024)));
    };
    std::string current;
    bool in_item = false;
    int text_depth = 0;      // inside <t>
    int phonetic_depth = 0;  // inside <rPh>: reading aids, not part of the text
    for (XmlPull::Event event; (event = xml.next()) != XmlPull::Event::eof;) {
        if (event == XmlPull::Event::start) {
            if (xml.name() == "si") {
                in_item = true;
                current.clear();
            } else if (xml.name() == "t") {
                ++text_depth;
            } else if (xml.name() == "rPh") {
                ++phonetic_depth;
            }
        } else if (event == XmlPull::Event::end) {
            if (xml.name() == "si" && in_item) {
                if (shared_strings.size() >= limits.max_shared_strings) throw too_much();
                // Added even when empty: cells name strings by position, and a left-out item would
                // shift the later ones.
                shared_strings.add(current);
                current.clear();
                in_item = false;
            } else if (xml.name() == "t") {
                // Held at zero or above, so an end tag without its start cannot hide later texts.
                text_depth = std::max(0, text_depth - 1);
            } else if (xml.name() == "rPh") {
                phonetic_depth = std::max(0, phonetic_depth - 1);
            }
        } else if (event == XmlPull::Event::text && in_item && text_depth > 0 && phonetic_depth == 0) {
            // Checked as it grows: one item of many texts must not pass the limit either.
            if (shared_strings.text_bytes() + current.size() + xml.text().size() > most_bytes) throw too_much();
            // An item may spread its text over several <t> elements; they join without a gap,
            // "Haupt" and "buch" to "Hauptbuch".
            current += xml.text();
        }
    }
}

namespace {

// What a cell's stored value means depends on the workbook: the shared strings, which cell
// formats show dates, and the date system.
struct CellContext {
    // Held by reference: the workbook that owns both tables must outlive the context.
    const SharedStrings& shared_strings;
    const std::vector<bool>& date_styles;
    bool date1904;
};

// The value of a cell from its type attribute, its style index and the text of its <v> (or
// inline string).
Cell cell_value(const std::string& type, const std::string& value, std::size_t style, const CellContext& book) {
    Cell cell;
    if (type == "s") {
        // An index that is unreadable, negative or past the table leaves the cell without a value.
        const auto index = read_double(value);
        if (index && *index >= 0 && static_cast<std::size_t>(*index) < book.shared_strings.size()) {
            cell = std::string(book.shared_strings[static_cast<std::size_t>(*index)]);
        }
    } else if (type == "inlineStr" || type == "str" || type == "e") {
        // Error cells keep their code as text, such as "#DIV/0!".
        cell = value;
    } else if (type == "b") {
        cell = value == "1" || value == "true";
    } else if (type == "d") {
        // A date that does not parse is kept as text rather than lost.
        if (auto stamp = parse_iso_datetime(value)) cell = *stamp;
        else cell = value;
    } else if (!value.empty()) {
        if (auto number = read_double(value)) {
            // A style index past the table counts as no date.
            const bool is_date = style < book.date_styles.size() && book.date_styles[style];
            // Outside this range a number keeps its plain value even under a date format. The
            // check also bounds the day count that serial_to_datetime casts to an integer.
            if (is_date && std::isfinite(*number) && *number >= 0 && *number < 2958466) {
                cell = serial_to_datetime(*number, book.date1904);
            } else {
                cell = *number;
            }
        } else {
            cell = value;
        }
    }
    return cell;
}

// The rows of one sheet, gathered from the events of its part and handed on one by one, the
// rows the sheet skips as empty ones. The row and cell buffers are kept from row to row.
class SheetRows {
public:
    using Deliver = std::function<bool(std::size_t, Row&)>;

    // Limits and callback are kept by reference and must outlive this object; the context is
    // copied, but its tables are not.
    SheetRows(CellContext book, const Limits& limits, const Deliver& deliver) : book_(book), limits_(limits), deliver_(deliver) {}

    // False once the sheet's data has ended or the receiver wants no more rows.
    bool take(XmlPull::Event event, const XmlPull& xml) {
        if (event == XmlPull::Event::start) {
            start_element(xml);
        } else if (event == XmlPull::Event::end) {
            return end_element(xml.name());
        } else if (event == XmlPull::Event::text) {
            add_text(xml.text());
        }
        return true;
    }

private:
    void start_element(const XmlPull& xml) {
        const std::string_view name = xml.name();
        if (name == "sheetData") {
            in_sheet_data_ = true;
        } else if (!in_sheet_data_) {
            return;
        } else if (name == "row") {
            start_row(xml.attribute("r"));
        } else if (name == "c") {
            start_cell(xml);
        } else if (name == "v") {
            // add_text takes text inside <v> or inside the <t> of an inline string. Other text,
            // such as the formula in <f>, sets no flag and is dropped.
            in_value_ = true;
        } else if (name == "is") {
            in_inline_ = true;
        } else if (name == "t" && in_inline_) {
            ++text_depth_;
        } else if (name == "rPh") {
            ++phonetic_depth_;
        }
    }

    bool end_element(std::string_view name) {
        if (name == "sheetData") {
            // Ends the reading here, so what follows the sheet data in the part is not looked at.
            return false;
        } else if (name == "v") {
            in_value_ = false;
        } else if (name == "t") {
            text_depth_ = std::max(0, text_depth_ - 1);
        } else if (name == "rPh") {
            phonetic_depth_ = std::max(0, phonetic_depth_ - 1);
        } else if (name == "is") {
            in_inline_ = false;
            // Marks the value as text whatever the type attribute says, so an inline "007" does
            // not turn into the number 7.
            type_ = "inlineStr";
        } else if (name == "c" && in_sheet_data_) {
            finish_cell();
        } else if (name == "row" && in_sheet_data_) {
            return finish_row();
        }
        return true;
    }

    // count_row_bytes is called here only when the sum passes the limit, so that call throws. Text
    // within the limit is counted once, by finish_cell, when the cell's value is known.
    void add_text(const std::string& text) {
        if (in_value_ || (in_inline_ && text_depth_ > 0 && phonetic_depth_ == 0)) {
            // The cell's own text counts before it grows, so no cell outgrows the row.
            if (row_bytes_ + value_.size() + text.size() > limits_.max_row_bytes) count_row_bytes(value_.size() + text.size());
            value_ += text;
        }
    }

    void start_row(std::string_view reference) {
        // The file counts rows from 1, the code from 0: "5" gives 4. A row without a number
        // follows the one before.
        row_index_ = reference.empty() ? next_row_ : number_in(reference) - (number_in(reference) > 0 ? 1 : 0);
        // A number that repeats or runs backwards is raised to the next free index, so delivered
        // indexes only rise.
        if (row_index_ < next_row_) row_index_ = next_row_;
        // Checked before finish_row fills the gap: otherwise one row with a huge number would set
        // off that many empty deliveries.
        if (row_index_ >= limits_.max_rows) throw XlsxError("XLSX-Datei abgelehnt: zu viele Zeilen");
        // The receiver may have moved the contents out; clear brings the row back to a known empty
        // state.
        row_.clear();
        row_bytes_ = 0;
        next_column_ = 0;
    }

    void start_cell(const XmlPull& xml) {
        const std::string_view reference = xml.attribute("r");
        column_ = reference.empty() ? next_column_ : column_index(reference);
        // A cell without a reference stands to the right of the one before it: after "C4", column
        // 2, comes column 3.
        next_column_ = column_ + 1;
        type_ = std::string(xml.attribute("t"));
        // Without a style attribute this is 0, the first cell format.
        style_ = number_in(xml.attribute("s"));
        value_.clear();
        in_inline_ = false;
    }

    void finish_cell() {
        Cell cell = cell_value(type_, value_, style_, book_);
        // Counts the text as resolved: a shared string is a short index in the sheet but has its
        // full length in the row.
        if (const auto* text = std::get_if<std::string>(&cell)) count_row_bytes(text->size());
        // A cell without a value takes no place in the row. An empty text does, until finish_row
        // trims it if it stands at the end.
        if (cell_empty(cell) && !std::holds_alternative<std::string>(cell)) return;
        // Must come before the resize, because a lone cell far to the right makes the row as wide
        // as its column.
        if (column_ >= limits_.max_columns) throw XlsxError("XLSX-Datei abgelehnt: zu viele Spalten");
        // Fills skipped columns with empty cells: column 3 in a new row makes four cells, of which
        // 0 to 2 are empty.
        if (row_.size() <= column_) row_.resize(column_ + 1);
        row_[column_] = std::move(cell);
    }

    // Hands on the rows the sheet left out before this one, then this one without its empty
    // cells at the end.
    bool finish_row() {
        // With next_row_ at 1 and row_index_ at 4, rows 1, 2 and 3 go out empty before row 4
        // follows below. A refusal by the receiver ends the sheet even inside such a gap.
        while (next_row_ < row_index_) {
            // Cleared each time, as the receiver gets it by mutable reference and may have filled
            // it.
            empty_.clear();
            if (!deliver_(next_row_++, empty_)) return false;
        }
        while (!row_.empty() && cell_empty(row_.back())) row_.pop_back();
        return deliver_(next_row_++, row_);
    }

    void count_row_bytes(std::size_t bytes) {
        row_bytes_ += bytes;
        if (row_bytes_ > limits_.max_row_bytes) {
            // The message counts from 1, as spreadsheets number their rows.
            throw XlsxError(fmt::format("XLSX-Datei abgelehnt: Zeile {} enthält mehr als {} KB Text", row_index_ + 1, limits_.max_row_bytes / 1024));
        }
    }

    const CellContext book_;
    const Limits& limits_;
    const Deliver& deliver_;
    Row row_;
    Row empty_;
    std::size_t next_row_ = 0;  // index the next delivered row must have
    std::size_t row_index_ = 0;
    std::size_t next_column_ = 0;
    bool in_sheet_data_ = false;

    // The cell being read.
    std::size_t column_ = 0;
    std::string type_;
    std::size_t style_ = 0;
    std::string value_;
    bool in_value_ = false;
    bool in_inline_ = false;
    int text_depth_ = 0;
    int phonetic_depth_ = 0;
    std::size_t row_bytes_ = 0;  // text of the row's cells so far
};

}  // namespace

Workbook::Workbook() : impl_(std::make_unique<Impl>()) {}
// Defaulted here, where Impl is complete, as unique_ptr needs that to destroy it. A moved-from
// workbook has no Impl left and may only be assigned to or destroyed.
Workbook::Workbook(Workbook&&) noexcept = default;
Workbook& Workbook::operator=(Workbook&&) noexcept = default;
Workbook::~Workbook() = default;

Workbook Workbook::open(const fs::path& file, Limits limits) {
    Workbook workbook;
    workbook.impl_->limits = limits;
    try {
        workbook.impl_->archive.emplace(zip::Archive::open(file, KIND));
    } catch (const zip::ArchiveError& e) {
        throw XlsxError(e.what());
    }
    // Needs both the archive and the limits set above. If it throws, the half-loaded workbook is
    // destroyed and the caller gets none.
    workbook.impl_->load_workbook();
    return workbook;
}

const std::vector<std::string>& Workbook::sheet_names() const { return impl_->sheet_names; }
std::size_t Workbook::active_sheet() const { return impl_->active; }

// Opens the part anew on each call, so a sheet can be read repeatedly, and holds one row at a
// time. `deliver` gets indexes from 0 without gaps, may move the row's contents out, and ends the
// reading by returning false.
void Workbook::for_each_row(std::size_t sheet, const std::function<bool(std::size_t, Row&)>& deliver) const {
    if (sheet >= impl_->sheet_parts.size()) throw XlsxError("Tabellenblatt nicht vorhanden");
    PartStream stream(*impl_->archive, impl_->sheet_parts[sheet], impl_->limits);
    XmlPull xml([&](char* buffer, std::size_t size) { return stream.read(buffer, size); });
    SheetRows rows({impl_->shared_strings, impl_->date_styles, impl_->date1904}, impl_->limits, deliver);
    for (XmlPull::Event event; (event = xml.next()) != XmlPull::Event::eof;) {
        if (!rows.take(event, xml)) return;
    }
}

std::vector<Row> Workbook::read_rows(std::size_t sheet, std::size_t max_rows) const {
    std::vector<Row> rows;
    // The callback adds a row before it compares, so a bound of 0 has to be caught here.
    if (max_rows == 0) return rows;
    for_each_row(sheet, [&](std::size_t, Row& cells) {
        // Rows the sheet skips arrive as empty ones, so rows[i] is the sheet's row i.
        rows.push_back(std::move(cells));
        return rows.size() < max_rows;
    });
    return rows;
}

}  // namespace zentavo::util::xlsx
