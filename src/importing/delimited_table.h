#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "importing/parsed_transaction.h"
#include "util/xlsx.h"

// Tables of delimited text (CSV) below their header line, as the generic reader takes them.
namespace zentavo::importing {

using Cell = util::xlsx::Cell;

// The table below the header: column names and rows of cells aligned to them.
struct BankTable {
    std::vector<std::string> columns;
    std::vector<std::vector<Cell>> rows;
};

// Reads the table of a delimited text from its header line on: quoted fields, blank lines
// skipped, longer lines dropped unless their extra fields are empty, shorter ones padded,
// missing-value markers as empty cells.
BankTable read_delimited_table(std::string_view text, char delimiter);
// What becomes of a line longer than the header whose extra fields hold something: true keeps
// its first fields (`first_fields`, aligned to the columns) as a row. `record` is the whole line.
using LongRowCheck = std::function<bool(const std::vector<Cell>& first_fields, const std::vector<std::string>& record)>;
// A row a reader leaves out, with its reason (a code of the import report): every row that is
// not blank and not read is handed to one, so that the report counts it.
using DroppedRowSink = std::function<void(SkipDetail)>;
// The detail of a row left out: its reason and the beginning of its fields.
SkipDetail dropped_row(std::string grund, const std::vector<std::string>& fields);
SkipDetail dropped_row(std::string grund, const std::vector<Cell>& cells);

// The same, streaming: returns the first header's column names and hands over each row. With
// `new_table`, a longer line that reads as a header starts a further table: `new_table`
// receives its column names and the rows after it are aligned to them. With `long_row`, that
// check decides on the other longer lines; the lines it refuses (all of them without it) go to
// `dropped`, as do the other rows left out.
std::vector<std::string> for_each_delimited_row(std::string_view text, char delimiter, const std::function<void(std::vector<Cell>&)>& row,
                                                const std::function<void(const std::vector<std::string>&)>& new_table = {},
                                                const LongRowCheck& long_row = {}, const DroppedRowSink& dropped = {});
// "", "NULL", "#N/A", "nan" and the other texts spreadsheet programs write for no value.
bool is_missing_marker(std::string_view text);

// Column names as a table reader gives them: empty names numbered as in workbooks ("col_3", a
// name no candidate can match: an empty header cell is never the payee or the purpose),
// repeated names suffixed.
std::vector<std::string> unique_column_names(const std::vector<std::string>& raw);
// A record whose fields are all blank.
bool blank_record(const std::vector<std::string>& record);

}  // namespace zentavo::importing
