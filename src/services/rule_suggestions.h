#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"

// Rules proposed from the user's own corrections: bookings of one counterparty given the same
// category by hand twice suggest a keyword rule for that counterparty's other bookings.
namespace zentavo::services {

// A counterparty is known by the creditor id of its direct debits, else by its IBAN, else by
// the payee text (the description up to " | ", as the bank readers join payee and purpose).
enum class Counterparty { creditor, iban, payee };

struct RuleSuggestion {
    // The newest of the corrected bookings: it stays the same until the user corrects another.
    std::int64_t id = 0;
    Counterparty art = Counterparty::payee;
    std::string merkmal;         // creditor id, IBAN or payee text (in small letters)
    std::string schluesselwort;  // the keyword the rule would have
    std::string kategorie, unterkategorie;
    std::int64_t treffer = 0;  // other bookings, not set by hand, whose category the rule would change
    std::vector<std::int64_t> korrigiert;
};

// The open suggestions of the data owner for rules of the reference owner, newest first. None
// for a counterparty whose corrections the reference owner's rules give already, for a keyword
// the owner has a rule of, nor for one the user dismissed or took before.
std::vector<RuleSuggestion> rule_suggestions(db::Connection& c, const std::string& owner, const std::string& ref_owner);
// The open suggestion among whose corrections booking `buchung_id` is.
std::optional<RuleSuggestion> suggestion_for_booking(db::Connection& c, const std::string& owner, const std::string& ref_owner, std::int64_t buchung_id);

// One transaction: stores the suggestion's rule (its category created when new) and gives the
// bookings it counted the rule's category (and subcategory); returns how many it changed.
// NotFound when no open suggestion has this id.
std::int64_t accept_suggestion(db::Connection& c, const std::string& owner, const std::string& ref_owner, std::int64_t id);
void dismiss_suggestion(db::Connection& c, const std::string& owner, const std::string& ref_owner, std::int64_t id);

// The notice shown where the correction was made.
std::string suggestion_notice(const RuleSuggestion& suggestion);

}  // namespace zentavo::services
