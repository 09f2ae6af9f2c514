/*
 * Sets the categories of an owner's bookings from the reference owner's rules in two stages:
 * plan_changes walks the bookings and decides, carry_out writes what was decided. The plan
 * functions stop after the first stage and return the changes with their texts; the run functions
 * do both in one transaction. A Scope tells plan_changes whether texts are wanted and whether a
 * single rule is meant.
 */
#include "services/reload_category.h"

#include <algorithm>
#include <vector>

#include "db/db.h"
#include "services/accounts.h"
#include "services/category_rules.h"
#include "services/keyword_rules.h"
#include "util/errors.h"

namespace zentavo::services::reload_category {

namespace {

const std::string FALLBACK = "Sonstiges";
const std::string TRANSFER = TRANSFER_CATEGORY;

std::string text_of(const db::Value& value) { return value.is_null() ? std::string() : value.as_text(); }

// Which bookings a plan covers: every one, or only those one rule is the first match of.
struct Scope {
    bool with_texts = true;                 // the run itself needs no texts of the bookings it changes
    std::optional<std::int64_t> only_rule;  // none: every booking
};

// The owner is compared with IS because data_owner may be none: null then finds the bookings
// without an owner, where "=" would find no row.
Plan plan_changes(db::Connection& c, const std::optional<std::string>& data_owner, const std::string& ref_owner, const Scope& scope) {
    const CategoryRules rules(c, ref_owner);
    // Checked before the walk, so an unknown rule is reported as such and not as a plan without
    // changes.
    if (scope.only_rule && std::none_of(rules.rules().begin(), rules.rules().end(), [&](const CategoryRule& rule) { return rule.id == *scope.only_rule; })) {
        throw NotFound("Regel nicht gefunden");
    }
    Plan result;
    // A transfer between own accounts keeps the transfer category whatever the rules say.
    db::Cursor bookings = c.execute(
        "SELECT id, beschreibung, kommentar, kategorie, kategorie2, manually_edit, datum, betrag, "
        + transfer_condition_sql("buchungen.user_id") + ", " + rule_facts_columns() + " FROM buchungen" + RULE_FACTS_JOIN +
            " WHERE buchungen.user_id IS %s ORDER BY buchungen.id",
        {data_owner});
    const AccountNames accounts = account_names(c, data_owner);
    StoredBookingFacts facts;
    while (auto row = bookings.fetchone()) {
        // Counted before the scope is applied, so a single-rule plan also counts the bookings it
        // passes over.
        ++result.checked;
        const bool by_hand = !(*row)[5].is_null() && (*row)[5].as_int() != 0;  // set by hand: stays
        // A run never changes these, so it skips the matching. A plan goes on and lists them under
        // by_hand if the rules would decide otherwise.
        if (by_hand && !scope.with_texts) {
            ++result.manuell;
            continue;
        }
        const bool transfer = (*row)[8].as_int(0) != 0;
        // For a transfer the facts still hold an earlier booking's values; that does no harm
        // because no rule is tried on it.
        if (!transfer) facts.read_from(*row, 9, accounts);
        const CategoryRule* rule = transfer ? nullptr : rules.first_match(rule_match_text(text_of((*row)[1]), text_of((*row)[2])), facts.with((*row)[7].as_double()));
        // All rules are tried even when one is meant: if rules 4 and 9 both match and 4 comes
        // first, a plan for 9 leaves the booking out. Transfers and unmatched bookings have no
        // rule, so a single-rule run never writes TRANSFER or FALLBACK.
        if (scope.only_rule && (rule == nullptr || rule->id != *scope.only_rule)) continue;
        if (by_hand) ++result.manuell;
        const std::string& kategorie = transfer ? TRANSFER : rule ? rule->kategorie : FALLBACK;
        // A rule without a subcategory leaves the stored one alone, so it neither counts as a
        // difference nor is written.
        const bool sets_subcategory = rule && !rule->unterkategorie.empty();
        const bool differs = (*row)[3].is_null() || (*row)[3].as_text() != kategorie ||
                             (sets_subcategory && ((*row)[4].is_null() || (*row)[4].as_text() != rule->unterkategorie));
        if (!differs) {
            if (!by_hand) ++result.unveraendert;
            continue;
        }
        Change change;
        change.buchung_id = (*row)[0].as_int();
        if (scope.with_texts) {
            // Keeps the day only: "2024-03-05 00:00:00" becomes "2024-03-05", and a null date
            // stays an empty text.
            change.datum = text_of((*row)[6]).substr(0, 10);
            change.beschreibung = text_of((*row)[1]);
        }
        change.alte_kategorie = text_of((*row)[3]);
        change.alte_unterkategorie = text_of((*row)[4]);
        change.neue_kategorie = kategorie;
        change.neue_unterkategorie = sets_subcategory ? rule->unterkategorie : change.alte_unterkategorie;
        if (rule) change.regel_id = rule->id;
        change.sets_subcategory = sets_subcategory;
        (by_hand ? result.by_hand : result.changes).push_back(std::move(change));
    }
    return result;
}

Counts carry_out(db::Connection& c, const std::optional<std::string>& data_owner, const std::string& ref_owner, const Scope& scope) {
    return db::transaction(c, [&](db::Connection& connection) {
        // Only changes is carried out; by_hand is left untouched.
        const Plan planned = plan_changes(connection, data_owner, ref_owner, scope);
        db::Cursor update = connection.cursor();
        for (const Change& change : planned.changes) {
            if (change.sets_subcategory) {
                update.execute("UPDATE buchungen SET kategorie = %s, kategorie2 = %s WHERE id = %s AND user_id IS %s",
                               {change.neue_kategorie, change.neue_unterkategorie, change.buchung_id, data_owner});
            } else {
                update.execute("UPDATE buchungen SET kategorie = %s WHERE id = %s AND user_id IS %s", {change.neue_kategorie, change.buchung_id, data_owner});
            }
        }
        connection.commit();
        return Counts{planned.checked, static_cast<std::int64_t>(planned.changes.size())};
    });
}

}  // namespace

Plan plan(db::Connection& c, const std::optional<std::string>& data_owner, const std::string& ref_owner) {
    return plan_changes(c, data_owner, ref_owner, Scope{});
}

Plan plan_rule(db::Connection& c, const std::optional<std::string>& data_owner, const std::string& ref_owner, std::int64_t rule_id) {
    return plan_changes(c, data_owner, ref_owner, Scope{true, rule_id});
}

Counts run_counted(db::Connection& c, const std::optional<std::string>& data_owner, const std::string& ref_owner) {
    return carry_out(c, data_owner, ref_owner, Scope{false, std::nullopt});
}

Counts run_rule(db::Connection& c, const std::optional<std::string>& data_owner, const std::string& ref_owner, std::int64_t rule_id) {
    return carry_out(c, data_owner, ref_owner, Scope{false, rule_id});
}

std::int64_t run(db::Connection& c, const std::optional<std::string>& data_owner, const std::string& ref_owner) {
    // Returns the bookings looked at, not the number changed.
    return run_counted(c, data_owner, ref_owner).checked;
}

}  // namespace zentavo::services::reload_category
