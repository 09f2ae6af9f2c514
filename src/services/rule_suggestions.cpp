/*
 * Turns repeated corrections by hand into proposed keyword rules and carries out or dismisses
 * them. Suggestions are not stored: candidates computes them afresh from the bookings on each
 * call, and listing, lookup, accepting and dismissing all build on it. Only the decision is kept,
 * under counterparty and category, and it stops the same proposal from coming back. Accepting
 * stores the rule, places it, updates the counted bookings and records the decision in one
 * transaction.
 */
#include "services/rule_suggestions.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "services/category_rules.h"
#include "services/keyword_rules.h"
#include "services/reference_data.h"
#include "services/rule_order.h"
#include "util/errors.h"
#include "util/text.h"

namespace zentavo::services {

namespace {

// Counted within one category: two corrections to the same category are enough, one each to two
// categories are not.
constexpr std::size_t CORRECTIONS_NEEDED = 2;
// A shorter keyword would be found inside too many other texts.
constexpr std::size_t SHORTEST_KEYWORD = 3;

// These names are stored with each decision and compared again later; changing one would make
// earlier decisions of that kind go unrecognised.
const char* art_name(Counterparty art) {
    switch (art) {
        case Counterparty::creditor: return "glaeubiger";
        case Counterparty::iban: return "iban";
        case Counterparty::payee: return "text";
    }
    return "text";
}

struct Correction {
    std::int64_t id = 0;
    std::string payee;  // whitespace collapsed, as typed
    std::string match_text;
    std::string kategorie, kategorie2;
};

// Without " | " the search gives npos and the whole description is the payee. "Stadtwerke  Nord |
// Abschlag Mai" becomes "Stadtwerke Nord".
std::string payee_of(const std::string& beschreibung) {
    const auto bar = beschreibung.find(" | ");
    return util::collapse_whitespace(util::strip(beschreibung.substr(0, bar)));
}

// Brings an IBAN written in blocks and one written without blanks to the same key: "de12 3456"
// becomes "DE123456".
std::string without_blanks(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    return util::to_upper(text);
}

std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start < text.size()) {
        // Without a further blank the word ends with the text; an empty stretch between two blanks
        // gives no word.
        const auto blank = std::min(text.find(' ', start), text.size());
        if (blank > start) words.push_back(text.substr(start, blank - start));
        start = blank + 1;
    }
    return words;
}

// The words all payee texts begin with (letter case aside), as the first of them writes them:
// a keyword every corrected booking contains.
std::string common_words(const std::vector<Correction>& corrections) {
    // Needs at least one correction. "Stadtwerke Nord Strom" and "stadtwerke nord Gas" give
    // "Stadtwerke Nord".
    const std::vector<std::string> first = words_of(corrections.front().payee);
    std::size_t count = first.size();
    for (const Correction& correction : corrections) {
        const std::vector<std::string> other = words_of(correction.payee);
        std::size_t same = 0;
        while (same < count && same < other.size() && util::to_lower(first[same]) == util::to_lower(other[same])) ++same;
        // The count can only shrink, so one payee with a different first word makes the keyword
        // empty.
        count = same;
    }
    std::string keyword;
    for (std::size_t i = 0; i < count; ++i) keyword += (i == 0 ? "" : " ") + first[i];
    return keyword;
}

// Carries what accepting needs beyond the suggestion shown: the stored form of the rule and the
// exact bookings to update.
struct Candidate {
    RuleSuggestion suggestion;
    std::string rule_text;
    std::vector<std::int64_t> changes;  // bookings the rule would change
};

