/*
 * Renames a category or subcategory in the reference rows, rules, bookings, budgets and investment
 * pairs, or merges it into one that already has the new name. Both renames follow the same path:
 * check the names, open a transaction, make sure the old name occurs, note whether the new one
 * does, then rewrite table after table. A row that would duplicate one under the new name is
 * dropped, except for budgets, whose amounts are added. Reference tables are limited to
 * `ref_owner`, while bookings and budgets follow the condition from owner_condition. The counts
 * gathered on the way feed rename_message.
 */
#include "services/category_rename.h"

#include <fmt/format.h>

#include <algorithm>

#include "services/budgets.h"
#include "services/data_service.h"
#include "services/settings.h"
#include "util/errors.h"
#include "util/german.h"

namespace zentavo::services {

namespace {

// The rows of booking data (bookings, budgets) a rename reaches, as a condition on `user_id`.
struct OwnerCondition {
    std::string sql;  // "" or " AND user_id = %s"
    db::Params params;
};

// The text begins with AND, so it can only follow an existing condition, and it has to stand at
// the end of the statement because its parameter is appended last. For the shared set both parts
// are empty and the statement reaches the rows of every owner.
OwnerCondition owner_condition(const RenameScope& scope) {
    if (scope.shared) return {};
    return {" AND user_id = %s", {db::Value(scope.owner)}};
}

// Parameters are bound by position, so the nesting of these calls has to mirror the order of the
// %s in the statement. `first` is taken by value, which leaves the caller's list unchanged.
db::Params joined(db::Params first, const db::Params& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

void check_names(const std::string& alt, const std::string& neu) {
    if (alt.empty() || neu.empty()) throw ValidationError("Bitte den bisherigen und den neuen Namen angeben.");
    // Equal names must not get through: the statements that drop the old row when the new name
    // exists would then find the row itself as its own twin and delete it.
    if (alt == neu) throw ValidationError("Der neue Name ist derselbe wie der bisherige.");
    // The overall extra budget is stored as a category of this name, so a rename from or to it
    // would mix that budget with a category's own.
    if (alt == GESAMT_SENTINEL || neu == GESAMT_SENTINEL) throw ValidationError("Dieser Name ist für das Gesamtbudget reserviert.");
}

bool any_row(db::Connection& c, const std::string& sql, const db::Params& params) { return c.execute(sql, params).fetchone().has_value(); }

// Which budgets a rename moves: `columns` names a key's columns for the table `{t}` with one
// parameter per name; `same` pairs a budget with its twin `other` under the other key.
struct BudgetKey {
    // For example "{t}.kategorie = %s", which becomes "other.kategorie = %s" for the twin and
    // "kategorie_budget.kategorie = %s" for the row being changed.
    std::string columns;
    // One value per %s in `columns`, in the same order.
    db::Params old_names, new_names;
    // Must compare every key column that `columns` leaves open; otherwise budgets of different
    // months or owners would be taken for twins. user_id is compared with IS, so that two null
    // owners count as equal.
    std::string same;
    // The assignment for the rows without a twin, with its values in `set_params`; it names only
    // the column that changes.
    std::string set;
    db::Params set_params;
};

// Budgets of the old key move to the new one; where the new key has a budget for the same
// subcategory and month already, the two are added, as the spending of both now counts there.
std::int64_t move_budgets(db::Connection& c, const OwnerCondition& owner, const BudgetKey& key) {
    const auto at = [&](const char* table) { return fmt::format(fmt::runtime(key.columns), fmt::arg("t", table)); };
    const std::string twin = "FROM kategorie_budget AS other WHERE " + key.same + " AND " + at("other");
    // Here the row being changed is the one under the new key, and `other` is the old one. The
    // parameters therefore run old, new, old: subquery, outer condition, EXISTS.
    c.execute("UPDATE kategorie_budget SET budget = budget + (SELECT other.budget " + twin + ") WHERE " + at("kategorie_budget") +
                  " AND EXISTS (SELECT 1 " + twin + ")" + owner.sql,
              joined(joined(joined(key.old_names, key.new_names), key.old_names), owner.params));
    // The roles are swapped now: the old row goes if a twin exists under the new key. This has to
    // follow the addition, which still reads the old amount, and precede the move, which would
    // otherwise produce a second row with the same key.
    const std::int64_t merged =
        c.execute("DELETE FROM kategorie_budget WHERE " + at("kategorie_budget") + " AND EXISTS (SELECT 1 " + twin + ")" + owner.sql,
                  joined(joined(key.old_names, key.new_names), owner.params))
            .rowcount();
    const std::int64_t moved = c.execute("UPDATE kategorie_budget SET " + key.set + " WHERE " + at("kategorie_budget") + owner.sql,
                                         joined(joined(key.set_params, key.old_names), owner.params))
                                   .rowcount();
    // Each budget of the old key is counted once, either as merged or as moved; the rows that
    // received an amount are not counted.
    return merged + moved;
}

// The investment pairs are one setting of the whole installation: they follow a rename of the
// shared set only. The default pair is stored once a rename changes it.
void rename_investment_pairs(db::Connection& c, const RenameScope& scope, const std::string& kategorie, const std::optional<std::string>& alt_sub,
                             const std::string& neu) {
    if (!scope.shared) return;
    // Without a stored setting the defaults are the starting point, so a rename that touches one
    // of them is not lost.
    std::vector<std::pair<std::string, std::string>> pairs = stored_investment_pairs(c).value_or(default_investment_pairs());
    bool changed = false;
    for (auto& [k, k2] : pairs) {
        if (k != kategorie) continue;
        // No `alt_sub` means the category itself is renamed, which changes every pair of that
        // category; otherwise only the pair with exactly this subcategory changes.
        if (!alt_sub) {
            k = neu;
            changed = true;
        } else if (k2 == *alt_sub) {
            k2 = neu;
            changed = true;
        }
    }
    // Leaving here keeps an installation that still uses the defaults free of a stored copy of
    // them.
    if (!changed) return;
    // A merge can make two pairs equal: (A, x) and (B, x) both become (B, x) when A is renamed to
    // B. The first is kept and the order stays as it was.
    std::vector<std::pair<std::string, std::string>> unique;
    for (const auto& pair : pairs) {
        if (std::find(unique.begin(), unique.end(), pair) == unique.end()) unique.push_back(pair);
    }
    c.execute("INSERT INTO app_settings (setting_key, setting_value) VALUES ('investment_filters', %s) "
              "ON CONFLICT(setting_key) DO UPDATE SET setting_value = excluded.setting_value",
              {investment_filters_json(unique)});
}

}  // namespace

RenameCounts rename_category(db::Connection& c, const RenameScope& scope, const std::string& alt, const std::string& neu) {
    check_names(alt, neu);
    const std::string& ref = scope.ref_owner;
    const OwnerCondition owner = owner_condition(scope);
    return db::transaction(c, [&](db::Connection&) {
        // A category may exist without a row of its own, named only by a rule or a booking, so
        // each of these places is enough to accept the old name.
        const bool named = any_row(c, "SELECT 1 FROM category WHERE name = %s AND user_id = %s", {alt, ref}) ||
                           any_row(c, "SELECT 1 FROM keyword_category WHERE kategorie = %s AND user_id = %s", {alt, ref}) ||
                           any_row(c, "SELECT 1 FROM keyword_subcategory WHERE kategorie = %s AND user_id = %s", {alt, ref}) ||
                           any_row(c, "SELECT 1 FROM buchungen WHERE kategorie = %s" + owner.sql, joined({alt}, owner.params));
        if (!named) throw ValidationError(fmt::format("Die Kategorie „{}“ gibt es nicht.", alt));
        RenameCounts counts;
        // Has to be read before the first update, because afterwards the old name's own rows would
        // carry the new name and look like a merge.
        counts.merged = any_row(c, "SELECT 1 FROM category WHERE name = %s AND user_id = %s", {neu, ref}) ||
                        any_row(c, "SELECT 1 FROM keyword_category WHERE kategorie = %s AND user_id = %s", {neu, ref}) ||
                        any_row(c, "SELECT 1 FROM buchungen WHERE kategorie = %s" + owner.sql, joined({neu}, owner.params));

        // The row of the new name wins; it takes the old one's icon when it has none.
        c.execute("UPDATE category SET icon = (SELECT icon FROM category WHERE name = %s AND user_id = %s) "
                  "WHERE name = %s AND user_id = %s AND (icon IS NULL OR icon = '')",
                  {alt, ref, neu, ref});
        // Comes after the icon has been copied, since it removes the row the icon is read from. If
        // the new name has no row, nothing is deleted and the next statement renames the old one.
        c.execute("DELETE FROM category WHERE name = %s AND user_id = %s AND EXISTS (SELECT 1 FROM category WHERE name = %s AND user_id = %s)",
                  {alt, ref, neu, ref});
        c.execute("UPDATE category SET name = %s WHERE name = %s AND user_id = %s", {neu, alt, ref});
        // Subcategories and subcategory rules the new category has already are kept once.
        c.execute("UPDATE OR IGNORE subcategory SET kategorie = %s WHERE kategorie = %s AND user_id = %s", {neu, alt, ref});
        // What is left under the old name are the rows the update skipped because they would have
        // violated a unique key.
        c.execute("DELETE FROM subcategory WHERE kategorie = %s AND user_id = %s", {alt, ref});
        counts.regeln = c.execute("UPDATE keyword_category SET kategorie = %s WHERE kategorie = %s AND user_id = %s", {neu, alt, ref}).rowcount();
        counts.regeln += c.execute("UPDATE OR IGNORE keyword_subcategory SET kategorie = %s WHERE kategorie = %s AND user_id = %s", {neu, alt, ref}).rowcount();
        // Dropped duplicates count as well: of three rules with one already present under the new
        // name, two are updated and one is deleted, which gives 3.
        counts.regeln += c.execute("DELETE FROM keyword_subcategory WHERE kategorie = %s AND user_id = %s", {alt, ref}).rowcount();

        counts.buchungen = c.execute("UPDATE buchungen SET kategorie = %s WHERE kategorie = %s" + owner.sql, joined({neu, alt}, owner.params)).rowcount();
        // Only the category is part of the key, so `same` compares the subcategory too: the budget
        // of Essen/Cafe meets that of Nahrung/Cafe, and the category's own budget, stored under
        // '', meets its counterpart.
        counts.budgets = move_budgets(c, owner,
                                      {.columns = "{t}.kategorie = %s",
                                       .old_names = {alt},
                                       .new_names = {neu},
                                       .same = "other.user_id IS kategorie_budget.user_id AND other.unterkategorie = kategorie_budget.unterkategorie "
                                               "AND other.monat = kategorie_budget.monat",
                                       .set = "kategorie = %s",
                                       .set_params = {neu}});
        rename_investment_pairs(c, scope, alt, std::nullopt, neu);
        return counts;
    });
}

RenameCounts rename_subcategory(db::Connection& c, const RenameScope& scope, const std::string& kategorie, const std::string& alt, const std::string& neu) {
    check_names(alt, neu);
    if (kategorie.empty()) throw ValidationError("Bitte die Kategorie der Unterkategorie angeben.");
    const std::string& ref = scope.ref_owner;
    const OwnerCondition owner = owner_condition(scope);
    return db::transaction(c, [&](db::Connection&) {
        // Used for the old and the new name alike. Every check includes the category, so a
        // subcategory of the same name elsewhere neither permits the rename nor turns it into a
        // merge.
        const auto named_as = [&](const std::string& name) {
            return any_row(c, "SELECT 1 FROM subcategory WHERE kategorie = %s AND name = %s AND user_id = %s", {kategorie, name, ref}) ||
                   any_row(c, "SELECT 1 FROM keyword_category WHERE kategorie = %s AND unterkategorie = %s AND user_id = %s", {kategorie, name, ref}) ||
                   any_row(c, "SELECT 1 FROM keyword_subcategory WHERE kategorie = %s AND unterkategorie = %s AND user_id = %s", {kategorie, name, ref}) ||
                   any_row(c, "SELECT 1 FROM buchungen WHERE kategorie = %s AND kategorie2 = %s" + owner.sql, joined({kategorie, name}, owner.params));
        };
        if (!named_as(alt)) throw ValidationError(fmt::format("Die Unterkategorie „{}“ von „{}“ gibt es nicht.", alt, kategorie));
        RenameCounts counts;
        // Asked before anything is written, while a hit can only come from rows that had the new
        // name already.
        counts.merged = named_as(neu);

        c.execute("UPDATE subcategory SET icon = (SELECT icon FROM subcategory WHERE kategorie = %s AND name = %s AND user_id = %s) "
                  "WHERE kategorie = %s AND name = %s AND user_id = %s AND (icon IS NULL OR icon = '')",
                  {kategorie, alt, ref, kategorie, neu, ref});
        // If the new name has a row already, the update is skipped and the old row falls to the
        // delete that follows; its icon has been carried over by then where the new row had none.
        c.execute("UPDATE OR IGNORE subcategory SET name = %s WHERE kategorie = %s AND name = %s AND user_id = %s", {neu, kategorie, alt, ref});
        c.execute("DELETE FROM subcategory WHERE kategorie = %s AND name = %s AND user_id = %s", {kategorie, alt, ref});
        counts.regeln = c.execute("UPDATE keyword_category SET unterkategorie = %s WHERE kategorie = %s AND unterkategorie = %s AND user_id = %s",
                                  {neu, kategorie, alt, ref})
                            .rowcount();
        counts.regeln += c.execute("UPDATE keyword_subcategory SET unterkategorie = %s WHERE kategorie = %s AND unterkategorie = %s AND user_id = %s",
                                   {neu, kategorie, alt, ref})
                             .rowcount();
        // Both columns are tested, so bookings with the same subcategory name under another
        // category keep it.
        counts.buchungen = c.execute("UPDATE buchungen SET kategorie2 = %s WHERE kategorie = %s AND kategorie2 = %s" + owner.sql,
                                     joined({neu, kategorie, alt}, owner.params))
                               .rowcount();
        // The subcategory belongs to the key here, so `same` needs only owner and month. The
        // category's own budget is not touched: it is stored under '', and check_names refuses an
        // empty old name.
        counts.budgets = move_budgets(c, owner,
                                      {.columns = "{t}.kategorie = %s AND {t}.unterkategorie = %s",
                                       .old_names = {kategorie, alt},
                                       .new_names = {kategorie, neu},
                                       .same = "other.user_id IS kategorie_budget.user_id AND other.monat = kategorie_budget.monat",
                                       .set = "unterkategorie = %s",
                                       .set_params = {neu}});
        rename_investment_pairs(c, scope, kategorie, alt, neu);
        return counts;
    });
}

// `merged` decides only the wording; the three counts are given in either case, even when they are
// 0.
std::string rename_message(const std::string& alt, const std::string& neu, const RenameCounts& counts) {
    return fmt::format("„{}“ wurde {} „{}“ ({}, {}, {}).", alt, counts.merged ? "zusammengeführt mit" : "umbenannt in", neu,
                       util::count_text(counts.buchungen, "Buchung", "Buchungen"), util::count_text(counts.regeln, "Regel", "Regeln"),
                       util::count_text(counts.budgets, "Budget", "Budgets"));
}

}  // namespace zentavo::services
