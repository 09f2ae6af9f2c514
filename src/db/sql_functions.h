#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/dates.h"

struct sqlite3;

namespace zentavo::db {

// YEAR, MONTH, DAY, DATE_FORMAT (deterministic) and NOW on one connection.
void register_sql_functions(sqlite3* handle);

// How the date functions read their argument: an ISO date or date and time, else the first ten
// characters as YYYY-MM-DD; nullopt when neither reads.
std::optional<util::DateTime> read_date_argument(std::string_view text);

// MySQL-style DATE_FORMAT: "%i" means minutes and "%s" seconds, every other code is C's.
std::string mysql_date_format(const util::DateTime& value, std::string_view format);

}  // namespace zentavo::db
