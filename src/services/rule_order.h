#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"

// The one order in which a reference owner's rules are tried: a position per rule, set by the
// user, with a default place for a new rule.
namespace zentavo::services {

enum class RuleKind { kategorie, unterkategorie };

// How specific a rule text is: its words and conditions (each word that must not occur, each
// amount bound, a direction) counted over all its groups. A new rule is placed before the first
// rule of fewer, so that a narrower rule is tried before a broader one.
std::size_t rule_specificity(std::string_view rule_text);

// Moves the just stored rule `id` to its default place among `ref_owner`'s rules of `kind`.
// Runs in the caller's unit of work (no commit of its own).
void place_new_rule(db::Connection& c, RuleKind kind, const std::string& ref_owner, std::int64_t id);

// Puts the rules `ids` in the order given, into the places they hold together; the other rules
// keep theirs (two ids swap two rules, all ids set the whole order). Refuses unknown or repeated
// ids with a German message and changes nothing then. One transaction.
void reorder_rules(db::Connection& c, RuleKind kind, const std::string& ref_owner, const std::vector<std::int64_t>& ids);

}  // namespace zentavo::services
