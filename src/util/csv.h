#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/errors.h"

namespace zentavo::util {

// No table a bank or a person writes has a record (or a line) of this size; reading one costs
// several copies of it, so a longer one is refused.
inline constexpr std::size_t MAX_RECORD_BYTES = 1024 * 1024;

// The German message for a record or line beyond `limit` bytes.
std::string record_too_long_message(std::size_t limit);

// A record beyond the reader's limit.
class CsvRecordTooLong : public UserError {
public:
    explicit CsvRecordTooLong(std::size_t limit) : UserError(record_too_long_message(limit)) {}
};

// Reads delimited records the way spreadsheet programs write them: fields may be wrapped in
// double quotes, which protect separators and line breaks, and "" inside quotes is one quote.
// A quote inside an unquoted field is an ordinary character. Works on text already in memory,
// one record per call, so callers never hold a second copy of the table.
class CsvReader {
public:
    CsvReader(std::string_view text, char delimiter, std::size_t max_record_bytes = MAX_RECORD_BYTES);

    // The next record; false at the end. A blank line gives an empty record. Throws
    // CsvRecordTooLong for a record of more than `max_record_bytes` of text.
    bool next(std::vector<std::string>& fields);

    std::size_t position() const { return pos_; }

private:
    std::string_view text_;
    char delimiter_;
    std::size_t max_record_bytes_;
    std::size_t pos_ = 0;
};

// Whether a line of `text` (up to "\n" or "\r") is longer than `limit` bytes; a quick look
// before anything reads the text line by line.
bool has_line_longer_than(std::string_view text, std::size_t limit);

// Which of `candidates` separates the fields of `sample` (a few lines of a table), the way a
// dialect sniffer decides: first by the character that stands most often directly before or
// after a quoted field, else by the one that occurs the same non-zero number of times on nearly
// all lines (candidates earlier in the list win a tie). Nothing when neither rule decides.
std::optional<char> sniff_delimiter(std::string_view sample, std::string_view candidates);

// One field as spreadsheet programs read it back: in double quotes (inner quotes doubled) only
// when it holds the separator, a quote or a line break.
std::string csv_field(std::string_view text, char delimiter);

// Appends one record of `fields` joined by `delimiter`, ended by CR LF.
void append_csv_record(std::string& out, const std::vector<std::string>& fields, char delimiter);

// Splits at `delimiter` without any quoting rules.
std::vector<std::string> split_plain(std::string_view line, char delimiter);

// Splits text into lines at "\n", "\r\n" or "\r" (line ends removed).
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace zentavo::util
