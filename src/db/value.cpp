/*
 * Reads a stored SQL value as the type the caller asks for, leaving the stored one unchanged. The
 * numeric and text readers dispatch over the variant with std::visit and answer null with the
 * caller's fallback. The date readers look only for the two date alternatives and throw for the
 * rest, null included. Text becomes a number through parse_real, which as_int tries only after a
 * plain integer reading.
 */
#include "db/value.h"


#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <stdexcept>

#include "util/text.h"

namespace zentavo::db {

namespace {
// Merges several lambdas into one visitor. A lambda naming the exact type wins over a `const
// auto&` one, so that catch-all takes just the alternatives not listed.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

double parse_real(std::string_view text) {
    const std::string clean = util::trim(text);
    double result = 0;
    const auto [end, ec] = std::from_chars(clean.data(), clean.data() + clean.size(), result);
    // The number must fill the whole trimmed text: " 12.5 " reads as 12.5, while "12 EUR", "12,5"
    // and an empty text throw.
    if (clean.empty() || ec != std::errc() || end != clean.data() + clean.size()) {
        throw std::invalid_argument(fmt::format("Keine Zahl: '{}'", text));
    }
    return result;
}
}  // namespace

std::int64_t Value::as_int(std::int64_t if_null) const {
    return std::visit(Overloaded{
                          [&](std::monostate) { return if_null; },
                          [](std::int64_t v) { return v; },
                          [](double v) { return static_cast<std::int64_t>(v); },
                          [](const std::string& v) -> std::int64_t {
                              const std::string clean = util::trim(v);
                              std::int64_t result = 0;
                              const auto [end, ec] = std::from_chars(clean.data(), clean.data() + clean.size(), result);
                              // The integer reading comes first because a double cannot hold every
                              // integer above 2^53. "12.7" stops at the point, fails this test and
                              // goes through parse_real, which gives 12.7 and, cut towards zero,
                              // 12.
                              if (!clean.empty() && ec == std::errc() && end == clean.data() + clean.size()) return result;
                              return static_cast<std::int64_t>(parse_real(v));
                          },
                          [](const auto&) -> std::int64_t { throw std::invalid_argument("Wert ist keine Zahl"); },
                      },
                      storage_);
}

double Value::as_double(double if_null) const {
    return std::visit(Overloaded{
                          [&](std::monostate) { return if_null; },
                          [](std::int64_t v) { return static_cast<double>(v); },
                          [](double v) { return v; },
                          [](const std::string& v) { return parse_real(v); },
                          [](const auto&) -> double { throw std::invalid_argument("Wert ist keine Zahl"); },
                      },
                      storage_);
}

std::string Value::as_text(std::string_view if_null) const {
    // Every alternative is listed without a catch-all, so a type added to Storage fails to compile
    // until its text form is given here.
    return std::visit(Overloaded{
                          [&](std::monostate) { return std::string(if_null); },
                          [](std::int64_t v) { return std::to_string(v); },
                          [](double v) { return fmt::format("{}", v); },
                          [](const std::string& v) { return v; },
                          [](const Blob& v) { return std::string(v.bytes.begin(), v.bytes.end()); },
                          [](const Date& v) { return util::format_date(v); },
                          [](const DateTime& v) { return util::format_timestamp(v); },
                      },
                      storage_);
}

std::optional<std::string> Value::text_or_null() const {
    // Keeps null apart from an empty text, which as_text alone would both return as "".
    if (is_null()) return std::nullopt;
    return as_text();
}

// A text is not parsed, even if it looks like a date: it throws.
Date Value::as_date() const {
    if (const auto* date = std::get_if<Date>(&storage_)) return *date;
    if (const auto* stamp = std::get_if<DateTime>(&storage_)) return stamp->date;
    throw std::invalid_argument("Wert ist kein Datum");
}

DateTime Value::as_datetime() const {
    if (const auto* stamp = std::get_if<DateTime>(&storage_)) return *stamp;
    if (const auto* date = std::get_if<Date>(&storage_)) return DateTime{*date};
    throw std::invalid_argument("Wert ist kein Zeitpunkt");
}

}  // namespace zentavo::db
