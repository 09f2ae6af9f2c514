/*
 * Stores categories, subcategories and keyword rules, and gives bookings their categories from
 * them. Two owners run through the code: ref_owner holds the categories and rules, owner holds the
 * bookings. The quick functions store the category or subcategory, then its rules, then update the
 * named bookings and last, if asked, the other bookings the keywords reach. That reach is found in
 * one of two ways: match_condition builds SQL from words, while uncategorised_matching tries a
 * rule with further conditions booking by booking. Statement texts grow together with their
 * parameters, whose order must follow the markers.
 */
#include "services/reference_data.h"

#include <algorithm>

#include "services/category_rules.h"
#include "services/rule_order.h"

#include "util/csv.h"
#include "util/errors.h"
#include "util/text.h"

namespace zentavo::services {

namespace {

// A count of 3 gives "%s, %s, %s" and 0 gives an empty text. The callers here ask only for lists
// they have found to be non-empty.
std::string placeholders(std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += i == 0 ? "%s" : ", %s";
    return text;
}

// Check and insert are one statement. The markers are filled by position, so name and owner are
// passed twice: once for the new row, once for the check.
void insert_category_unless_present(db::Connection& c, const std::string& ref_owner, const std::string& name) {
    c.execute("INSERT INTO category (name, user_id) SELECT %s, %s WHERE NOT EXISTS (SELECT 1 FROM category WHERE name = %s AND user_id = %s)",
              {name, ref_owner, name, ref_owner});
}

void insert_subcategory_unless_present(db::Connection& c, const std::string& ref_owner, const std::string& kategorie, const std::string& name) {
    c.execute("INSERT INTO subcategory (kategorie, name, user_id) SELECT %s, %s, %s "
              "WHERE NOT EXISTS (SELECT 1 FROM subcategory WHERE kategorie = %s AND name = %s AND user_id = %s)",
              {kategorie, name, ref_owner, kategorie, name, ref_owner});
}

// The owner's bookings without category that the rule matches, tried as every run tries it:
// conditions beside the words need the booking's amount, references and account.
std::vector<std::int64_t> uncategorised_matching(db::Connection& c, const std::string& owner, const std::string& rule_text) {
    // The matcher is built once from this single rule and reused for every row, so a match means
    // this rule alone and says nothing about earlier rules of the set.
    const RuleMatcher matcher({rule_text});
    std::vector<std::int64_t> ids;
    const AccountNames accounts = account_names(c, owner);
    StoredBookingFacts facts;
    db::Cursor cursor = c.execute("SELECT buchungen.id, beschreibung, kommentar, betrag, " + rule_facts_columns() + " FROM buchungen" + RULE_FACTS_JOIN +
                                      " WHERE buchungen.user_id = %s AND (kategorie IS NULL OR kategorie = '')",
                                  {owner});
    while (auto row = cursor.fetchone()) {
        // The 4 is the index of the first fact column, behind id, beschreibung, kommentar and
        // betrag. Another column placed before the facts in the SELECT has to move it.
        facts.read_from(*row, 4, accounts);
        const std::string text = rule_match_text((*row)[1].is_null() ? "" : (*row)[1].as_text(), (*row)[2].is_null() ? "" : (*row)[2].as_text());
        // A null amount is passed as no amount, so the booking is not mistaken for one of 0.
        if (matcher.first_match(text, facts.with((*row)[3].is_null() ? std::nullopt : std::optional<double>((*row)[3].as_double())))) {
            ids.push_back((*row)[0].as_int());
        }
    }
    return ids;
}

bool with_conditions(const std::vector<KeywordGroup>& groups) {
    return std::any_of(groups.begin(), groups.end(), [](const KeywordGroup& group) { return group.has_conditions(); });
}

// The ids as "IN (...)" parameters after `params`.
std::string id_list(const std::vector<std::int64_t>& ids, db::Params& params) {
    // The ids go behind the parameters already present, so the returned text must stand after
    // their markers. With name and owner in params, the ids 7 and 9 give "(%s, %s)" and four
    // parameters in all.
    for (const std::int64_t id : ids) params.emplace_back(id);
    return "(" + placeholders(ids.size()) + ")";
}

}  // namespace

void add_rule_categories(db::Connection& c, const std::string& ref_owner, const std::string& kategorie, const std::optional<std::string>& unterkategorie) {
    if (kategorie.empty()) return;
    insert_category_unless_present(c, ref_owner, kategorie);
    // An absent and an empty subcategory are treated alike: only the category is added.
    if (unterkategorie && !unterkategorie->empty()) insert_subcategory_unless_present(c, ref_owner, kategorie, *unterkategorie);
}

// The lines "Miete", "  Mai " and a blank one give the parts "Miete" and "Mai". A text of blank
// lines gives an empty list, which match_condition then leaves out as a group.
std::vector<std::string> keyword_parts(std::string_view keyword) {
    std::vector<std::string> parts;
    for (const std::string_view line : util::split_lines(keyword)) {
        std::string part = util::trim(line);
        if (!part.empty()) parts.push_back(std::move(part));
    }
    return parts;
}

std::vector<SubcategoryRow> list_subcategories(db::Connection& c, const std::string& ref_owner, const std::optional<std::string>& kategorie) {
    std::vector<SubcategoryRow> result;
    db::Cursor cursor = kategorie ? c.execute("SELECT id, kategorie, name, icon FROM subcategory WHERE user_id = %s AND kategorie = %s ORDER BY name",
                                              {ref_owner, *kategorie})
                                  : c.execute("SELECT id, kategorie, name, icon FROM subcategory WHERE user_id = %s ORDER BY kategorie, name", {ref_owner});
    while (auto row = cursor.fetchone()) {
        result.push_back({(*row)[0].as_int(), (*row)[1].as_text(), (*row)[2].as_text(), (*row)[3].is_null() ? "" : (*row)[3].as_text()});
    }
    return result;
}

// Inserts without the presence check that the quick creation makes, because the caller wants the
// id of a new row back.
std::int64_t add_subcategory(db::Connection& c, const std::string& ref_owner, const std::string& kategorie, const std::string& name) {
    return db::transaction(c, [&](db::Connection&) {
        return c.execute("INSERT INTO subcategory (kategorie, name, user_id) VALUES (%s, %s, %s)", {kategorie, name, ref_owner}).lastrowid();
    });
}

void delete_subcategory(db::Connection& c, const std::string& ref_owner, std::int64_t id) {
    db::transaction(c, [&](db::Connection&) { c.execute("DELETE FROM subcategory WHERE id = %s AND user_id = %s", {id, ref_owner}); });
}

void add_category(db::Connection& c, const std::string& ref_owner, const std::string& name) {
    db::transaction(c, [&](db::Connection&) { insert_category_unless_present(c, ref_owner, name); });
}

void delete_category_with_rules(db::Connection& c, const std::string& ref_owner, std::int64_t id) {
    db::transaction(c, [&](db::Connection&) {
        // The rules go first because their category name is read from the category row: once that
        // row is deleted the inner SELECT finds nothing and the rules would stay. For an id the
        // owner does not have it yields null, which equals no kategorie, so nothing is deleted.
        c.execute("DELETE FROM keyword_category WHERE user_id = %s AND kategorie = (SELECT name FROM category WHERE id = %s AND user_id = %s)",
                  {ref_owner, id, ref_owner});
        c.execute("DELETE FROM category WHERE id = %s AND user_id = %s", {id, ref_owner});
    });
}

// Only the very first character decides, so a "[" after a leading blank is part of an ordinary
// keyword. The JSON branch can throw ValidationError from checked_rule_text; the other branch
// wraps the text as it is, line breaks included.
std::string keyword_rule_text(const std::string& keyword) {
    if (keyword.empty()) return keyword;
    if (keyword.front() == '[') return checked_rule_text(keyword);
    return format_kw_rule_json({KeywordGroup{{keyword}}});
}

void add_keyword_rule(db::Connection& c, const std::string& ref_owner, const KeywordRuleFields& fields) {
    db::transaction(c, [&](db::Connection&) {
        const std::int64_t id = c.execute("INSERT INTO keyword_category (schluesselwort, kategorie, unterkategorie, user_id) VALUES (%s, %s, %s, %s)",
                                          {fields.rule_text, fields.kategorie, db::Value(fields.unterkategorie), ref_owner})
                                    .lastrowid();
        // The rule is placed by its row id, so the insert has to come first. Sharing one
        // transaction keeps a failure in a later step from leaving a rule without its place or
        // category.
        place_new_rule(c, RuleKind::kategorie, ref_owner, id);
        add_rule_categories(c, ref_owner, fields.kategorie, fields.unterkategorie);
    });
}

// Writes only the three text columns and does not call place_new_rule, so an edited rule is not
// placed anew. Categories the edited rule names are added, while those it named before are not
// removed.
void update_keyword_rule(db::Connection& c, const std::string& ref_owner, std::int64_t id, const KeywordRuleFields& fields) {
    db::transaction(c, [&](db::Connection&) {
        c.execute("UPDATE keyword_category SET schluesselwort = %s, kategorie = %s, unterkategorie = %s WHERE id = %s AND user_id = %s",
                  {fields.rule_text, fields.kategorie, db::Value(fields.unterkategorie), id, ref_owner});
        add_rule_categories(c, ref_owner, fields.kategorie, fields.unterkategorie);
    });
}

void delete_keyword_rule(db::Connection& c, const std::string& ref_owner, std::int64_t id) {
    db::transaction(c, [&](db::Connection&) { c.execute("DELETE FROM keyword_category WHERE id = %s AND user_id = %s", {id, ref_owner}); });
}

std::optional<StoredKeywordRule> find_keyword_rule(db::Connection& c, const std::string& ref_owner, std::int64_t id) {
    auto row = c.execute("SELECT id, schluesselwort, kategorie, unterkategorie FROM keyword_category WHERE id = %s AND user_id = %s", {id, ref_owner})
                   .fetchone();
    if (!row) return std::nullopt;
    return StoredKeywordRule{(*row)[0].as_int(), (*row)[1].as_text(), (*row)[2].as_text(), (*row)[3].as_text()};
}

void set_icon(db::Connection& c, const std::string& ref_owner, IconOwner table, std::int64_t id, const std::string& icon) {
    // A table name cannot be a parameter, so it is chosen from two fixed words by the enum; the
    // icon, id and owner still go in as parameters.
    const std::string statement = std::string("UPDATE ") + (table == IconOwner::category ? "category" : "subcategory") +
                                  " SET icon = %s WHERE id = %s AND user_id = %s";
    db::transaction(c, [&](db::Connection&) { c.execute(statement, {icon.empty() ? db::Value() : db::Value(icon), id, ref_owner}); });
}

// Parts of a group are joined by AND, groups by OR. The groups {"Miete", "Mai"} and {"Strom"} give
// "((P AND P) OR (P))", where P is the pair of LIKE tests, and six parameters: each part is added
// twice, once for beschreibung and once for kommentar.
std::optional<MatchCondition> match_condition(const std::vector<std::vector<std::string>>& groups) {
    MatchCondition condition;
    std::string any;
    for (const auto& group : groups) {
        std::string all;
        for (const std::string& part : group) {
            all += (all.empty() ? "" : " AND ") + std::string("(beschreibung LIKE %s OR kommentar LIKE %s)");
            condition.params.emplace_back("%" + part + "%");
            condition.params.emplace_back("%" + part + "%");
        }
        if (!all.empty()) any += (any.empty() ? "(" : " OR (") + all + ")";
    }
    // No usable part means no condition instead of an empty one, which would leave a dangling AND
    // in the callers' statements. They take it as reaching no booking, never as reaching all of
    // them.
    if (any.empty()) return std::nullopt;
    condition.sql = "(" + any + ")";
    return condition;
}

// Works in a fixed order within one transaction: category rows, rule, named bookings, then the
// rest of the ledger. The result counts only the last step, so naming three bookings without
// apply_to_all returns 0. Once the named bookings have a non-empty category, the last step passes
// them over and does not count them.
std::int64_t create_category_quick(db::Connection& c, const std::string& ref_owner, const std::string& owner, const QuickCategory& quick) {
    return db::transaction(c, [&](db::Connection&) -> std::int64_t {
        insert_category_unless_present(c, ref_owner, quick.name);
        if (quick.unterkategorie) insert_subcategory_unless_present(c, ref_owner, quick.name, *quick.unterkategorie);
        if (!quick.rule_groups.empty()) {
            const std::int64_t id =
                c.execute("INSERT INTO keyword_category (schluesselwort, kategorie, unterkategorie, user_id) VALUES (%s, %s, %s, %s)",
                          {quick.rule_text, quick.name, quick.unterkategorie ? db::Value(*quick.unterkategorie) : db::Value(), ref_owner})
                    .lastrowid();
            place_new_rule(c, RuleKind::kategorie, ref_owner, id);
        }
        // This text and assignment_params depend on the same test: with a subcategory there are
        // two markers and two values, without one there is one of each. Changing one side alone
        // would shift every later parameter.
        const std::string assignment = quick.unterkategorie ? "kategorie = %s, kategorie2 = %s, manually_edit = 1" : "kategorie = %s, manually_edit = 1";
        // Gives a fresh list on each call, since every statement appends its own owner, ids or
        // search texts behind the assigned values.
        const auto assignment_params = [&] {
            db::Params params{quick.name};
            if (quick.unterkategorie) params.emplace_back(*quick.unterkategorie);
            return params;
        };
        if (!quick.buchung_ids.empty()) {
            db::Params params = assignment_params();
            params.emplace_back(owner);
            const std::string ids = id_list(quick.buchung_ids, params);
            c.execute("UPDATE buchungen SET " + assignment + " WHERE user_id = %s AND id IN " + ids, params);
        }
        if (!quick.apply_to_all || quick.rule_groups.empty()) return 0;
        // LIKE tests on the words cannot express conditions on amount, references or account, so
        // such a rule is tried in code. One group with conditions is enough to send the whole rule
        // this way.
        if (with_conditions(quick.rule_groups)) {
            std::int64_t changed = 0;
            db::Cursor update = c.cursor();
            // The ids are collected completely before the first update, so no row is changed while
            // the search is still reading.
            for (const std::int64_t id : uncategorised_matching(c, owner, quick.rule_text)) {
                db::Params params = assignment_params();
                params.emplace_back(owner);
                params.emplace_back(id);
                changed += update.execute("UPDATE buchungen SET " + assignment + " WHERE user_id = %s AND id = %s", params).rowcount();
            }
            return changed;
        }
        std::vector<std::vector<std::string>> groups;
        // No group has conditions at this point, so the keywords alone carry the whole rule into
        // SQL.
        for (const KeywordGroup& group : quick.rule_groups) groups.push_back(group.keywords);
        const auto condition = match_condition(groups);
        if (!condition) return 0;
        db::Params params = assignment_params();
        params.emplace_back(owner);
        // The search texts come last because the condition stands at the end of the statement,
        // behind the assignment and the owner.
        params.insert(params.end(), condition->params.begin(), condition->params.end());
        return c.execute("UPDATE buchungen SET " + assignment + " WHERE user_id = %s AND (kategorie IS NULL OR kategorie = '') AND " + condition->sql, params)
            .rowcount();
    });
}

// Stores one rule per keyword, then updates the named bookings, then maps further bookings of the
// category. The named ones are changed whatever category or subcategory they have; the mapping
// fills only empty subcategories, and it alone is counted in the result.
std::int64_t create_subcategory_quick(db::Connection& c, const std::string& ref_owner, const std::string& owner, const QuickSubcategory& quick) {
    return db::transaction(c, [&](db::Connection&) -> std::int64_t {
        insert_subcategory_unless_present(c, ref_owner, quick.kategorie, quick.name);
        for (const std::string& keyword : quick.keywords) {
            const bool stored = c.execute("SELECT 1 FROM keyword_subcategory WHERE schluesselwort = %s AND kategorie = %s AND user_id = %s",
                                          {keyword, quick.kategorie, ref_owner})
                                    .fetchone()
                                    .has_value();
            // Within a category a keyword points to one subcategory here: a stored rule is
            // redirected to the new name and is not placed again, and only a new rule gets a
            // place. Sending the same keyword twice therefore takes the update branch the second
            // time.
            if (stored) {
                c.execute("UPDATE keyword_subcategory SET unterkategorie = %s WHERE schluesselwort = %s AND kategorie = %s AND user_id = %s",
                          {quick.name, keyword, quick.kategorie, ref_owner});
            } else {
                const std::int64_t id = c.execute("INSERT INTO keyword_subcategory (schluesselwort, kategorie, unterkategorie, user_id) VALUES (%s, %s, %s, %s)",
                                                  {keyword, quick.kategorie, quick.name, ref_owner})
                                            .lastrowid();
                place_new_rule(c, RuleKind::unterkategorie, ref_owner, id);
            }
        }
        if (!quick.buchung_ids.empty()) {
            db::Params params{quick.name, owner};
            const std::string ids = id_list(quick.buchung_ids, params);
            c.execute("UPDATE buchungen SET kategorie2 = %s, manually_edit = 1 WHERE user_id = %s AND id IN " + ids, params);
        }
        if (!quick.apply_to_all) return 0;
        std::int64_t mapped = 0;
        // Each statement takes only bookings still without a subcategory, so a booking that
        // contains two of the keywords is filled by the first and, as the name is not empty,
        // counted once.
        for (const std::string& keyword : quick.keywords) {
            // The lines of a keyword form a single group, so a booking must contain all of them.
            const auto condition = match_condition({keyword_parts(keyword)});
            if (!condition) continue;
            db::Params params{quick.name, owner, quick.kategorie};
            params.insert(params.end(), condition->params.begin(), condition->params.end());
            mapped += c.execute("UPDATE buchungen SET kategorie2 = %s, manually_edit = 1 WHERE user_id = %s AND kategorie = %s "
                                "AND (kategorie2 IS NULL OR kategorie2 = '') AND " + condition->sql,
                                params)
                          .rowcount();
        }
        return mapped;
    });
}

std::int64_t count_matches(db::Connection& c, const std::string& owner, bool subcategory_mode, const std::optional<std::string>& kategorie,
                           const std::vector<std::vector<std::string>>& groups) {
    // Uses the same condition as the quick creation's SQL updates, so the count follows their
    // matching. Changing the tests for empty categories here or there would make the two disagree.
    const auto condition = match_condition(groups);
    if (!condition) return 0;
    std::string where = "user_id = %s";
    db::Params params{owner};
    if (subcategory_mode) {
        where += " AND (kategorie2 IS NULL OR kategorie2 = '')";
        // Without a category, bookings lacking a subcategory are counted across all categories.
        if (kategorie) {
            where += " AND kategorie = %s";
            params.emplace_back(*kategorie);
        }
    } else {
        where += " AND (kategorie IS NULL OR kategorie = '')";
    }
    params.insert(params.end(), condition->params.begin(), condition->params.end());
    // COUNT without grouping gives a row even when nothing matches, so value() has one to read.
    return c.execute("SELECT COUNT(*) FROM buchungen WHERE " + where + " AND " + condition->sql, params).fetchone().value()[0].as_int();
}

std::optional<std::int64_t> count_rule_matches(db::Connection& c, const std::string& owner, const std::string& sent) {
    // The parsed groups decide before the stricter check runs, so a rule of words only returns
    // none and never reaches checked_rule_text.
    if (!with_conditions(parse_kw_rule(sent))) return std::nullopt;
    std::string rule_text;
    try {
        rule_text = checked_rule_text(sent);
    } catch (const ValidationError&) {
        return 0;  // while it is typed, a condition may not read yet: saving names it
    }
    return static_cast<std::int64_t>(uncategorised_matching(c, owner, rule_text).size());
}

std::vector<SubcategorySum> subcategory_sums(db::Connection& c, const std::string& owner, const std::vector<int>& years, const std::vector<int>& months,
                                             const std::optional<std::string>& konto, const std::optional<std::string>& kategorie) {
    std::string where = "user_id = %s AND kategorie2 IS NOT NULL AND kategorie2 != ''";
    db::Params params{owner};
    // Each optional filter adds its text and its values in the same step, which keeps markers and
    // parameters in line. Two years and a konto give the order owner, year, year, konto; an empty
    // list or absent value leaves that filter out.
    if (!years.empty()) {
        where += " AND YEAR(datum) IN (" + placeholders(years.size()) + ")";
        for (const int year : years) params.emplace_back(year);
    }
    if (!months.empty()) {
        where += " AND MONTH(datum) IN (" + placeholders(months.size()) + ")";
        for (const int month : months) params.emplace_back(month);
    }
    if (konto) {
        where += " AND konto = %s";
        params.emplace_back(*konto);
    }
    if (kategorie) {
        where += " AND kategorie = %s";
        params.emplace_back(*kategorie);
    }
    std::vector<SubcategorySum> sums;
    // Rows come by category and within it by the largest soll first. SUM over nothing but nulls is
    // null, which is read as 0.0 below.
    db::Cursor cursor = c.execute("SELECT kategorie, kategorie2, SUM(soll) AS s, SUM(haben), COUNT(*) FROM buchungen WHERE " + where +
                                      " GROUP BY kategorie, kategorie2 ORDER BY kategorie ASC, s DESC",
                                  params);
    while (auto row = cursor.fetchone()) {
        sums.push_back({(*row)[0].is_null() ? "" : (*row)[0].as_text(), (*row)[1].as_text(), (*row)[2].as_double(0.0), (*row)[3].as_double(0.0),
                        (*row)[4].as_int()});
    }
    return sums;
}

}  // namespace zentavo::services
