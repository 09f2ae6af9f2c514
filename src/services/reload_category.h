#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "db/db.h"

namespace zentavo::services::reload_category {

struct Counts {
    std::int64_t checked = 0;  // bookings examined, those edited by hand included
    std::int64_t changed = 0;  // bookings whose category or subcategory changed
};

// Gives every booking of `data_owner` (null: bookings without owner) that was not edited by
// hand the category of the first of `ref_owner`'s category rules (CategoryRules) that matches its description
// and comment, or "Sonstiges"; a rule with a subcategory sets that too, one without leaves the
// booking's subcategory as it is. One transaction.
Counts run_counted(db::Connection& c, const std::optional<std::string>& data_owner, const std::string& ref_owner = "");
// The same, returning the number of bookings examined.
std::int64_t run(db::Connection& c, const std::optional<std::string>& data_owner, const std::string& ref_owner = "");

}  // namespace zentavo::services::reload_category