std::vector<Candidate> candidates(db::Connection& c, const std::string& owner, const std::string& ref_owner) {
    // Corrections grouped by counterparty, then by the category given by hand.
    std::map<std::pair<Counterparty, std::string>, std::map<std::string, std::vector<Correction>>> groups;
    // The left join keeps bookings that have no reference row. Sorting by id matters further down,
    // where the last correction of a group is taken as the newest.
    db::Cursor cursor = c.execute(
        "SELECT b.id, b.beschreibung, b.kommentar, b.gegen_iban, r.glaeubiger_id, b.kategorie, b.kategorie2 "
        "FROM buchungen AS b LEFT JOIN buchung_referenzen AS r ON r.buchung_id = b.id "
        "WHERE b.user_id = %s AND b.manually_edit = 1 AND b.kategorie IS NOT NULL AND b.kategorie NOT IN ('', 'Sonstiges') ORDER BY b.id",
        {owner});
    while (auto row = cursor.fetchone()) {
        const std::string beschreibung = (*row)[1].as_text();
        Correction correction{(*row)[0].as_int(), payee_of(beschreibung), rule_match_text(beschreibung, (*row)[2].as_text()), (*row)[5].as_text(),
                              (*row)[6].as_text()};
        const std::string creditor = util::strip((*row)[4].as_text()), iban = without_blanks((*row)[3].as_text());
        std::pair<Counterparty, std::string> key;
        // The strongest mark decides the group: creditor id, then IBAN, then payee. A booking with
        // none of them cannot be tied to a counterparty and is skipped.
        if (!creditor.empty()) {
            key = {Counterparty::creditor, creditor};
        } else if (!iban.empty()) {
            key = {Counterparty::iban, iban};
        } else if (!correction.payee.empty()) {
            key = {Counterparty::payee, util::to_lower(correction.payee)};
        } else {
            continue;
        }
        // The category is read for the lookup before push_back takes over the contents, so the
        // move does not empty the key.
        groups[key][correction.kategorie].push_back(std::move(correction));
    }

    std::set<std::tuple<std::string, std::string, std::string>> decided;
    // Accepted and dismissed decisions are loaded alike, since either one closes the proposal.
    db::Cursor decisions = c.execute("SELECT merkmal_art, merkmal, kategorie FROM regelvorschlag_entscheidung WHERE user_id = %s", {owner});
    while (auto row = decisions.fetchone()) decided.emplace((*row)[0].as_text(), (*row)[1].as_text(), (*row)[2].as_text());
    std::set<std::string> rule_texts;
    db::Cursor stored = c.execute("SELECT schluesselwort FROM keyword_category WHERE user_id = %s", {ref_owner});
    while (auto row = stored.fetchone()) rule_texts.insert((*row)[0].as_text());
    const CategoryRules rules(c, ref_owner);

    std::vector<Candidate> result;
    for (const auto& [key, by_category] : groups) {
        // The category given most often wins; of equals, the one given last.
        const std::vector<Correction>* chosen = nullptr;
        for (const auto& [kategorie, corrections] : by_category) {
            // Three corrections beat two. With two each, ids 4 and 9 against 7 and 12, the second
            // category wins because 12 is the newer correction.
            if (chosen == nullptr || corrections.size() > chosen->size() ||
                (corrections.size() == chosen->size() && corrections.back().id > chosen->back().id)) {
                chosen = &corrections;
            }
        }
        if (chosen == nullptr || chosen->size() < CORRECTIONS_NEEDED) continue;
        const std::string& kategorie = chosen->front().kategorie;
        // The category is part of the key, so a decision for one category leaves the same
        // counterparty open to a proposal for another.
        if (decided.count({art_name(key.first), key.second, kategorie})) continue;
        // Only when the existing rules give this category to every correction is the proposal
        // superfluous; a single one they miss or assign differently keeps it open. The rules are
        // tried on the text alone here.
        const bool ruled_already = std::all_of(chosen->begin(), chosen->end(), [&](const Correction& correction) {
            const CategoryRule* rule = rules.first_match(correction.match_text);
            return rule != nullptr && rule->kategorie == kategorie;
        });
        if (ruled_already) continue;
        const std::string keyword = common_words(*chosen);
        if (keyword.size() < SHORTEST_KEYWORD) continue;
        const std::string rule_text = keyword_rule_text(keyword);
        // Compares the rule text without its category, so a keyword that already leads elsewhere
        // is not proposed a second time.
        if (rule_texts.count(rule_text)) continue;
        // The keyword comes from the cleaned payee, while rules are tested on the match text; this
        // makes sure the new rule really matches the corrections it came from.
        const bool matches_all = std::all_of(chosen->begin(), chosen->end(), [&](const Correction& correction) {
            return match_kw_rule(rule_text, correction.match_text);
        });
        if (!matches_all) continue;

        Candidate candidate;
        RuleSuggestion& suggestion = candidate.suggestion;
        suggestion.id = chosen->back().id;
        suggestion.art = key.first;
        suggestion.merkmal = key.second;
        suggestion.schluesselwort = keyword;
        suggestion.kategorie = kategorie;
        const std::string& sub = chosen->front().kategorie2;
        // A subcategory is proposed only if all corrections agree on it; otherwise it stays empty
        // and the rule sets just the category.
        const bool one_sub = std::all_of(chosen->begin(), chosen->end(), [&](const Correction& correction) { return correction.kategorie2 == sub; });
        if (one_sub) suggestion.unterkategorie = sub;
        for (const Correction& correction : *chosen) suggestion.korrigiert.push_back(correction.id);
        candidate.rule_text = rule_text;
        result.push_back(std::move(candidate));
    }
    if (result.empty()) return result;

    // One pass over the bookings not set by hand finds what each rule would change; each rule is
    // parsed once.
    std::vector<RuleMatcher> matchers;
    // matchers[i] belongs to result[i], so the result must not be reordered until the pass over
    // the bookings is done.
    for (const Candidate& candidate : result) matchers.emplace_back(std::vector<std::string>{candidate.rule_text});
    db::Cursor others = c.execute(
        "SELECT id, beschreibung, kommentar, kategorie, kategorie2 FROM buchungen WHERE user_id = %s AND (manually_edit IS NULL OR manually_edit = 0)",
        {owner});
    while (auto row = others.fetchone()) {
        const std::string text = rule_match_text((*row)[1].as_text(), (*row)[2].as_text());
        for (std::size_t i = 0; i < result.size(); ++i) {
            const RuleSuggestion& suggestion = result[i].suggestion;
            // The subcategory counts only when the suggestion has one. For "Wohnen / Strom" a
            // booking with "Wohnen" alone differs; for plain "Wohnen" it does not and is left out.
            const bool differs = (*row)[3].as_text() != suggestion.kategorie ||
                                 (!suggestion.unterkategorie.empty() && (*row)[4].as_text() != suggestion.unterkategorie);
            // Each candidate is tested by itself, so one booking can be counted for several
            // suggestions.
            if (differs && matchers[i].first_match(text)) result[i].changes.push_back((*row)[0].as_int());
        }
    }
    for (Candidate& candidate : result) candidate.suggestion.treffer = static_cast<std::int64_t>(candidate.changes.size());
    std::sort(result.begin(), result.end(), [](const Candidate& a, const Candidate& b) { return a.suggestion.id > b.suggestion.id; });
    return result;
}

