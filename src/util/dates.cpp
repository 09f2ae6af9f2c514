/*
 * Converts between text and calendar dates or times and reads the clock. The ISO and timestamp
 * parsers pass one position through small take_ helpers, each of which consumes a piece of the
 * text; a result is given only when the text is used up and the date and time are in range.
 * Formatting is done by hand for plain dates and through strftime for free formats, with to_tm
 * supplying the fields it needs. Zone suffixes are read past and never change the time.
 */
#include "util/dates.h"

#include <fmt/format.h>

#include <cctype>
#include <vector>

namespace zentavo::util {

namespace {

using namespace std::chrono;

// Reads exactly `count` digits at `pos`, advancing it.
std::optional<int> take_digits(std::string_view text, std::size_t& pos, std::size_t count) {
    if (pos + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // The cast to unsigned char is needed because isdigit is undefined for negative values,
        // which bytes of UTF-8 text can be.
        const char c = text[pos + i];
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
        value = value * 10 + (c - '0');
    }
    // The position moves only on success, so a caller may try for digits and go on with something
    // else from the same place.
    pos += count;
    return value;
}

bool take_char(std::string_view text, std::size_t& pos, char expected) {
    if (pos < text.size() && text[pos] == expected) {
        ++pos;
        return true;
    }
    return false;
}

std::optional<Date> make_date(int y, int m, int d) {
    const Date date{year{y}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(d)}};
    // Refuses days the calendar does not have, such as 2023-02-29 or a month 0.
    if (!date.ok()) return std::nullopt;
    return date;
}

bool valid_time(const DateTime& v) {
    // Hour 24 and second 60 (a leap second) are refused.
    return v.hour >= 0 && v.hour < 24 && v.minute >= 0 && v.minute < 60 && v.second >= 0 && v.second < 60;
}

// Fraction digits after the point: 1 to 6 digits (more are cut), scaled to microseconds.
bool take_fraction(std::string_view text, std::size_t& pos, int& microsecond) {
    std::size_t digits = 0;
    int value = 0;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
        // Digits past the sixth are consumed but dropped without rounding, which also keeps the
        // value within an int: "1234567" gives 123456.
        if (digits < 6) value = value * 10 + (text[pos] - '0');
        ++digits;
        ++pos;
    }
    if (digits == 0) return false;
    // Fills up to six places, so "5" means 500000 microseconds and "05" means 50000.
    for (std::size_t i = digits; i < 6; ++i) value *= 10;
    microsecond = value;
    return true;
}

std::optional<Date> take_iso_date(std::string_view text, std::size_t& pos) {
    auto y = take_digits(text, pos, 4);
    if (!y) return std::nullopt;
    // The first hyphen decides the form: with it the second one is required, without it none may
    // follow. "2024-03-15" and "20240315" pass, "2024-0315" and "202403-15" do not.
    const bool extended = take_char(text, pos, '-');
    auto m = take_digits(text, pos, 2);
    if (!m || (extended && !take_char(text, pos, '-'))) return std::nullopt;
    auto d = take_digits(text, pos, 2);
    if (!d) return std::nullopt;
    return make_date(*y, *m, *d);
}

// Takes "Z" or a signed offset such as "+01", "+0100", "+01:00" or "+01:00:30.5". Only the shape
// is checked, as the offset is not used.
bool take_zone(std::string_view text, std::size_t& pos) {
    if (take_char(text, pos, 'Z')) return true;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        ++pos;
        if (!take_digits(text, pos, 2)) return false;
        if (pos == text.size()) return true;
        take_char(text, pos, ':');
        if (!take_digits(text, pos, 2)) return false;
        if (take_char(text, pos, ':') && !take_digits(text, pos, 2)) return false;
        if (take_char(text, pos, '.')) {
            int ignored = 0;
            if (!take_fraction(text, pos, ignored)) return false;
        }
        return true;
    }
    return false;
}

}  // namespace

std::optional<Date> parse_iso_date(std::string_view text) {
    // The length is tested first so that positions 4 and 7 exist. With ten characters and both
    // hyphens in place, take_iso_date consumes the whole text, so the position needs no check
    // afterwards.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    std::size_t pos = 0;
    return take_iso_date(text, pos);
}

std::optional<DateTime> parse_timestamp(std::string_view text) {
    // 19 is the length without a fraction; the check also makes position 10 and the date part
    // available.
    if (text.size() < 19 || text[10] != ' ') return std::nullopt;
    DateTime result;
    auto date = parse_iso_date(text.substr(0, 10));
    if (!date) return std::nullopt;
    result.date = *date;
    std::size_t pos = 11;
    auto h = take_digits(text, pos, 2);
    if (!h || !take_char(text, pos, ':')) return std::nullopt;
    auto mi = take_digits(text, pos, 2);
    if (!mi || !take_char(text, pos, ':')) return std::nullopt;
    auto s = take_digits(text, pos, 2);
    if (!s) return std::nullopt;
    result.hour = *h;
    result.minute = *mi;
    result.second = *s;
    if (take_char(text, pos, '.')) {
        // take_fraction would cut a longer fraction, so anything over six characters is refused
        // here first. A point with no digit after it is refused too.
        if (text.size() - pos > 6 || !take_fraction(text, pos, result.microsecond)) return std::nullopt;
    }
    if (pos != text.size() || !valid_time(result)) return std::nullopt;
    return result;
}

