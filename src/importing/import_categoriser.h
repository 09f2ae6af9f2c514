#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "db/db.h"
#include "importing/parsed_transaction.h"
#include "services/category_rules.h"

namespace zentavo::importing {

// The category rules of a reference owner applied to new bookings as they are stored: the first
// rule that matches (in the order the re-categorisation tries them) gives the category, and its
// subcategory when it has one. A booking no rule matches keeps what its file gave it.
class ImportCategoriser {
public:
    // Reads the rules of `ref_owner` once. Rules that cannot be read make no import fail: they
    // are logged and the import stores its bookings as the files give them.
    // The names `owner` gave its accounts are read too: a rule may name the account.
    ImportCategoriser(db::Connection& c, const std::string& ref_owner, const std::optional<std::string>& owner = std::nullopt);

    // True when a rule gave `t` its category.
    bool apply(ParsedTransaction& t) const;

private:
    std::optional<services::CategoryRules> rules_;
    services::AccountNames account_names_;
};

}  // namespace zentavo::importing
