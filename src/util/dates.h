#pragma once

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace zentavo::util {

using Date = std::chrono::year_month_day;

struct DateTime {
    Date date;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int microsecond = 0;

    bool operator==(const DateTime&) const = default;
};

// Exactly "YYYY-MM-DD" naming a real calendar day.
std::optional<Date> parse_iso_date(std::string_view text);

// "YYYY-MM-DD HH:MM:SS" with an optional fraction of up to six digits.
std::optional<DateTime> parse_timestamp(std::string_view text);

// ISO date or date and time in the forms people and programs write: "2024-03-15", "20240315",
// "2024-03-15 10:20", "2024-03-15T10:20:30.5", with an optional zone suffix ("Z", "+01:00")
// that is accepted and ignored.
std::optional<DateTime> parse_iso_datetime(std::string_view text);

// Reads `text` with a strptime format of the directives %Y %y %m %d %H %M %S %f; the whole
// text must match and the date must exist.
std::optional<DateTime> strptime_exact(std::string_view text, std::string_view format);

std::string format_date(const Date& date);                     // 2024-03-15
std::string format_german_date(const Date& date);              // 15.03.2024
std::string format_timestamp(const DateTime& value);           // 2024-03-15 10:20:30[.ffffff]
std::tm to_tm(const DateTime& value);                          // with weekday and day of year

// strftime with C conversion codes plus %f (microseconds, six digits).
std::string strftime_text(const DateTime& value, std::string_view format);

// A moment formatted with strftime codes, in local time or in UTC.
std::string format_local(std::chrono::system_clock::time_point when, const char* format);
std::string format_utc(std::chrono::system_clock::time_point when, const char* format);

DateTime local_now();
std::string now_local_text();  // "%Y-%m-%d %H:%M:%S"

}  // namespace zentavo::util
