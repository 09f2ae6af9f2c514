#include "importing/import_categoriser.h"

#include "base/logging.h"

namespace zentavo::importing {

ImportCategoriser::ImportCategoriser(db::Connection& c, const std::string& ref_owner) {
    try {
        rules_.emplace(c, ref_owner);
    } catch (const std::exception& e) {
        base::app_logger()->error("Regeln für den Import nicht lesbar, Buchungen bleiben unsortiert: {}", e.what());
    }
}

bool ImportCategoriser::apply(ParsedTransaction& t) const {
    if (!rules_ || rules_->empty()) return false;
    const services::CategoryRule* rule = rules_->first_match(services::rule_match_text(t.beschreibung, t.kommentar), t.betrag());
    if (rule == nullptr) return false;
    t.kategorie = rule->kategorie;
    if (!rule->unterkategorie.empty()) t.kategorie2 = rule->unterkategorie;
    return true;
}

}  // namespace zentavo::importing
