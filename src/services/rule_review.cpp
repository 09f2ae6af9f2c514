/*
 * Measures a reference owner's rules against the stored bookings of an owner, without writing
 * anything. Each report loads the rules once and then reads the bookings in a single pass that
 * feeds a callback. The hit lists ask for the first matching rule and skip bookings edited by
 * hand; the checks ask for all matching rules and include those bookings. Results are then built
 * by walking the rule list, so they come out in its order.
 */
#include "services/rule_review.h"

#include <map>
#include <set>
#include <utility>

#include "services/keyword_rules.h"

namespace zentavo::services {

namespace {

std::string text_of(const db::Value& value) { return value.is_null() ? std::string() : value.as_text(); }

// for_each_booking refills one instance for every row, so a visitor must copy what it wants to
// keep after its call returns.
struct BookingForRules {
    std::string datum, text, kategorie;
    double betrag = 0.0;
    bool by_hand = false;
    StoredBookingFacts stored;
    BookingFacts facts() const { return stored.with(betrag); }
};

// Every booking of the owner with the text the rules are tested against.
template <class Visit>
void for_each_booking(db::Connection& c, const std::string& owner, Visit&& visit) {
    // The six columns named here take indexes 0 to 5 and the rule facts follow; adding a column
    // before them means moving the 6 passed to read_from as well.
    db::Cursor cursor = c.execute("SELECT datum, beschreibung, kommentar, kategorie, manually_edit, betrag, " + rule_facts_columns() + " FROM buchungen" +
                                      RULE_FACTS_JOIN + " WHERE buchungen.user_id = %s",
                                  {owner});
    const AccountNames accounts = account_names(c, owner);
    BookingForRules booking;
    while (auto row = cursor.fetchone()) {
        // Cut to the ten characters of YYYY-MM-DD, so that comparing dates as text also orders
        // them by time.
        booking.datum = text_of((*row)[0]).substr(0, 10);
        booking.text = rule_match_text(text_of((*row)[1]), text_of((*row)[2]));
        booking.kategorie = text_of((*row)[3]);
        // A missing flag counts as not edited by hand.
        booking.by_hand = !(*row)[4].is_null() && (*row)[4].as_int() != 0;
        booking.betrag = (*row)[5].is_null() ? 0.0 : (*row)[5].as_double();
        booking.stored.read_from(*row, 6, accounts);
        visit(booking);
    }
}

// The same day a year earlier, as text: a hit on or after it is within the twelve months.
std::string year_before(const std::string& today) {
    // Too short to hold a year: returned as it is, because the subtraction needs four digits to
    // parse.
    if (today.size() < 4) return today;
    // "2024-05-17" becomes "2023-05-17". "2024-02-29" becomes "2023-02-29", which is no real day
    // but still sorts correctly between February 28 and March 1.
    return std::to_string(std::stoi(today.substr(0, 4)) - 1) + today.substr(4);
}

// A booking without a date raises the count but cannot become the newest hit, since an empty text
// is greater than nothing.
void count_hit(RuleHits& hits, const std::string& datum) {
    ++hits.treffer;
    if (datum > hits.letzter_treffer) hits.letzter_treffer = datum;
}

// A hit on the cutoff day itself still keeps the rule active. A rule whose hits all lack a date
// has an empty newest date, which sorts before the cutoff, so it counts as idle.
void mark_idle(RuleHits& hits, const std::string& cutoff) { hits.ruhend = hits.treffer == 0 || hits.letzter_treffer < cutoff; }

RuleRef ref_of(const CategoryRule& rule) { return {rule.id, rule.position, format_kw_rule(rule.schluesselwort), rule.kategorie, rule.unterkategorie}; }

}  // namespace

std::vector<CategoryRuleWithHits> category_rules_with_hits(db::Connection& c, const std::string& ref_owner, const std::string& owner,
                                                          const std::string& today) {
    const CategoryRules rules(c, ref_owner);
    std::map<std::int64_t, RuleHits> hits;
    for_each_booking(c, owner, [&](const BookingForRules& booking) {
        // Left out so that the count shows what the rules themselves decide.
        if (booking.by_hand) return;
        if (const CategoryRule* rule = rules.first_match(booking.text, booking.facts())) count_hit(hits[rule->id], booking.datum);
    });
    const std::string cutoff = year_before(today);
    std::vector<CategoryRuleWithHits> result;
    for (const CategoryRule& rule : rules.rules()) {
        // A rule without hits has no entry yet; the lookup creates one with zero hits and no date,
        // which mark_idle then flags.
        RuleHits found = hits[rule.id];
        mark_idle(found, cutoff);
        result.push_back({rule, format_kw_rule(rule.schluesselwort), found});
    }
    return result;
}

std::vector<SubcategoryRuleWithHits> subcategory_rules_with_hits(db::Connection& c, const std::string& ref_owner, const std::string& owner,
                                                                const std::optional<std::string>& kategorie, const std::string& today) {
    const SubcategoryRules rules(c, ref_owner);
    std::map<std::int64_t, RuleHits> hits;
    for_each_booking(c, owner, [&](const BookingForRules& booking) {
        // Subcategory rules are tried within the booking's stored category, so a booking without
        // one can hit none.
        if (booking.by_hand || booking.kategorie.empty()) return;
        if (const SubcategoryRule* rule = rules.first_match(booking.kategorie, booking.text, booking.facts())) count_hit(hits[rule->id], booking.datum);
    });
    const std::string cutoff = year_before(today);
    std::vector<SubcategoryRuleWithHits> result;
    for (const SubcategoryRule& rule : rules.rules()) {
        // Filters the output only; the hits were counted with the rules of all categories loaded.
        if (kategorie && rule.kategorie != *kategorie) continue;
        RuleHits found = hits[rule.id];
        mark_idle(found, cutoff);
        result.push_back({rule, format_kw_rule(rule.schluesselwort), found});
    }
    return result;
}

namespace {

std::set<std::string> category_names(db::Connection& c, const std::string& ref_owner) {
    std::set<std::string> names;
    db::Cursor cursor = c.execute("SELECT name FROM category WHERE user_id = %s", {ref_owner});
    while (auto row = cursor.fetchone()) names.insert(text_of((*row)[0]));
    return names;
}

RuleRef ref_of(const SubcategoryRule& rule) { return {rule.id, rule.position, format_kw_rule(rule.schluesselwort), rule.kategorie, rule.unterkategorie}; }

// The check of one kind of rules: `matches(booking)` gives the rules that match a booking in the
// order they are tried, `known(rule)` whether what the rule assigns still exists.
template <class Rule, class Matches, class Known>
RuleCheck check_kind(db::Connection& c, const std::string& owner, const std::vector<Rule>& list, Matches&& matches, Known&& known) {
    // Rules are identified by address, so the pointers that `matches` returns must point into
    // `list` itself; pointers to copies would make every rule look unmatched.
    std::map<const Rule*, std::int64_t> matched, won;
    std::map<std::pair<const Rule*, const Rule*>, std::int64_t> shared;
    for_each_booking(c, owner, [&](const BookingForRules& booking) {
        const std::vector<const Rule*> found = matches(booking);
        if (found.empty()) return;
        // The first match is the one a run would use. If A, B and C match a booking, A wins it,
        // all three count as matched, and the pairs A-B, A-C and B-C are compared.
        ++won[found.front()];
        for (std::size_t i = 0; i < found.size(); ++i) {
            ++matched[found[i]];
            for (std::size_t j = i + 1; j < found.size(); ++j) {
                // Two rules that assign the same category and subcategory do not conflict, however
                // many bookings they share. Since i is before j, the rule tried earlier is always
                // the first of the pair.
                if (found[i]->kategorie != found[j]->kategorie || found[i]->unterkategorie != found[j]->unterkategorie) ++shared[{found[i], found[j]}];
            }
        }
    });
    RuleCheck check;
    for (const Rule& rule : list) {
        // A rule is listed as without hits or as hidden, not both; the two tests further down are
        // independent and can list the same rule again.
        if (!matched.count(&rule)) {
            check.ohne_treffer.push_back(ref_of(rule));
        } else if (!won.count(&rule)) {
            check.verdeckt.push_back(ref_of(rule));
        }
        if (!known(rule)) check.ohne_kategorie.push_back(ref_of(rule));
        if (rule_unreadable(rule.schluesselwort)) check.unlesbar.push_back(ref_of(rule));
    }
    // Pairs in the order of their first rule, then their second (the rules' addresses follow it).
    for (const auto& [pair, count] : shared) check.konflikte.push_back({ref_of(*pair.first), ref_of(*pair.second), count});
    return check;
}

}  // namespace

// A rule counts as known when its category exists; its subcategory is not looked up.
RuleCheck check_rules(db::Connection& c, const std::string& ref_owner, const std::string& owner) {
    const CategoryRules rules(c, ref_owner);
    const std::set<std::string> categories = category_names(c, ref_owner);
    return check_kind(
        c, owner, rules.rules(), [&](const BookingForRules& booking) { return rules.all_matches(booking.text, booking.facts()); },
        [&](const CategoryRule& rule) { return categories.count(rule.kategorie) > 0; });
}

RuleCheck check_subcategory_rules(db::Connection& c, const std::string& ref_owner, const std::string& owner) {
    const SubcategoryRules rules(c, ref_owner);
    const std::set<std::string> categories = category_names(c, ref_owner);
    return check_kind(
        c, owner, rules.rules(),
        [&](const BookingForRules& booking) {
            // The empty list makes check_kind pass over the booking, so it counts for no rule.
            return booking.kategorie.empty() ? std::vector<const SubcategoryRule*>() : rules.all_matches(booking.kategorie, booking.text, booking.facts());
        },
        [&](const SubcategoryRule& rule) { return categories.count(rule.kategorie) > 0; });
}

}  // namespace zentavo::services
