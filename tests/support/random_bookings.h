#pragma once

#include <string>

#include "db/db.h"

namespace zentavo::test {

// Inserts `count` bookings of `owner` whose sums depend on the order of adding (amounts in
// tenths of a cent), with missing amounts, categories, subcategories and IBANs, two accounts
// and dates in 2024 and 2025 that SQLite reads otherwise than their text (a time added), as a
// day no calendar has ("2025-02-30") or not at all ("2025-13-01"). The same `seed` gives the same bookings.
void insert_random_bookings(db::Connection& c, const std::string& owner, int count, unsigned seed = 7);

}  // namespace zentavo::test
