/*
 * Reads the text of one table cell as a date or an amount, either in a writing the user has fixed
 * or automatically. date_pattern_format turns a date pattern into the strptime form that
 * read_date_cell later finds in CellReading; amounts need just the decimal mark. Both readers
 * answer nullopt for a cell they can't read, so a caller can tell it from a real zero.
 */
#include "importing/cell_reading.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "importing/format_parsers.h"
#include "util/text.h"

namespace zentavo::importing {

namespace {

bool is_date_separator(char c) { return c == '.' || c == '/' || c == '-' || c == ' '; }

// The number in an amount cell without currency, spaces, sign and parentheses; `negative` says
// whether a sign or parentheses made it one.
std::string amount_core(std::string_view text, bool& negative) {
    std::string core = util::remove_all(util::remove_all(util::remove_all(util::strip(text), " "), "€"), "EUR");
    for (const char* noise : {"\u00A0", "\u202F", "\u2009", "\u00A4"}) core = util::remove_all(core, noise);
    negative = false;
    // Currency and spaces are gone by now, so "€ -5" shows its sign in front. "(12,50 €)" has
    // become "(12,50)" and ends as "12,50" with negative set; a ")" without an opening sign stays
    // and fails the character check.
    if (!core.empty() && (core.front() == '-' || core.front() == '(')) {
        negative = true;
        core.erase(0, 1);
    } else if (!core.empty() && core.front() == '+') {
        core.erase(0, 1);
    }
    if (negative && !core.empty() && core.back() == ')') core.pop_back();
    return core;
}

bool only_number_characters(std::string_view core) {
    const bool digit = std::any_of(core.begin(), core.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
    return digit && std::all_of(core.begin(), core.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0 || c == '.' || c == ',' || c == '\''; });
}

}  // namespace

std::optional<std::string> date_pattern_format(std::string_view pattern) {
    const std::string upper = util::to_upper(util::strip(pattern));
    std::string format;
    bool day = false;
    bool month = false;
    bool year = false;
    std::size_t i = 0;
    // Moves i on a match alone, so the alternatives of a condition are tried at the same place.
    const auto token = [&](std::string_view word) {
        if (upper.compare(i, word.size(), word) != 0) return false;
        i += word.size();
        return true;
    };
    while (i < upper.size()) {
        bool* seen = nullptr;
        const char* part = nullptr;
        // The four-letter year goes first; otherwise "JJJJ" would be taken as two "%y" and refused
        // as a repeated year.
        if (token("JJJJ") || token("YYYY")) {
            seen = &year, part = "%Y";
        } else if (token("JJ") || token("YY")) {
            seen = &year, part = "%y";
        } else if (token("TT") || token("DD")) {
            seen = &day, part = "%d";
        } else if (token("MM")) {
            seen = &month, part = "%m";
        } else if (is_date_separator(upper[i])) {
            format += upper[i++];
            continue;
        } else {
            return std::nullopt;
        }
        if (*seen) return std::nullopt;
        *seen = true;
        format += part;
    }
    if (!day || !month || !year) return std::nullopt;
    return format;
}

std::optional<util::Date> read_date_cell(std::string_view text, const CellReading& reading) {
    const std::string_view cell = util::strip_view(text);
    if (!reading.date_format.empty()) {
        // A chosen pattern is binding: falling back to automatic reading could swap day and month
        // in some rows unnoticed.
        if (const auto parsed = strptime_exact(cell, reading.date_format)) return parsed->date;
        return std::nullopt;
    }
    if (const auto date = read_date(cell)) return date;
    // Year first leaves no doubt which of the other two is the month.
    for (const std::string_view format : {"%Y/%m/%d", "%Y.%m.%d"}) {
        if (const auto parsed = strptime_exact(cell, format)) return parsed->date;
    }
    return std::nullopt;
}

std::optional<double> read_amount_cell(std::string_view text, const CellReading& reading) {
    bool negative = false;
    std::string core = amount_core(text, negative);
    if (!only_number_characters(core)) return std::nullopt;
    if (reading.decimal_mark == 0) {
        const double amount = read_amount(core);
        return negative ? -amount : amount;
    }
    // The mark decides the value: "1.234" is 1234 with ',' and 1.234 with '.'.
    const char thousands = reading.decimal_mark == ',' ? '.' : ',';
    core.erase(std::remove_if(core.begin(), core.end(), [&](char c) { return c == thousands || c == '\''; }), core.end());
    if (std::count(core.begin(), core.end(), reading.decimal_mark) > 1) return std::nullopt;
    std::replace(core.begin(), core.end(), reading.decimal_mark, '.');
    // At least one digit is left in core, so front() and back() are valid. A bare ",5" or "5," is
    // refused.
    if (core.front() == '.' || core.back() == '.') return std::nullopt;
    const double amount = std::strtod(core.c_str(), nullptr);
    return negative ? -amount : amount;
}

}  // namespace zentavo::importing