std::optional<DateTime> parse_iso_datetime(std::string_view text) {
    std::size_t pos = 0;
    DateTime result;
    auto date = take_iso_date(text, pos);
    if (!date) return std::nullopt;
    result.date = *date;
    // A date alone stands for midnight.
    if (pos == text.size()) return result;
    if (text[pos] != 'T' && text[pos] != 't' && text[pos] != ' ') return std::nullopt;
    ++pos;
    auto h = take_digits(text, pos, 2);
    if (!h) return std::nullopt;
    result.hour = *h;
    const bool extended = take_char(text, pos, ':');
    // Minutes may be missing, as in "2024-03-15T10Z": take_digits then leaves the position at the
    // zone. After "10:" they are required, which the else branch enforces.
    if (auto mi = take_digits(text, pos, 2)) {
        result.minute = *mi;
        // With colons, seconds follow only after a second colon; without them, a further digit
        // announces seconds, as in "102030".
        if (extended ? take_char(text, pos, ':') : pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
            auto s = take_digits(text, pos, 2);
            if (!s) return std::nullopt;
            result.second = *s;
            if ((take_char(text, pos, '.') || take_char(text, pos, ',')) && !take_fraction(text, pos, result.microsecond)) {
                return std::nullopt;
            }
        }
    } else if (extended) {
        return std::nullopt;
    }
    // Whatever is left must be a zone. "2024-03-15T10:20:30.5+01:00" gives 10:20:30 with 500000
    // microseconds, and the offset is dropped.
    if (pos < text.size() && !take_zone(text, pos)) return std::nullopt;
    if (pos != text.size() || !valid_time(result)) return std::nullopt;
    return result;
}

std::string format_date(const Date& date) {
    const int year = static_cast<int>(date.year());
    const auto month = static_cast<unsigned>(date.month());
    const auto day = static_cast<unsigned>(date.day());
    // The digit arithmetic below has room for four year digits and two each for month and day;
    // other values take the general path.
    if (year < 0 || year > 9999 || month > 99 || day > 99) return fmt::format("{:04d}-{:02d}-{:02d}", year, month, day);
    // Every import formats each date several times: written out by hand, not through fmt.
    std::string text = "0000-00-00";
    // For 2024 the four steps give 2, 0, 2 and 4.
    text[0] = static_cast<char>('0' + year / 1000);
    text[1] = static_cast<char>('0' + year / 100 % 10);
    text[2] = static_cast<char>('0' + year / 10 % 10);
    text[3] = static_cast<char>('0' + year % 10);
    text[5] = static_cast<char>('0' + month / 10);
    text[6] = static_cast<char>('0' + month % 10);
    text[8] = static_cast<char>('0' + day / 10);
    text[9] = static_cast<char>('0' + day % 10);
    return text;
}

std::string format_german_date(const Date& date) {
    return fmt::format("{:02}.{:02}.{:04}", static_cast<unsigned>(date.day()), static_cast<unsigned>(date.month()), static_cast<int>(date.year()));
}

std::string format_timestamp(const DateTime& value) {
    std::string text = fmt::format("{} {:02d}:{:02d}:{:02d}", format_date(value.date), value.hour, value.minute, value.second);
    // A zero fraction is left out; otherwise all six digits are written, so 500 microseconds
    // become ".000500".
    if (value.microsecond != 0) text += fmt::format(".{:06d}", value.microsecond);
    return text;
}

// The date must exist, since weekday and day of year are computed from it. std::tm counts years
// from 1900, and months and days of the year from 0: 2024-03-15 gives year 124, month 2, weekday 5
// (Friday, with Sunday as 0) and day of year 74.
std::tm to_tm(const DateTime& value) {
    const sys_days days{value.date};
    const year_month_day first_of_year{value.date.year(), January, day{1}};
    std::tm result{};
    result.tm_year = static_cast<int>(value.date.year()) - 1900;
    result.tm_mon = static_cast<int>(static_cast<unsigned>(value.date.month())) - 1;
    result.tm_mday = static_cast<int>(static_cast<unsigned>(value.date.day()));
    result.tm_hour = value.hour;
    result.tm_min = value.minute;
    result.tm_sec = value.second;
    result.tm_wday = static_cast<int>(weekday{days}.c_encoding());
    result.tm_yday = static_cast<int>((days - sys_days{first_of_year}).count());
    // A negative value tells the C library that it is not known whether daylight saving time
    // applies.
    result.tm_isdst = -1;
    return result;
}

