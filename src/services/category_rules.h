#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "services/keyword_rules.h"

namespace zentavo::services {

struct CategoryRule {
    std::string schluesselwort;
    std::string kategorie;
    std::string unterkategorie;  // empty: the rule leaves the subcategory as it is
};

// A reference owner's category rules, read once, in the one order every user of them tries them
// (the order they were stored in): the re-categorisation, its preview and the import all agree
// on which rule wins.
class CategoryRules {
public:
    CategoryRules(db::Connection& c, const std::string& ref_owner);

    // The first rule that matches `text`; null when none does.
    const CategoryRule* first_match(std::string_view text) const;
    bool empty() const { return rules_.empty(); }

private:
    std::vector<CategoryRule> rules_;
    RuleMatcher matcher_;
};

}  // namespace zentavo::services