// Works on a fresh computation, so an id can go stale: after corrections 4 and 9 the id is 9, and
// once booking 12 gets the same correction it is 12, and 9 ends in NotFound.
Candidate find_candidate(db::Connection& c, const std::string& owner, const std::string& ref_owner, std::int64_t id) {
    for (Candidate& candidate : candidates(c, owner, ref_owner)) {
        if (candidate.suggestion.id == id) return std::move(candidate);
    }
    throw NotFound("Regelvorschlag nicht gefunden");
}

// One row per counterparty and category: a later decision replaces the earlier one instead of
// failing on the key.
void record_decision(db::Connection& c, const std::string& owner, const RuleSuggestion& suggestion, const char* decision) {
    c.execute("INSERT INTO regelvorschlag_entscheidung (user_id, merkmal_art, merkmal, kategorie, entscheidung) VALUES (%s, %s, %s, %s, %s) "
              "ON CONFLICT(user_id, merkmal_art, merkmal, kategorie) DO UPDATE SET entscheidung = excluded.entscheidung",
              {owner, art_name(suggestion.art), suggestion.merkmal, suggestion.kategorie, decision});
}

}  // namespace

std::vector<RuleSuggestion> rule_suggestions(db::Connection& c, const std::string& owner, const std::string& ref_owner) {
    std::vector<RuleSuggestion> result;
    for (Candidate& candidate : candidates(c, owner, ref_owner)) result.push_back(std::move(candidate.suggestion));
    return result;
}

