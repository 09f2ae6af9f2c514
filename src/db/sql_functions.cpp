/*
 * Gives SQLite a set of MySQL-style date functions, so that SQL text using YEAR or DATE_FORMAT
 * runs on it. register_sql_functions binds the callbacks to a connection; the ones that take a
 * date fetch it through date_argument, which relies on read_date_argument, and hand back a number
 * or a text. Null in gives null out, while an unreadable date travels as a DateReadError to the
 * callback's catch block and becomes an SQL error.
 */
#include "util/text.h"
#include "db/sql_functions.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include <cctype>

namespace zentavo::db {

namespace {

// Carries the message from date_argument up to the callback and is caught there, because a C++
// exception must not unwind through SQLite's C frames.
struct DateReadError {
    std::string message;
};

// Strict "%Y-%m-%d" as strptime reads it: four-digit year, one- or two-digit month and day.
std::optional<util::DateTime> read_ymd_prefix(std::string_view text) {
    const auto first_dash = text.find('-');
    // A dash at index 4 fixes the year at four characters, which is why the length check below
    // covers only month and day.
    if (first_dash != 4) return std::nullopt;
    const auto second_dash = text.find('-', 5);
    if (second_dash == std::string_view::npos) return std::nullopt;
    const std::string_view parts[] = {text.substr(0, 4), text.substr(5, second_dash - 5), text.substr(second_dash + 1)};
    int numbers[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        const std::string_view part = parts[i];
        if (part.empty() || (i > 0 && part.size() > 2)) return std::nullopt;
        for (char c : part) {
            if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
            numbers[i] = numbers[i] * 10 + (c - '0');
        }
    }
    const util::Date date{std::chrono::year{numbers[0]}, std::chrono::month{static_cast<unsigned>(numbers[1])},
                          std::chrono::day{static_cast<unsigned>(numbers[2])}};
    // Digits alone may name no real day: 2024-02-30 passes the loop and is refused here.
    if (!date.ok()) return std::nullopt;
    return util::DateTime{date};
}

// Null when the argument is null; throws text for the SQLite error when it cannot be read.
std::optional<util::DateTime> date_argument(sqlite3_value* value) {
    if (sqlite3_value_type(value) == SQLITE_NULL) return std::nullopt;
    const auto* raw = reinterpret_cast<const char*>(sqlite3_value_text(value));
    // The byte count is asked for after the text, since sqlite3_value_text may convert the value
    // and change its length.
    const std::string_view text(raw != nullptr ? raw : "", static_cast<std::size_t>(sqlite3_value_bytes(value)));
    if (auto parsed = read_date_argument(text)) return parsed;
    throw DateReadError{fmt::format("Ungültiges Datum: '{}'", text)};
}

template <class Extract>
void date_part(sqlite3_context* context, sqlite3_value* argument, Extract extract) {
    try {
        const auto value = date_argument(argument);
        if (!value) {
            sqlite3_result_null(context);
            return;
        }
        sqlite3_result_int64(context, extract(*value));
    } catch (const DateReadError& failure) {
        sqlite3_result_error(context, failure.message.c_str(), static_cast<int>(failure.message.size()));
    }
}

void year_function(sqlite3_context* context, int, sqlite3_value** argv) {
    date_part(context, argv[0], [](const util::DateTime& v) { return static_cast<int>(v.date.year()); });
}

void month_function(sqlite3_context* context, int, sqlite3_value** argv) {
    date_part(context, argv[0], [](const util::DateTime& v) { return static_cast<unsigned>(v.date.month()); });
}

void day_function(sqlite3_context* context, int, sqlite3_value** argv) {
    date_part(context, argv[0], [](const util::DateTime& v) { return static_cast<unsigned>(v.date.day()); });
}

void date_format_function(sqlite3_context* context, int, sqlite3_value** argv) {
    try {
        const auto value = date_argument(argv[0]);
        // The date has been read by now, so an unreadable date is an error even when the format is
        // null.
        if (!value || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
            sqlite3_result_null(context);
            return;
        }
        const auto* format = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
        const std::string result = mysql_date_format(*value, format != nullptr ? format : "");
        // SQLITE_TRANSIENT makes SQLite copy the bytes, as result is destroyed on return.
        sqlite3_result_text(context, result.data(), static_cast<int>(result.size()), SQLITE_TRANSIENT);
    } catch (const DateReadError& failure) {
        sqlite3_result_error(context, failure.message.c_str(), static_cast<int>(failure.message.size()));
    }
}

void now_function(sqlite3_context* context, int, sqlite3_value**) {
    const std::string now = util::now_local_text();
    sqlite3_result_text(context, now.data(), static_cast<int>(now.size()), SQLITE_TRANSIENT);
}

}  // namespace

std::optional<util::DateTime> read_date_argument(std::string_view text) {
    if (auto parsed = util::parse_iso_datetime(text)) return parsed;
    // "2024-03-05 foo" loses its tail here and reads as 2024-03-05; a text under ten characters
    // has only the ISO reading.
    if (text.size() >= 10) return read_ymd_prefix(text.substr(0, 10));
    return std::nullopt;
}

std::string mysql_date_format(const util::DateTime& value, std::string_view format) {
    // "%H:%i:%s" becomes "%H:%M:%S", the spelling strftime knows for minutes and seconds.
    const std::string translated = util::replace_all(util::replace_all(std::string(format), "%i", "%M"), "%s", "%S");
    return util::strftime_text(value, translated);
}

void register_sql_functions(sqlite3* handle) {
    constexpr int deterministic = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    // SQLite enforces the argument count given here, so the callbacks index argv without checking
    // its size.
    sqlite3_create_function_v2(handle, "YEAR", 1, deterministic, nullptr, year_function, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(handle, "MONTH", 1, deterministic, nullptr, month_function, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(handle, "DAY", 1, deterministic, nullptr, day_function, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(handle, "DATE_FORMAT", 2, deterministic, nullptr, date_format_function, nullptr, nullptr, nullptr);
    // NOW goes without the deterministic flag because its result changes between calls, and SQLite
    // may reuse the result of a deterministic function.
    sqlite3_create_function_v2(handle, "NOW", 0, SQLITE_UTF8, nullptr, now_function, nullptr, nullptr, nullptr);
}

}  // namespace zentavo::db
