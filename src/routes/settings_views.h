#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/config.h"
#include "services/data_service.h"
#include "services/reference_data.h"
#include "services/rule_suggestions.h"
#include "services/users.h"

// The settings page's values, part by part, made from what the services read. Each part is read
// on its own (a part that cannot be read stays empty), so each takes what could be read.
namespace zentavo::routes {

// The accounts, the one being edited opening its form in place.
nlohmann::json accounts_part(const std::vector<services::Account>& konten, const std::optional<services::Account>& edit_konto);

struct ReferenceDataRead {
    std::vector<services::CategoryMaster> categories;
    std::vector<services::SubcategoryMaster> subcategories;
    std::vector<services::KeywordMapping> keyword_mappings;
    std::optional<services::StoredKeywordRule> edit_mapping;
    std::vector<std::pair<std::string, std::string>> subcategory_pairs;  // every pair in use, for the rename
    std::vector<services::RuleSuggestion> suggestions;
};

// Categories with their subcategories, keyword rules, the rule being edited and the investment
// pairs (`investment_pairs`: the stored ones, else the default) with every pair the form offers.
nlohmann::json reference_data_part(const ReferenceDataRead& read, const std::vector<std::pair<std::string, std::string>>& investment_pairs);

// The Paperless connection (never its token) and the import rules.
nlohmann::json configuration_part(const base::Config& config);

struct SharingRead {
    std::string reference_data_mode = "shared";
    std::vector<services::UserRow> users;
    std::vector<services::Share> given;
    std::vector<services::Share> received;
    bool complete = false;  // the user lists are shown only when every read succeeded
};

struct Viewer {
    const std::string& user_id;
    bool is_admin;
};

// Grants given and received, the users a grant can go to and, for administrators, every user.
nlohmann::json sharing_part(const SharingRead& read, const Viewer& viewer);

}  // namespace zentavo::routes
