#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"

namespace zentavo::services::reload_category {

struct Counts {
    std::int64_t checked = 0;  // bookings examined, those edited by hand included
    std::int64_t changed = 0;  // bookings whose category or subcategory changed
};

// One booking the run would change.
struct Change {
    std::int64_t buchung_id = 0;
    std::string datum, beschreibung;
    std::string alte_kategorie, alte_unterkategorie;
    std::string neue_kategorie, neue_unterkategorie;  // the subcategory it has afterwards
    std::optional<std::int64_t> regel_id;             // none: no rule matched ("Sonstiges")
    bool sets_subcategory = false;                    // the rule names a subcategory
};

// What a run would do, found without changing anything.
struct Plan {
    std::vector<Change> changes;      // in the order of the bookings' ids
    std::vector<Change> by_hand;      // bookings edited by hand the rules would change: listed apart, never changed
    std::int64_t checked = 0;         // bookings examined
    std::int64_t unveraendert = 0;    // bookings not edited by hand that keep what they have
    std::int64_t manuell = 0;         // bookings edited by hand: never changed
};

// The changes the run would make now (the dry run): exactly what run_counted then writes.
Plan plan(db::Connection& c, const std::optional<std::string>& data_owner, const std::string& ref_owner = "");
// What applying the one rule `rule_id` would change: the bookings it is the first match of (in
// the order every run tries the rules), with `unveraendert` and `manuell` counted among those;
// exactly what run_rule then writes.
Plan plan_rule(db::Connection& c, const std::optional<std::string>& data_owner, const std::string& ref_owner, std::int64_t rule_id);
// Carries out plan_rule in one transaction; NotFound when the reference owner has no such rule.
Counts run_rule(db::Connection& c, const std::optional<std::string>& data_owner, const std::string& ref_owner, std::int64_t rule_id);

// Gives every booking of `data_owner` (null: bookings without owner) that was not edited by
// hand the category of the first of `ref_owner`'s category rules (CategoryRules) that matches its description
// and comment, or "Sonstiges"; a rule with a subcategory sets that too, one without leaves the
// booking's subcategory as it is. One transaction.
Counts run_counted(db::Connection& c, const std::optional<std::string>& data_owner, const std::string& ref_owner = "");
// The same, returning the number of bookings examined.
std::int64_t run(db::Connection& c, const std::optional<std::string>& data_owner, const std::string& ref_owner = "");

}  // namespace zentavo::services::reload_category
