#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "db/db.h"

namespace zentavo::services::reload_category {

// Gives every booking of `data_owner` (null: bookings without owner) that was not edited by
// hand the category of the first of `ref_owner`'s category rules that matches its description
// and comment, or "Sonstiges". One transaction; returns the number of bookings examined.
std::int64_t run(db::Connection& c, const std::optional<std::string>& data_owner, const std::string& ref_owner = "");

}  // namespace zentavo::services::reload_category
