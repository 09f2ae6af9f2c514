#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "db/db.h"

// Renaming a category or a subcategory, and merging it into another when the new name exists:
// everything that names it follows in one transaction, so the old name is gone everywhere.
namespace zentavo::services {

// Whose names change. The reference owner's set (category and subcategory rows, category and
// subcategory rules) always; the bookings and budgets of `owner`, or of every owner when the
// reference data is the shared set (a shared category renamed is renamed for all; so are the
// installation's investment pairs).
struct RenameScope {
    std::string ref_owner;
    std::optional<std::string> owner;
    bool shared = true;
};

struct RenameCounts {
    std::int64_t buchungen = 0;
    std::int64_t regeln = 0;
    std::int64_t budgets = 0;
    bool merged = false;  // the new name existed already
};

// Refuses (ValidationError) an empty or unchanged name, the budget total's internal name and a
// category that nothing names.
RenameCounts rename_category(db::Connection& c, const RenameScope& scope, const std::string& alt, const std::string& neu);
// The subcategory `alt` of `kategorie` becomes `neu` of the same category.
RenameCounts rename_subcategory(db::Connection& c, const RenameScope& scope, const std::string& kategorie, const std::string& alt, const std::string& neu);

// The flash line of a finished rename.
std::string rename_message(const std::string& alt, const std::string& neu, const RenameCounts& counts);

}  // namespace zentavo::services
