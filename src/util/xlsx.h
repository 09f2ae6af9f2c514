#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "util/dates.h"
#include "util/errors.h"

// A reader of XLSX workbooks: stored cell values (never formulas) as text, numbers, booleans
// and date-times (numbers whose format is a date format). Sheets are streamed row by row.
namespace zentavo::util::xlsx {

using Cell = std::variant<std::monostate, std::string, double, bool, DateTime>;
using Row = std::vector<Cell>;

// A file that is not a usable workbook, or one that exceeds the reader's limits; the text says
// why, in words the user can act on.
class XlsxError : public UserError {
public:
    using UserError::UserError;
};

// Limits that keep hostile files from exhausting memory.
struct Limits {
    std::size_t max_entry_bytes = 4ull * 1024 * 1024 * 1024;   // uncompressed size of a streamed part (sheets, strings)
    std::size_t max_document_bytes = 64ull * 1024 * 1024;      // parts read whole (workbook, styles, relationships)
    std::size_t max_compression_ratio = 200;                   // uncompressed / compressed, for larger parts
    // The shared strings stay in memory while the book is read: their count and their text
    // together (4 bytes a string beside its text) stay far below what a backend may take.
    std::size_t max_shared_strings = 2'000'000;
    std::size_t max_shared_string_bytes = 64ull * 1024 * 1024;
    std::size_t max_columns = 16384;
    std::size_t max_rows = 1'048'576;
    // Text of one row, its shared strings counted at each cell that shows them.
    std::size_t max_row_bytes = 1024 * 1024;
};

class Workbook {
public:
    static Workbook open(const std::filesystem::path& file, Limits limits = {});

    Workbook(Workbook&&) noexcept;
    Workbook& operator=(Workbook&&) noexcept;
    ~Workbook();

    const std::vector<std::string>& sheet_names() const;
    std::size_t active_sheet() const;

    // Calls `row` for every row from the first up to the last non-empty one, in order; rows the
    // file leaves out come as empty rows. Trailing empty cells are not included. Returning
    // false from the callback stops the reading.
    void for_each_row(std::size_t sheet, const std::function<bool(std::size_t index, Row& cells)>& row) const;

    // Up to `max_rows` rows of a sheet.
    std::vector<Row> read_rows(std::size_t sheet, std::size_t max_rows = static_cast<std::size_t>(-1)) const;

private:
    Workbook();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Text of a cell as a spreadsheet shows stored values: numbers in shortest form (integers
// without ".0"), booleans as TRUE/FALSE, date-times as "YYYY-MM-DD HH:MM:SS".
std::string cell_text(const Cell& cell);
bool cell_empty(const Cell& cell);

// Excel serial day number (1900 or 1904 system) as date-time.
DateTime serial_to_datetime(double serial, bool date1904);

// Whether a number format code shows a date or time.
bool is_date_format(std::string_view code);

}  // namespace zentavo::util::xlsx
