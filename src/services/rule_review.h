#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"
#include "services/category_rules.h"

// How the rules fare on an owner's bookings: what each rule categorises now, and the check of
// the whole set (rules without hits, rules always beaten, disagreeing pairs, lost categories).
namespace zentavo::services {

struct RuleHits {
    std::int64_t treffer = 0;     // bookings (not edited by hand) this rule is the first match of
    std::string letzter_treffer;  // date of the newest of them, "" without any
    bool ruhend = false;          // no hit within the twelve months before the day given
};

struct CategoryRuleWithHits {
    CategoryRule rule;
    std::string anzeige;  // display form of the rule text
    RuleHits hits;
};
struct SubcategoryRuleWithHits {
    SubcategoryRule rule;
    std::string anzeige;
    RuleHits hits;
};

// `today` (YYYY-MM-DD) is the day the twelve months are counted back from.
std::vector<CategoryRuleWithHits> category_rules_with_hits(db::Connection& c, const std::string& ref_owner, const std::string& owner,
                                                          const std::string& today);
// Only the rules of `kategorie` when given; in the order they are tried.
std::vector<SubcategoryRuleWithHits> subcategory_rules_with_hits(db::Connection& c, const std::string& ref_owner, const std::string& owner,
                                                                const std::optional<std::string>& kategorie, const std::string& today);

struct RuleRef {
    std::int64_t id = 0;
    std::int64_t position = 0;
    std::string anzeige, kategorie, unterkategorie;
};
struct RuleConflict {
    RuleRef regel_a;  // tried first: it wins the common bookings
    RuleRef regel_b;
    std::int64_t buchungen = 0;
};
struct RuleCheck {
    std::vector<RuleRef> ohne_treffer;    // match no booking of the owner
    std::vector<RuleRef> verdeckt;        // every booking they match is taken by an earlier rule
    std::vector<RuleConflict> konflikte;  // match common bookings, with another category or subcategory
    std::vector<RuleRef> ohne_kategorie;  // their category is not among the reference owner's
    std::vector<RuleRef> unlesbar;        // a condition of theirs does not read: every run skips that group
};

// The check of `ref_owner`'s category rules on every booking of `owner` (those edited by hand
// included: it is about the texts the rules match), in the order the rules are tried.
RuleCheck check_rules(db::Connection& c, const std::string& ref_owner, const std::string& owner);
// The same for the subcategory rules, each on the bookings of its category (in the order of the
// rules of that category).
RuleCheck check_subcategory_rules(db::Connection& c, const std::string& ref_owner, const std::string& owner);

}  // namespace zentavo::services
