/*
 * Loads an owner's category rules and account names once, then matches bookings against them in
 * memory. If the rules cannot be loaded, rules_ stays empty and apply leaves each booking as it
 * came.
 */
#include "importing/import_categoriser.h"

#include "base/logging.h"

namespace zentavo::importing {

ImportCategoriser::ImportCategoriser(db::Connection& c, const std::string& ref_owner, const std::optional<std::string>& owner) {
    try {
        rules_.emplace(c, ref_owner);
        account_names_ = services::account_names(c, owner);
    } catch (const std::exception& e) {
        base::app_logger()->error("Regeln für den Import nicht lesbar, Buchungen bleiben unsortiert: {}", e.what());
    }
}

bool ImportCategoriser::apply(ParsedTransaction& t) const {
    if (!rules_ || rules_->empty()) return false;
    const auto name = account_names_.find(t.konto);
    // An account without a given name is passed as an empty view; otherwise the view points into
    // account_names_.
    const services::BookingFacts facts{t.betrag(), t.gegen_iban, t.referenzen.glaeubiger_id, t.referenzen.mandatsreferenz, t.konto,
                                       name == account_names_.end() ? std::string_view() : std::string_view(name->second)};
    const services::CategoryRule* rule = rules_->first_match(services::rule_match_text(t.beschreibung, t.kommentar), facts);
    if (rule == nullptr) return false;
    t.kategorie = rule->kategorie;
    // A rule without a subcategory leaves the file's own in place.
    if (!rule->unterkategorie.empty()) t.kategorie2 = rule->unterkategorie;
    return true;
}

}  // namespace zentavo::importing
