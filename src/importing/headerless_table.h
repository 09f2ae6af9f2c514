#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Tables without a header line, whose columns are told from their content.
namespace zentavo::importing {

// Where the columns of a table without header line stand, told from their content.
struct HeaderlessColumns {
    std::size_t date = 0;
    std::vector<std::size_t> amounts;  // one of signed amounts, or debit and credit
    std::vector<std::size_t> texts;
    std::optional<std::size_t> other_iban;
    std::optional<std::size_t> own_iban;  // the same IBAN in every row
};

enum class HeaderlessTable { none, doubtful, readable };

// The non-blank records of a text, all as wide as the widest.
std::vector<std::vector<std::string>> padded_records(std::string_view text, char separator);
// Reads the columns only where the content leaves no doubt: a column of dates in every row, one
// column of amounts in every row or two of which each row fills one, and text.
std::pair<HeaderlessTable, HeaderlessColumns> headerless_columns(const std::vector<std::vector<std::string>>& records);

}  // namespace zentavo::importing
