#include "services/category_rules.h"

namespace zentavo::services {

namespace {

std::vector<CategoryRule> read_rules(db::Connection& c, const std::string& ref_owner) {
    std::vector<CategoryRule> rules;
    db::Cursor cursor = c.execute("SELECT schluesselwort, kategorie, unterkategorie FROM keyword_category WHERE user_id = %s ORDER BY id", {ref_owner});
    while (auto row = cursor.fetchone()) rules.push_back({(*row)[0].as_text(), (*row)[1].as_text(), (*row)[2].as_text()});
    return rules;
}

std::vector<std::string> texts_of(const std::vector<CategoryRule>& rules) {
    std::vector<std::string> texts;
    texts.reserve(rules.size());
    for (const CategoryRule& rule : rules) texts.push_back(rule.schluesselwort);
    return texts;
}

}  // namespace

CategoryRules::CategoryRules(db::Connection& c, const std::string& ref_owner) : rules_(read_rules(c, ref_owner)), matcher_(texts_of(rules_)) {}

const CategoryRule* CategoryRules::first_match(std::string_view text) const {
    const auto found = matcher_.first_match(text);
    return found ? &rules_[*found] : nullptr;
}

}  // namespace zentavo::services
