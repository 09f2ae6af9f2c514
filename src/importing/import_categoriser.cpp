#include "importing/import_categoriser.h"

#include "base/logging.h"
#include "services/reload_category.h"

namespace zentavo::importing {

ImportCategoriser::ImportCategoriser(db::Connection& c, const std::string& ref_owner) {
    try {
        std::vector<std::string> texts;
        for (const db::Row& row : c.execute(std::string("SELECT schluesselwort, kategorie, unterkategorie FROM keyword_category WHERE user_id = %s ") +
                                                services::reload_category::RULE_ORDER,
                                            {ref_owner})
                                      .fetchall()) {
            texts.push_back(row[0].as_text());
            rules_.push_back({row[1].as_text(), row[2].as_text()});
        }
        if (!texts.empty()) matcher_ = std::make_unique<services::RuleMatcher>(texts);
    } catch (const std::exception& e) {
        base::app_logger()->error("Regeln für den Import nicht lesbar, Buchungen bleiben unsortiert: {}", e.what());
        rules_.clear();
        matcher_.reset();
    }
}

ImportCategoriser::~ImportCategoriser() = default;
ImportCategoriser::ImportCategoriser(ImportCategoriser&&) noexcept = default;

bool ImportCategoriser::apply(ParsedTransaction& t) const {
    if (!matcher_) return false;
    const auto match = matcher_->first_match(services::rule_match_text(t.beschreibung, t.kommentar));
    if (!match) return false;
    const Rule& rule = rules_[*match];
    t.kategorie = rule.kategorie;
    if (!rule.unterkategorie.empty()) t.kategorie2 = rule.unterkategorie;
    ++applied_;
    return true;
}

}  // namespace zentavo::importing
