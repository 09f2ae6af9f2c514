/*
 * Writes whole numbers, counted nouns and stored time stamps in German form. A stored text is
 * tried as a date first and as a date with time second.
 */
#include "util/german.h"

#include <fmt/format.h>

#include "util/dates.h"
#include "util/text.h"

namespace zentavo::util {

std::string grouped(std::int64_t count) {
    const std::string digits = std::to_string(count < 0 ? -count : count);
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A point goes in where the digits still to come are a multiple of three: for 12345 at i =
        // 2, giving "12.345".
        if (i > 0 && (digits.size() - i) % 3 == 0) text += '.';
        text += digits[i];
    }
    return count < 0 ? std::string(MINUS_SIGN) + text : text;
}

std::string count_text(std::int64_t count, std::string_view singular, std::string_view plural) {
    return grouped(count) + " " + std::string(count == 1 ? singular : plural);
}

std::string german_date_time(std::string_view stored) {
    const std::string text = trim(stored);
    if (const auto date = parse_iso_date(text)) return format_german_date(*date);
    // Only a text with a time of day gets one: "20240315" reads as a date as well.
    if (text.size() > 10) {
        if (const auto moment = parse_iso_datetime(text)) {
            return fmt::format("{} {:02d}:{:02d}", format_german_date(moment->date), moment->hour, moment->minute);
        }
    }
    // The text as stored, with its outer blanks, not the trimmed copy.
    return std::string(stored);
}

}  // namespace zentavo::util