// A booking corrected to a category that lost within its counterparty is in no suggestion's list,
// so it gives none.
std::optional<RuleSuggestion> suggestion_for_booking(db::Connection& c, const std::string& owner, const std::string& ref_owner, std::int64_t buchung_id) {
    for (RuleSuggestion& suggestion : rule_suggestions(c, owner, ref_owner)) {
        if (std::find(suggestion.korrigiert.begin(), suggestion.korrigiert.end(), buchung_id) != suggestion.korrigiert.end()) return suggestion;
    }
    return std::nullopt;
}

std::int64_t accept_suggestion(db::Connection& c, const std::string& owner, const std::string& ref_owner, std::int64_t id) {
    return db::transaction(c, [&](db::Connection&) {
        // Computed inside the transaction, so the rule, the bookings and the decision all rest on
        // the same state.
        const Candidate candidate = find_candidate(c, owner, ref_owner, id);
        const RuleSuggestion& suggestion = candidate.suggestion;
        // An empty subcategory is stored as null and keeps the updates below from touching
        // kategorie2.
        const std::optional<std::string> sub =
            suggestion.unterkategorie.empty() ? std::nullopt : std::optional<std::string>(suggestion.unterkategorie);
        const std::int64_t rule = c.execute("INSERT INTO keyword_category (schluesselwort, kategorie, unterkategorie, user_id) VALUES (%s, %s, %s, %s)",
                                            {candidate.rule_text, suggestion.kategorie, db::Value(sub), ref_owner})
                                      .lastrowid();
        // Has to follow the insert, because it looks the rule up among the stored ones and does
        // nothing if it is not there.
        place_new_rule(c, RuleKind::kategorie, ref_owner, rule);
        add_rule_categories(c, ref_owner, suggestion.kategorie, sub);
        std::int64_t applied = 0;
        const std::string assignment = sub ? "kategorie = %s, kategorie2 = %s" : "kategorie = %s";
        for (const std::int64_t booking : candidate.changes) {
            // The values must follow the placeholders: category, subcategory if set, booking id,
            // owner.
            db::Params params{suggestion.kategorie};
            if (sub) params.emplace_back(*sub);
            params.insert(params.end(), {db::Value(booking), db::Value(owner)});
            // The condition on manually_edit is repeated here so that an update can never
            // overwrite a category set by hand; the sum counts only rows actually updated.
            applied += c.execute("UPDATE buchungen SET " + assignment + " WHERE id = %s AND user_id = %s AND (manually_edit IS NULL OR manually_edit = 0)",
                                 params)
                           .rowcount();
        }
        // Keeps the proposal closed even if the new rule is deleted later.
        record_decision(c, owner, suggestion, "angenommen");
        return applied;
    });
}

void dismiss_suggestion(db::Connection& c, const std::string& owner, const std::string& ref_owner, std::int64_t id) {
    // An unknown id throws inside the transaction, before any decision is written.
    db::transaction(c, [&](db::Connection&) { record_decision(c, owner, find_candidate(c, owner, ref_owner, id).suggestion, "verworfen"); });
}

// The number is the one counted when the suggestion was computed; the subcategory part is dropped
// when there is none.
std::string suggestion_notice(const RuleSuggestion& suggestion) {
    return fmt::format("Regelvorschlag: „{}“ → {}{} (ändert {} weitere Buchungen).", suggestion.schluesselwort, suggestion.kategorie,
                       suggestion.unterkategorie.empty() ? "" : " / " + suggestion.unterkategorie, suggestion.treffer);
}

}  // namespace zentavo::services
