/*
 * Keeps a reference owner's rules of one kind numbered 1, 2, 3 and so on in their table. Both
 * entry points read the current order, rearrange it in memory and pass it to one writer, which
 * updates just the rows whose number differs. place_new_rule needs the rule to be stored already
 * and relies on its caller's transaction, while reorder_rules opens its own.
 */
#include "services/rule_order.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

#include "services/keyword_rules.h"
#include "util/errors.h"

namespace zentavo::services {

namespace {

// Table names come from this fixed choice only.
std::string table_of(RuleKind kind) { return kind == RuleKind::kategorie ? "keyword_category" : "keyword_subcategory"; }

struct Placed {
    std::int64_t id;
    std::string text;
    std::int64_t position;  // 0: none yet
};

// Equal positions are ordered by id, so repeated reads agree. A missing position is read as 0, a
// number write_positions never assigns, so such a rule is always written.
std::vector<Placed> rules_in_order(db::Connection& c, RuleKind kind, const std::string& ref_owner) {
    std::vector<Placed> rules;
    db::Cursor cursor =
        c.execute("SELECT id, schluesselwort, position FROM " + table_of(kind) + " WHERE user_id = %s ORDER BY position, id", {ref_owner});
    while (auto row = cursor.fetchone()) {
        rules.push_back({(*row)[0].as_int(), (*row)[1].is_null() ? "" : (*row)[1].as_text(), (*row)[2].is_null() ? 0 : (*row)[2].as_int()});
    }
    return rules;
}

// Numbers the rules 1, 2, ... in the order given, writing only the positions that change.
void write_positions(db::Connection& c, RuleKind kind, const std::string& ref_owner, const std::vector<Placed>& order) {
    const std::string statement = "UPDATE " + table_of(kind) + " SET position = %s WHERE id = %s AND user_id = %s";
    db::Cursor update = c.cursor();
    for (std::size_t i = 0; i < order.size(); ++i) {
        const auto position = static_cast<std::int64_t>(i + 1);
        // Rows change one by one, so two rules can share a number until the loop ends; it has to
        // run inside a transaction.
        if (order[i].position != position) update.execute(statement, {position, order[i].id, ref_owner});
    }
}

}  // namespace

// A group with two keywords, one excluded word and a lower amount bound counts 4. A text that
// parses to no group counts 0, and since nothing counts less, a new rule of that kind goes last.
std::size_t rule_specificity(std::string_view rule_text) {
    std::size_t words = 0;
    for (const KeywordGroup& group : parse_kw_rule(rule_text)) {
        words += group.keywords.size() + group.nicht.size() + (group.betrag_von ? 1 : 0) + (group.betrag_bis ? 1 : 0) +
                 (group.richtung != Richtung::alle ? 1 : 0);
    }
    return words;
}

void place_new_rule(db::Connection& c, RuleKind kind, const std::string& ref_owner, std::int64_t id) {
    std::vector<Placed> rules = rules_in_order(c, kind, ref_owner);
    const auto placed = std::find_if(rules.begin(), rules.end(), [&](const Placed& rule) { return rule.id == id; });
    if (placed == rules.end()) return;
    // Copied first, because the erase invalidates the iterator.
    const Placed rule = *placed;
    rules.erase(placed);
    const std::size_t words = rule_specificity(rule.text);
    // Rules of equal count stay ahead: with counts 3, 2, 2, 1 a new rule of 2 lands before the 1
    // and gets position 4. If no rule is broader, it goes to the end.
    const auto broader = std::find_if(rules.begin(), rules.end(), [&](const Placed& other) { return rule_specificity(other.text) < words; });
    rules.insert(broader, rule);
    write_positions(c, kind, ref_owner, rules);
}

void reorder_rules(db::Connection& c, RuleKind kind, const std::string& ref_owner, const std::vector<std::int64_t>& ids) {
    if (ids.empty()) throw ValidationError("Keine Regeln zum Ordnen angegeben");
    std::set<std::int64_t> seen;
    for (const std::int64_t id : ids) {
        if (!seen.insert(id).second) throw ValidationError(fmt::format("Regel {} ist doppelt angegeben", id));
    }
    db::transaction(c, [&](db::Connection&) {
        const std::vector<Placed> stored = rules_in_order(c, kind, ref_owner);
        std::map<std::int64_t, const Placed*> by_id;
        for (const Placed& rule : stored) by_id.emplace(rule.id, &rule);
        for (const std::int64_t id : ids) {
            if (!by_id.count(id)) throw ValidationError(fmt::format("Unbekannte Regel: {}", id));
        }
        // The places the listed rules hold, filled with them in the order asked for.
        std::vector<Placed> order;
        auto next = ids.begin();
        // Every listed id is stored and listed once, so next moves exactly ids.size() times. With
        // A, B, C, D stored and ids D, B, places 2 and 4 are refilled, giving A, D, C, B.
        for (const Placed& rule : stored) order.push_back(seen.count(rule.id) ? *by_id.at(*next++) : rule);
        write_positions(c, kind, ref_owner, order);
    });
}

}  // namespace zentavo::services
