/*
 * Loads the keyword rules of a reference owner and finds those that fit a booking's text and
 * facts. The matchers see only the keyword texts and answer with positions, which CategoryRules
 * and SubcategoryRules translate back into their stored rules. Subcategory rules are split by
 * category first, so a search covers the rules of one category. The rest supplies the facts:
 * rule_facts_columns names the columns to select, account_names loads the account names, and
 * read_from fills the fields from a row of such a query.
 */
#include "services/category_rules.h"

namespace zentavo::services {

namespace {

std::string text_of(const db::Value& value) { return value.is_null() ? std::string() : value.as_text(); }

// The order by position, then id is what "first" means in first_match; among rules of equal
// position the one with the lower id comes first.
std::vector<CategoryRule> read_rules(db::Connection& c, const std::string& ref_owner) {
    std::vector<CategoryRule> rules;
    db::Cursor cursor = c.execute(
        "SELECT id, schluesselwort, kategorie, unterkategorie, position FROM keyword_category WHERE user_id = %s ORDER BY position, id", {ref_owner});
    while (auto row = cursor.fetchone()) {
        rules.push_back({(*row)[0].as_int(), text_of((*row)[1]), text_of((*row)[2]), text_of((*row)[3]), (*row)[4].is_null() ? 0 : (*row)[4].as_int()});
    }
    return rules;
}

// Keeps one text per rule, even an empty one, so that a position in this list is also the position
// in `rules`.
std::vector<std::string> texts_of(const std::vector<CategoryRule>& rules) {
    std::vector<std::string> texts;
    texts.reserve(rules.size());
    for (const CategoryRule& rule : rules) texts.push_back(rule.schluesselwort);
    return texts;
}

}  // namespace

// matcher_ is built from rules_, and members are initialised in the order of their declaration, so
// the class has to declare rules_ before matcher_.
CategoryRules::CategoryRules(db::Connection& c, const std::string& ref_owner) : rules_(read_rules(c, ref_owner)), matcher_(texts_of(rules_)) {}

const CategoryRule* CategoryRules::first_match(std::string_view text, std::optional<double> betrag) const {
    return first_match(text, BookingFacts{betrag});
}

// The result points into rules_: it is valid only while this object lives and the vector is
// unchanged. No match gives nullptr.
const CategoryRule* CategoryRules::first_match(std::string_view text, const BookingFacts& facts) const {
    const auto found = matcher_.first_match(text, facts);
    return found ? &rules_[*found] : nullptr;
}

std::vector<const CategoryRule*> CategoryRules::all_matches(std::string_view text, std::optional<double> betrag) const {
    return all_matches(text, BookingFacts{betrag});
}

std::vector<const CategoryRule*> CategoryRules::all_matches(std::string_view text, const BookingFacts& facts) const {
    std::vector<const CategoryRule*> found;
    for (const std::size_t index : matcher_.all_matches(text, facts)) found.push_back(&rules_[index]);
    return found;
}

SubcategoryRules::SubcategoryRules(db::Connection& c, const std::string& ref_owner) {
    db::Cursor cursor = c.execute(
        "SELECT id, schluesselwort, kategorie, unterkategorie, position FROM keyword_subcategory WHERE user_id = %s ORDER BY position, id", {ref_owner});
    while (auto row = cursor.fetchone()) {
        rules_.push_back({(*row)[0].as_int(), text_of((*row)[1]), text_of((*row)[2]), text_of((*row)[3]), (*row)[4].is_null() ? 0 : (*row)[4].as_int()});
    }
    std::map<std::string, std::vector<std::size_t>> indexes;
    // Positions are added in ascending order, so each category keeps the order of the query. With
    // rules for Essen, Auto, Essen, the list for Essen is {0, 2}.
    for (std::size_t i = 0; i < rules_.size(); ++i) indexes[rules_[i].kategorie].push_back(i);
    for (auto& [kategorie, list] : indexes) {
        std::vector<std::string> texts;
        for (const std::size_t i : list) texts.push_back(rules_[i].schluesselwort);
        // The list is moved only after its texts have been collected. Its order has to remain that
        // of the matcher's texts, as the lookups below depend on it.
        by_category_.emplace(kategorie, OfCategory{std::move(list), RuleMatcher(texts)});
    }
}

const SubcategoryRule* SubcategoryRules::first_match(std::string_view kategorie, std::string_view text, std::optional<double> betrag) const {
    return first_match(kategorie, text, BookingFacts{betrag});
}

const SubcategoryRule* SubcategoryRules::first_match(std::string_view kategorie, std::string_view text, const BookingFacts& facts) const {
    const auto found = by_category_.find(kategorie);
    if (found == by_category_.end()) return nullptr;
    const auto index = found->second.matcher.first_match(text, facts);
    // Two steps back to the rule: the matcher's position selects an entry of the category's list,
    // and that entry is the position in rules_. For the list {0, 2}, a match at 1 means rules_[2].
    return index ? &rules_[found->second.rules[*index]] : nullptr;
}

std::vector<const SubcategoryRule*> SubcategoryRules::all_matches(std::string_view kategorie, std::string_view text, std::optional<double> betrag) const {
    return all_matches(kategorie, text, BookingFacts{betrag});
}

std::vector<const SubcategoryRule*> SubcategoryRules::all_matches(std::string_view kategorie, std::string_view text, const BookingFacts& facts) const {
    std::vector<const SubcategoryRule*> matches;
    const auto found = by_category_.find(kategorie);
    if (found == by_category_.end()) return matches;
    for (const std::size_t index : found->second.matcher.all_matches(text, facts)) matches.push_back(&rules_[found->second.rules[index]]);
    return matches;
}

// The order is fixed by read_from, which assigns the four columns by position. The query using
// this text must provide both buchungen and regel_referenz under these names.
std::string rule_facts_columns() {
    return "IFNULL(buchungen.gegen_iban, ''), IFNULL(regel_referenz.glaeubiger_id, ''), IFNULL(regel_referenz.mandatsreferenz, ''), IFNULL(buchungen.konto, '')";
}

AccountNames account_names(db::Connection& c, const std::optional<std::string>& owner) {
    AccountNames names;
    // IS also matches rows without an owner when `owner` is none, where = would match nothing.
    db::Cursor cursor = c.execute("SELECT iban, name FROM konten WHERE user_id IS %s AND IFNULL(iban, '') <> '' AND IFNULL(name, '') <> '' ORDER BY id", {owner});
    while (auto row = cursor.fetchone()) names.emplace((*row)[0].as_text(), (*row)[1].as_text());
    return names;
}

namespace {

// The returned view refers to the string inside `names` and must not outlive it; an unknown
// account gives an empty view.
std::string_view name_of(const AccountNames& names, std::string_view konto) {
    const auto found = names.find(konto);
    return found == names.end() ? std::string_view() : std::string_view(found->second);
}

}  // namespace

void StoredBookingFacts::read_from(const db::Row& row, std::size_t first_column, const AccountNames& names) {
    // Same order as in rule_facts_columns; a change to one needs the same change in the other.
    std::string* const fields[] = {&gegen_iban, &glaeubiger_id, &mandatsreferenz, &konto};
    for (std::size_t i = 0; i < 4; ++i) *fields[i] = text_of(row[first_column + i]);
    konto_name = name_of(names, konto);
}

void StoredBookingFacts::read_from(const db::RowView& row, std::size_t first_column, const AccountNames& names) {
    std::string* const fields[] = {&gegen_iban, &glaeubiger_id, &mandatsreferenz, &konto};
    for (std::size_t i = 0; i < 4; ++i) {
        // Where no text can be had directly, the value goes through text_of. A null thus clears
        // the field, and nothing from the previous row stays behind when the object is reused.
        if (const auto text = row.text(first_column + i)) fields[i]->assign(*text);
        else *fields[i] = text_of(row.value(first_column + i));
    }
    // Must follow the loop, since the lookup needs the `konto` of the current row.
    konto_name = name_of(names, konto);
}

}  // namespace zentavo::services
