#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// How pages write counts, dates and times for people: "1 Buchung", "19.12.2026 16:45".
namespace zentavo::util {

// The real minus sign (U+2212) that shown amounts carry.
inline constexpr std::string_view MINUS_SIGN = "\u2212";

// A whole number with thousands points: 100000 -> "100.000".
std::string grouped(std::int64_t count);

// The count with thousands points and the noun in its number: (1, "Buchung", "Buchungen")
// -> "1 Buchung", 1234 -> "1.234 Buchungen", 0 -> "0 Buchungen".
std::string count_text(std::int64_t count, std::string_view singular, std::string_view plural);

// A stored date or time stamp as people read it: "2026-12-19" -> "19.12.2026",
// "2026-12-19 16:45:11" (also with "T", a fraction or a zone) -> "19.12.2026 16:45". A text that
// is neither is shown as it is.
std::string german_date_time(std::string_view stored);

}  // namespace zentavo::util
