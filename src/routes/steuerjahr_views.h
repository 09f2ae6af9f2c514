#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "services/contracts.h"
#include "services/tax_items.h"
#include "services/tax_year.h"

// The values of the tax year's page and of its API answers, made from what the services read;
// nothing here reads a request or the database.
namespace zentavo::routes {

// {jahr, beleg_schwelle, posten: [{posten, formular, titel, summe, anzahl, ohne_beleg, bar_bezahlt,
// buchung_ids}], formulare, geschaeftlich: {summe, anzahl, einnahmen, ausgaben}, jahresueberblick}
nlohmann::json tax_year_json(const services::TaxYear& year);
// [{posten, formular, titel, hinweis, art, nur_unbar}]
nlohmann::json tax_items_json();

struct TaxYearPage {
    const services::TaxYear& year;
    const std::vector<std::string>& years;  // years with bookings
    const std::vector<std::string>& kategorien;
    const std::vector<std::pair<std::string, std::string>>& unterkategorien;  // (category, subcategory)
    const std::vector<services::CategoryTaxMapping>& mappings;
    // What the contracts took in the year and the year before (the year-end overview).
    services::ContractYear vertraege{};
    services::ContractYear vertraege_vorjahr{};
};
nlohmann::json tax_year_view(const TaxYearPage& page);

}  // namespace zentavo::routes
