#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/db.h"

// Application settings (app_settings): values that hold for every user of the ledger.
namespace zentavo::services {

std::optional<std::string> get_setting(db::Connection& c, std::string_view key);
std::string get_setting(db::Connection& c, std::string_view key, std::string_view fallback);
void set_setting(db::Connection& c, std::string_view key, std::string_view value);
// "shared" (one set of categories and rules for all) or "per_user"; "shared" when unset or empty.
std::string reference_data_mode(db::Connection& c);
// Stores the pairs as investment_filters: ASCII-only JSON with ", " and ": " as separators.
void save_investment_pairs(db::Connection& c, const std::vector<std::pair<std::string, std::string>>& pairs);
std::string investment_filters_json(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace zentavo::services
