/*
 * Turns amounts into German text with two decimals. Optional numbers and readable texts end in the
 * formatter for doubles, so rounding, grouping and sign are settled in one place.
 */
#include "util/money.h"

#include "util/german.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>

namespace zentavo::util {

std::string fmt_eur(double value) {
    if (!std::isfinite(value)) return "0,00";
    const std::string plain = fmt::format("{:.2f}", value);  // correctly rounded, "." decimal point
    // What rounds to zero has no sign: "−0,00" would read as a debt.
    const bool negative = plain.front() == '-' && plain.find_first_not_of("-0.") != std::string::npos;
    // Grouping works on the rounded text, so a carry is seen: 999.999 becomes "1000.00" and then
    // "1.000,00".
    const std::string digits = plain.substr(plain.front() == '-' ? 1 : 0);
    const std::size_t point = digits.find('.');
    const std::string whole = digits.substr(0, point);
    std::string grouped;
    for (std::size_t i = 0; i < whole.size(); ++i) {
        if (i > 0 && (whole.size() - i) % 3 == 0) grouped += '.';
        grouped += whole[i];
    }
    return (negative ? std::string(MINUS_SIGN) : std::string()) + grouped + "," + digits.substr(point + 1);
}

std::string fmt_eur(std::optional<double> value) { return fmt_eur(value.value_or(0.0)); }

std::string fmt_eur_text(std::string_view text) {
    // strtod needs a terminated string, which a view does not promise.
    const std::string copy(text);
    const auto first = copy.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return fmt_eur(0.0);
    const char* begin = copy.c_str() + first;
    char* end = nullptr;
    const double value = std::strtod(begin, &end);
    if (end == begin) return "0,00";
    while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n') ++end;
    // Anything but blanks behind the number makes the text unreadable: "12.5 EUR" gives "0,00",
    // not "12,50".
    if (*end != '\0') return "0,00";
    return fmt_eur(value);
}

}  // namespace zentavo::util
