#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "services/keyword_rules.h"

// Categories and subcategories of the reference owner, their icons, and the quick creation of
// a category or subcategory from bookings together with a keyword rule.
namespace zentavo::services {

struct SubcategoryRow {
    std::int64_t id = 0;
    std::string kategorie, name, icon;
};

// With a category only its subcategories (by name), else all (by category, then name).
std::vector<SubcategoryRow> list_subcategories(db::Connection& c, const std::string& ref_owner, const std::optional<std::string>& kategorie);
std::int64_t add_subcategory(db::Connection& c, const std::string& ref_owner, const std::string& kategorie, const std::string& name);
void delete_subcategory(db::Connection& c, const std::string& ref_owner, std::int64_t id);

// Category master rows and category keyword rules as the settings page keeps them.
// Adds the category unless the reference owner has one of that name (that row stays as it is).
void add_category(db::Connection& c, const std::string& ref_owner, const std::string& name);
// In one transaction: the owner's keyword rules of the category's name, then the category.
// Subcategories, subcategory rules, budgets and the bookings' texts stay.
void delete_category_with_rules(db::Connection& c, const std::string& ref_owner, std::int64_t id);

// A rule's category (and subcategory) become rows of the reference owner's set unless present:
// a rule naming a new category creates it. Runs inside the caller's transaction.
void add_rule_categories(db::Connection& c, const std::string& ref_owner, const std::string& kategorie, const std::optional<std::string>& unterkategorie);

// The stored form of a typed keyword: a text beginning with "[" is taken as a rule in JSON form,
// anything else becomes one group holding this one keyword.
std::string keyword_rule_text(const std::string& keyword);
struct KeywordRuleFields {
    std::string rule_text, kategorie;
    std::optional<std::string> unterkategorie;
};
void add_keyword_rule(db::Connection& c, const std::string& ref_owner, const KeywordRuleFields& fields);
// An id the owner does not have changes nothing.
void update_keyword_rule(db::Connection& c, const std::string& ref_owner, std::int64_t id, const KeywordRuleFields& fields);
void delete_keyword_rule(db::Connection& c, const std::string& ref_owner, std::int64_t id);
struct StoredKeywordRule {
    std::int64_t id = 0;
    std::string schluesselwort, kategorie, unterkategorie;
};
std::optional<StoredKeywordRule> find_keyword_rule(db::Connection& c, const std::string& ref_owner, std::int64_t id);

enum class IconOwner { category, subcategory };
// Stores the icon text (null when empty) on the row with this id and owner.
void set_icon(db::Connection& c, const std::string& ref_owner, IconOwner table, std::int64_t id, const std::string& icon);

// Bookings that contain, in description or comment, every part of at least one group
// (SQL LIKE). Groups without parts are left out; none left gives none.
struct MatchCondition {
    std::string sql;
    std::vector<db::Value> params;
};
// A keyword text split at its line breaks into trimmed, non-empty parts: one group.
std::vector<std::string> keyword_parts(std::string_view keyword);
std::optional<MatchCondition> match_condition(const std::vector<std::vector<std::string>>& groups);

struct QuickCategory {
    std::string name;
    std::optional<std::string> unterkategorie;
    std::vector<KeywordGroup> rule_groups;
    std::string rule_text;  // the rule groups as sent, in the stored JSON form
    std::vector<std::int64_t> buchung_ids;
    bool apply_to_all = false;
};
// One transaction; returns how many bookings without category the rule gave the category.
std::int64_t create_category_quick(db::Connection& c, const std::string& ref_owner, const std::string& owner, const QuickCategory& quick);

struct QuickSubcategory {
    std::string name, kategorie;
    std::vector<std::string> keywords;
    std::vector<std::int64_t> buchung_ids;
    bool apply_to_all = false;
};
std::int64_t create_subcategory_quick(db::Connection& c, const std::string& ref_owner, const std::string& owner, const QuickSubcategory& quick);

// How many of the owner's bookings the groups would reach: without category ("hauptkat"), or
// without subcategory within `kategorie` ("unterkat").
std::int64_t count_matches(db::Connection& c, const std::string& owner, bool subcategory_mode, const std::optional<std::string>& kategorie,
                           const std::vector<std::vector<std::string>>& groups);
// How many of the owner's bookings without category a rule sent as JSON groups with conditions
// beside its words would reach, matched as the runs match it; 0 while a condition does not read
// yet (saving names it). None for a rule of words only: count_matches counts those.
std::optional<std::int64_t> count_rule_matches(db::Connection& c, const std::string& owner, const std::string& sent);

struct SubcategorySum {
    std::string kategorie, unterkategorie;
    double soll = 0.0, haben = 0.0;
    std::int64_t anzahl = 0;
};
std::vector<SubcategorySum> subcategory_sums(db::Connection& c, const std::string& owner, const std::vector<int>& years, const std::vector<int>& months,
                                             const std::optional<std::string>& konto, const std::optional<std::string>& kategorie);

}  // namespace zentavo::services
