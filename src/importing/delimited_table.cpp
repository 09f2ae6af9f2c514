/*
 * Turns delimited text into rows of cells that line up with a header. for_each_delimited_row does
 * the work: it takes the first non-empty record as the header, then sends every later record
 * through the blank check, the length check and the blanking of missing-value markers before
 * handing it to the caller's callback. read_delimited_table is the same pass with a callback that
 * keeps the rows.
 */
#include "importing/delimited_table.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

#include "importing/column_vocabulary.h"
#include "importing/csv_parser.h"
#include "util/csv.h"
#include "util/text.h"

namespace zentavo::importing {

namespace {

using vocabulary::is_amount_text;
using vocabulary::is_column_name;

// The match is exact, case included: "NULL" and "null" are listed, "Null" stays text. The longest
// entries have 8 characters, and is_missing_marker relies on that limit, so a longer marker needs
// the limit raised too.
const std::set<std::string, std::less<>> MISSING_MARKERS{"",     "#N/A", "#N/A N/A", "#NA",  "-1.#IND", "-1.#QNAN", "-NaN", "-nan",
                                                         "1.#IND", "1.#QNAN", "<NA>", "N/A", "NA",      "NULL",     "NaN",  "None",
                                                         "n/a",  "nan",  "null"};

// A second table further down the file (Postbank puts upcoming and booked payments in one
// file): a longer line that reads as a header by whole column names and holds no date and no
// amount starts it. A booking whose purpose names header words stays a booking.
bool starts_new_table(const std::vector<std::string>& record, std::size_t columns) {
    if (record.size() <= columns) return false;
    std::size_t names = 0;
    for (const std::string& field : record) {
        // A single field that reads as an amount or a date settles it as a booking, however many
        // header words the other fields hold.
        if (is_amount_text(field) || BankCSVParser::parse_date(Cell{field})) return false;
        if (is_column_name(field)) ++names;
    }
    return names >= 2;
}

}  // namespace

bool is_missing_marker(std::string_view text) { return text.size() <= 8 && MISSING_MARKERS.count(text) > 0; }

std::vector<std::string> unique_column_names(const std::vector<std::string>& raw) {
    std::vector<std::string> names;
    std::map<std::string, int> seen;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        std::string name = util::strip(raw[i]).empty() ? fmt::format("col_{}", i) : raw[i];
        // The first use of a name keeps it and later ones count from 1: "Betrag", "", "Betrag"
        // become "Betrag", "col_1", "Betrag.1".
        if (int& count = seen[name]; count++ > 0) name = fmt::format("{}.{}", name, count - 1);
        names.push_back(std::move(name));
    }
    return names;
}

// A record without fields counts as blank too.
bool blank_record(const std::vector<std::string>& record) {
    return std::all_of(record.begin(), record.end(), [](const std::string& field) { return util::strip(field).empty(); });
}

SkipDetail dropped_row(std::string grund, const std::vector<std::string>& fields) {
    constexpr std::size_t SHOWN = 80;
    std::string text;
    for (const std::string& field : fields) {
        // Stops once enough text is gathered, so a very wide row is not joined in full just to be
        // cut.
        if (text.size() > SHOWN) break;
        // The separator is left out while the text is still empty, so leading blank fields leave
        // no trace: "", "A", "B" gives "A; B".
        text += (text.empty() ? "" : "; ") + util::collapse_whitespace(field);
    }
    const std::string shown = util::first_chars(text, SHOWN);
    return SkipDetail{std::move(grund), shown.size() < text.size() ? shown + " …" : shown};
}

SkipDetail dropped_row(std::string grund, const std::vector<Cell>& cells) {
    std::vector<std::string> fields;
    for (const Cell& cell : cells) fields.push_back(util::xlsx::cell_text(cell));
    return dropped_row(std::move(grund), fields);
}

std::vector<std::string> for_each_delimited_row(std::string_view text, char delimiter, const std::function<void(std::vector<Cell>&)>& row,
                                                const std::function<void(const std::vector<std::string>&)>& new_table,
                                                const LongRowCheck& long_row, const DroppedRowSink& dropped) {
    util::CsvReader reader(text, delimiter);
    std::vector<std::string> record;
    while (reader.next(record)) {
        if (!record.empty() && !(record.size() == 1 && record[0].empty())) break;
    }
    const std::vector<std::string> first_columns = unique_column_names(record);
    // Kept apart from first_columns because a further table replaces these names, while the caller
    // gets the first header's names back.
    std::vector<std::string> columns = first_columns;
    std::vector<Cell> cells;
    while (reader.next(record)) {
        // A line of separators alone has several fields and is not caught here; it reaches the
        // callback as a row of empty cells.
        if (record.empty() || (record.size() == 1 && util::strip(record[0]).empty())) continue;
        if (record.size() > columns.size()) {
            if (new_table && starts_new_table(record, columns.size())) {
                columns = unique_column_names(record);
                new_table(columns);
                continue;
            }
            // Fields beyond the header that are all empty (a trailing separator) are no data.
            const bool extra_fields = !blank_record(std::vector<std::string>(record.begin() + static_cast<std::ptrdiff_t>(columns.size()), record.end()));
            if (extra_fields) {
                bool kept = false;
                if (long_row) {
                    cells.assign(columns.size(), Cell{});
                    for (std::size_t i = 0; i < columns.size(); ++i) {
                        // Copied, not moved: the long-row check and the report of a dropped line
                        // still need the whole record.
                        if (!is_missing_marker(record[i])) cells[i] = record[i];
                    }
                    kept = long_row(cells, record);
                    if (kept) row(cells);
                }
                if (!kept && dropped) dropped(dropped_row("zeile-zu-lang", record));
                continue;
            }
            // Cuts the blank extra fields, so the loop below cannot write past the end of cells.
            record.resize(columns.size());
        }
        // Refilled for each record, because the callback may have moved the cells away and a short
        // record must not show values of the row before. With 5 columns and 3 fields the last two
        // cells stay empty.
        cells.assign(columns.size(), Cell{});
        for (std::size_t i = 0; i < record.size(); ++i) {
            if (!is_missing_marker(record[i])) cells[i] = std::move(record[i]);
        }
        row(cells);
    }
    return first_columns;
}

BankTable read_delimited_table(std::string_view text, char delimiter) {
    BankTable table;
    table.columns = for_each_delimited_row(text, delimiter, [&](std::vector<Cell>& cells) { table.rows.push_back(std::move(cells)); });
    return table;
}

}  // namespace zentavo::importing
