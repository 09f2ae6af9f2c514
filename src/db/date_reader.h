#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "db/db.h"

namespace zentavo::db {

// Reads stored booking dates as SQLite's strftime() reads them, without a date function call per
// booking: a date in its usual form (YYYY-MM-DD naming a real day) reads as itself; any other
// text (a time added, a zone, a day past the month's end, something else) is handed to
// strftime() once. The last reading is kept, as bookings come in date order.
class DateReader {
public:
    explicit DateReader(Connection& c) : c_(c) {}

    // strftime('%Y-%m-%d', text); none where SQLite reads no date. Valid until the next call.
    const std::optional<std::string>& day(std::string_view text);

    // The day's parts (of a day() reading).
    static int month_of(const std::string& day) { return (day[5] - '0') * 10 + (day[6] - '0'); }
    static std::string month_start_of(const std::string& day) { return day.substr(0, 8) + "01"; }

private:
    Connection& c_;
    bool has_last_ = false;
    std::string last_text_;
    std::optional<std::string> last_day_;
};

}  // namespace zentavo::db