std::string strftime_text(const DateTime& value, std::string_view format) {
    // %f is not a C code; expand it first so strftime sees only codes it knows.
    std::string expanded;
    expanded.reserve(format.size());
    for (std::size_t i = 0; i < format.size(); ++i) {
        // A percent sign and its follower are handled as a pair, so in "%%f" the first pair is
        // copied unchanged and the f stays plain text.
        if (format[i] == '%' && i + 1 < format.size()) {
            if (format[i + 1] == 'f') {
                expanded += fmt::format("{:06d}", value.microsecond);
            } else {
                expanded += format.substr(i, 2);
            }
            ++i;
        } else {
            expanded += format[i];
        }
    }
    if (expanded.empty()) return {};
    const std::tm parts = to_tm(value);
    std::vector<char> buffer(expanded.size() * 4 + 64);
    // strftime returns 0 both for a buffer that is too small and for a result that is really
    // empty, so the growing buffer gets a fixed number of tries before the answer is an empty
    // string.
    for (int attempt = 0; attempt < 6; ++attempt) {
        const std::size_t written = std::strftime(buffer.data(), buffer.size(), expanded.c_str(), &parts);
        if (written > 0) return std::string(buffer.data(), written);
        buffer.resize(buffer.size() * 4);
    }
    return {};
}

namespace {
std::string format_tm(const std::tm& parts, const char* format) {
    char text[128];
    // A result that does not fit with its closing NUL gives length 0 and therefore an empty
    // string.
    const std::size_t length = std::strftime(text, sizeof text, format, &parts);
    return std::string(text, length);
}
}  // namespace

std::string format_local(system_clock::time_point when, const char* format) {
    const std::time_t seconds = system_clock::to_time_t(when);
    std::tm local{};
    // localtime_r fills the caller's own struct, so threads do not share a static result as they
    // would with localtime.
    localtime_r(&seconds, &local);
    return format_tm(local, format);
}

std::string format_utc(system_clock::time_point when, const char* format) {
    const std::time_t seconds = system_clock::to_time_t(when);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    return format_tm(utc, format);
}

DateTime local_now() {
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    DateTime result;
    result.date = *make_date(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    result.hour = local.tm_hour;
    result.minute = local.tm_min;
    result.second = local.tm_sec;
    // Taken from the same moment as the seconds above; a second reading of the clock could already
    // belong to the next second.
    result.microsecond = static_cast<int>(duration_cast<microseconds>(now.time_since_epoch()).count() % 1000000);
    return result;
}

std::string now_local_text() {
    DateTime now = local_now();
    // With a zero fraction format_timestamp leaves it out, so the text has the same shape at every
    // call.
    now.microsecond = 0;
    return format_timestamp(now);
}

std::optional<DateTime> strptime_exact(std::string_view text, std::string_view format) {
    // A part the format does not name keeps its default: "%H:%M" alone gives a time on 1900-01-01.
    int year = 1900, month = 1, day = 1, hour = 0, minute = 0, second = 0, micro = 0;
    std::size_t pos = 0;
    const auto digits = [&](std::size_t min, std::size_t max, int& out) {
        std::size_t count = 0;
        int value = 0;
        // Takes as many digits as allowed, so "%d%m" reads "153" as day 15 and month 3. After a
        // failure the position may have moved, which does no harm because the whole parse then
        // ends.
        while (count < max && pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
            value = value * 10 + (text[pos] - '0');
            ++pos;
            ++count;
        }
        if (count < min) return false;
        out = value;
        return true;
    };
    for (std::size_t i = 0; i < format.size(); ++i) {
        // Characters outside a directive must match exactly, spaces included; a percent sign at
        // the very end counts as such a character.
        if (format[i] != '%' || i + 1 >= format.size()) {
            if (pos >= text.size() || text[pos] != format[i]) return std::nullopt;
            ++pos;
            continue;
        }
        const char directive = format[++i];
        bool ok = true;
        switch (directive) {
            case 'Y': ok = digits(4, 4, year); break;
            case 'y': {
                int two = 0;
                ok = digits(2, 2, two);
                // Two-digit years follow the POSIX split: 68 becomes 2068 and 69 becomes 1969.
                year = two <= 68 ? 2000 + two : 1900 + two;
                break;
            }
            case 'm': ok = digits(1, 2, month); break;
            case 'd': ok = digits(1, 2, day); break;
            case 'H': ok = digits(1, 2, hour); break;
            case 'M': ok = digits(1, 2, minute); break;
            case 'S': ok = digits(1, 2, second); break;
            case 'f': {
                const std::size_t start = pos;
                ok = digits(1, 6, micro);
                // The distance from start is the number of digits read, so "25" is multiplied four
                // times to 250000.
                for (std::size_t k = pos - start; k < 6; ++k) micro *= 10;
                break;
            }
            // Any other character after the percent sign stands for itself, so "%%" matches one
            // percent sign; the comma expression moves the position on only after a match.
            default: ok = pos < text.size() && text[pos] == directive && (++pos, true);
        }
        if (!ok) return std::nullopt;
    }
    if (pos != text.size()) return std::nullopt;
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
    // The digit counts alone would let through a month 13 or a 31 April, which ok() refuses.
    const Date date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)}, std::chrono::day{static_cast<unsigned>(day)}};
    if (!date.ok()) return std::nullopt;
    return DateTime{date, hour, minute, second, micro};
}

}  // namespace zentavo::util
