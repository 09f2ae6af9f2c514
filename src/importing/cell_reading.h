#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "util/dates.h"

// How the wizard reads the date and amount cells of a table whose writing the user names: a
// date pattern in German letters (TT.MM.JJJJ) and the decimal mark. Left automatic, a cell is
// read as the bank readers read it, plus the year-first dates no bank reader needs.
namespace zentavo::importing {

// The patterns the wizard offers for choice; any other pattern of the same letters works too.
inline constexpr std::array<std::string_view, 8> DATE_PATTERNS{
    "TT.MM.JJJJ", "TT.MM.JJ", "JJJJ-MM-TT", "JJJJ/MM/TT", "TT/MM/JJJJ", "MM/TT/JJJJ", "TT-MM-JJJJ", "JJJJ.MM.TT",
};

// The reading of a date pattern: TT or DD the day, MM the month, JJJJ/YYYY or JJ/YY the year, in
// either letter case, between them ".", "/", "-" or a space. Nullopt for a pattern without each
// of day, month and year exactly once, or with anything else in it.
std::optional<std::string> date_pattern_format(std::string_view pattern);

struct CellReading {
    std::string date_format;  // strptime form of the chosen pattern; empty: automatic
    char decimal_mark = 0;    // ',' or '.'; 0: automatic
};

std::optional<util::Date> read_date_cell(std::string_view text, const CellReading& reading);
// Nullopt for a cell that is no amount ("n. v.", "12,5x", text); thousands separators, a sign
// or parentheses, spaces and the currency are allowed around the number.
std::optional<double> read_amount_cell(std::string_view text, const CellReading& reading);

}  // namespace zentavo::importing
