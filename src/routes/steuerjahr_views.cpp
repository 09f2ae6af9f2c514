/*
 * Turns the tax year's results from the services into JSON in two shapes: plain numbers and
 * booking ids for the API, and formatted German texts with display flags for the page's template.
 * Both shapes start from a TaxYear; the page version nests the items under their form and adds the
 * category assignment table, the choice of years and the comparison with the year before. The
 * small helpers format one value, one booking or one table and keep no state. Sums and counts are
 * shown as the services deliver them; only the comparison tables do arithmetic on amounts here.
 */
#include "routes/steuerjahr_views.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "util/dates.h"
#include "util/money.h"

namespace zentavo::routes {

using nlohmann::json;

namespace {

// A text that does not parse as an ISO date is shown as it came, so an odd stored date stays
// visible and does not fail the page.
std::string german_date(const std::string& iso) {
    const auto date = util::parse_iso_date(iso);
    return date ? util::format_german_date(*date) : iso;
}

// One decimal with a German comma and no percent sign: 12.34 becomes "12,3". The format ignores
// the locale, so the point is always the character to replace.
std::string percent(double value) {
    std::string text = fmt::format("{:.1f}", value);
    std::replace(text.begin(), text.end(), '.', ',');
    return text;
}

// The item choices of a select, `chosen` selected; "" is "kein Posten".
json item_choices(const std::string& chosen) {
    json groups = json::array();
    for (const std::string& form : services::tax_forms()) {
        json options = json::array();
        for (const services::TaxItem& item : services::tax_items()) {
            // Items are matched to their group by the form's name, so an item whose form is not in
            // tax_forms() would be offered in no group.
            if (item.formular == form) options.push_back({{"posten", item.posten}, {"titel", item.titel}, {"selected", item.posten == chosen}});
        }
        groups.push_back({{"formular", form}, {"optionen", options}});
    }
    return groups;
}

// Only exactly one takes the singular; zero reads "0 Buchungen".
std::string bookings_text(std::int64_t count) { return count == 1 ? "1 Buchung" : fmt::format("{} Buchungen", count); }

// A count that a template shows only when there is one: none is null, which a section skips.
json shown_count(std::int64_t count) { return count > 0 ? json(count) : json(nullptr); }

// The caller hands in the item, "" for a business booking. The share goes out twice: "anteil"
// drops trailing zeros and keeps the point (50.0 is "50", 33.5 is "33.5"), while "anteil_text" is
// for reading ("50,0", "33,5").
json booking_view(const services::TaxBooking& booking, const std::string& posten) {
    return {{"id", booking.id},
            {"datum", german_date(booking.datum)},
            {"beschreibung", booking.beschreibung},
            {"betrag_text", util::fmt_eur(booking.betrag)},
            {"anteil", fmt::format("{:g}", booking.anteil)},
            {"anteil_text", percent(booking.anteil)},
            {"teilweise", booking.anteil < 100.0},
            {"angesetzt_text", util::fmt_eur(booking.angesetzt)},
            {"kategorie", booking.kategorie},
            {"kategorie2", booking.kategorie2},
            {"konto", booking.konto},
            {"beleg", booking.beleg.has_value()},
            {"ohne_beleg", booking.ohne_beleg},
            {"bar_bezahlt", booking.bar_bezahlt},
            {"von_hand", booking.von_hand},
            {"posten", posten}};
}

// One table for income or expenses: the flag decides whether a category's haben or its soll is
// taken. A category found in only one of the two years still gets a row, because the map creates
// the missing side as 0.
json comparison_rows(const services::AnalysisData& data, bool income) {
    std::map<std::string, std::pair<double, double>> rows;  // name -> (this year, year before)
    for (const auto& category : data.current.categories) rows[category.kategorie].first += income ? category.haben : category.soll;
    for (const auto& category : data.previous.categories) rows[category.kategorie].second += income ? category.haben : category.soll;
    std::vector<std::pair<std::string, std::pair<double, double>>> sorted(rows.begin(), rows.end());
    // A category that has only expenses would otherwise stand in the income table as a row of
    // zeros, and the other way round. A row with an amount in either year stays.
    std::erase_if(sorted, [](const auto& row) { return row.second.first == 0.0 && row.second.second == 0.0; });
    // Largest amount of the current year first. The rows arrive in the map's name order and the
    // sort is stable, so equal amounts stay sorted by name, among them the categories that had
    // bookings only in the year before. With 300 now and 200 before, the change shown is 100.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second.first > b.second.first; });
    json list = json::array();
    for (const auto& [name, sums] : sorted) {
        list.push_back({{"name", name.empty() ? "Ohne Kategorie" : name},
                        {"jahr_text", util::fmt_eur(sums.first)},
                        {"vorjahr_text", util::fmt_eur(sums.second)},
                        {"aenderung_text", util::fmt_eur(sums.first - sums.second)}});
    }
    return list;
}

}  // namespace

// The catalogue in the order the services keep it; the income flag becomes a word in "art", so a
// client need not know which way the flag points.
json tax_items_json() {
    json list = json::array();
    for (const services::TaxItem& item : services::tax_items()) {
        list.push_back({{"posten", item.posten},
                        {"formular", item.formular},
                        {"titel", item.titel},
                        {"hinweis", item.hinweis},
                        {"art", item.einnahme ? "einnahme" : "ausgabe"},
                        {"nur_unbar", item.nur_unbar}});
    }
    return list;
}

// Amounts stay numbers here, unlike in tax_year_view, so that clients can calculate with them.
json tax_year_json(const services::TaxYear& year) {
    json posten = json::array();
    for (const services::TaxItemYear& item : year.posten) {
        json ids = json::array();
        // Only the ids go out, not the bookings' contents; tax_year_view is the one that spells
        // the bookings out.
        for (const services::TaxBooking& booking : item.buchungen) ids.push_back(booking.id);
        // item.item leads to the catalogue entry and is followed without a check, so each
        // TaxItemYear must have one.
        posten.push_back({{"posten", item.item->posten},
                          {"formular", item.item->formular},
                          {"titel", item.item->titel},
                          {"summe", item.summe},
                          {"anzahl", item.anzahl},
                          {"ohne_beleg", item.ohne_beleg},
                          {"bar_bezahlt", item.bar_bezahlt},
                          {"buchung_ids", ids}});
    }
    json formulare = json::array();
    for (const services::TaxFormTotal& form : year.formulare) {
        formulare.push_back({{"formular", form.formular}, {"einnahmen", form.einnahmen}, {"ausgaben", form.ausgaben}, {"anzahl", form.anzahl}});
    }
    const services::BusinessBookings& business = year.geschaeftlich;
    const services::AnalysisData& overview = year.jahresueberblick;
    // The JSON library reads a braced list as an object only when each element is a pair that
    // starts with a text; a single entry of another shape would turn the whole level into an
    // array.
    return {{"jahr", year.jahr},
            {"beleg_schwelle", year.beleg_schwelle},
            {"posten", posten},
            {"formulare", formulare},
            {"geschaeftlich", {{"summe", business.summe}, {"anzahl", business.anzahl}, {"einnahmen", business.einnahmen}, {"ausgaben", business.ausgaben}}},
            {"jahresueberblick",
             {{"einnahmen", overview.current.haben},
              {"ausgaben", overview.current.soll},
              {"sparquote", overview.current.sparquote},
              {"vorjahr", {{"einnahmen", overview.previous.haben}, {"ausgaben", overview.previous.soll}, {"sparquote", overview.previous.sparquote}}}}}};
}

// Builds the page's values in four steps: the forms with their items and bookings, the assignment
// rows, the choice of years and the business bookings. The template gets finished texts and flags
// and has nothing to calculate.
json tax_year_view(const TaxYearPage& page) {
    const services::TaxYear& year = page.year;
    json formulare = json::array();
    for (const services::TaxFormTotal& form : year.formulare) {
        json posten = json::array();
        bool has_income = false;
        for (const services::TaxItemYear& item : year.posten) {
            if (item.item->formular != form.formular) continue;
            // Depends on the kind of item and not on the amount: a form with an income item keeps
            // the flag even when its income is 0.
            has_income = has_income || item.item->einnahme;
            json buchungen = json::array();
            for (const services::TaxBooking& booking : item.buchungen) buchungen.push_back(booking_view(booking, item.item->posten));
            posten.push_back({{"posten", item.item->posten},
                              {"titel", item.item->titel},
                              {"hinweis", item.item->hinweis},
                              {"nur_unbar", item.item->nur_unbar},
                              {"summe_text", util::fmt_eur(item.summe)},
                              {"anzahl", item.anzahl},
                              {"anzahl_text", bookings_text(item.anzahl)},
                              {"ohne_beleg", shown_count(item.ohne_beleg)},
                              {"bar_bezahlt", shown_count(item.bar_bezahlt)},
                              {"buchungen", buchungen},
                              {"has_buchungen", !buchungen.empty()}});
        }
        // The form's totals come from the service and are not added up from the items above, so
        // both must be right there.
        formulare.push_back({{"formular", form.formular},
                             {"einnahmen_text", util::fmt_eur(form.einnahmen)},
                             {"ausgaben_text", util::fmt_eur(form.ausgaben)},
                             {"has_einnahmen", has_income},
                             {"anzahl", form.anzahl},
                             {"anzahl_text", bookings_text(form.anzahl)},
                             {"posten", posten}});
    }

    // Keyed by category and subcategory, with "" as the subcategory for the category itself. If a
    // pair occurs twice, the later mapping wins.
    std::map<std::pair<std::string, std::string>, std::string> mapped;
    for (const services::CategoryTaxMapping& mapping : page.mappings) mapped[{mapping.kategorie, mapping.unterkategorie}] = mapping.posten;
    json zuordnung = json::array();
    // Three states per row: no mapping at all sets neither flag; a mapping with an item sets
    // "zugeordnet"; a mapping with an empty item sets "ausgenommen", but only for a subcategory.
    // The select shows "" for the first and the last alike, so the flags are what tells them
    // apart.
    const auto add_row = [&](const std::string& kategorie, const std::string& unterkategorie) {
        const auto found = mapped.find({kategorie, unterkategorie});
        const bool has = found != mapped.end();
        const std::string posten = has ? found->second : "";
        zuordnung.push_back({{"kategorie", kategorie},
                             {"unterkategorie", unterkategorie},
                             {"ist_unterkategorie", !unterkategorie.empty()},
                             {"zugeordnet", has && !posten.empty()},
                             // A subcategory's own "kein Posten" differs from following its category.
                             {"ausgenommen", has && posten.empty() && !unterkategorie.empty()},
                             {"wahl", item_choices(posten)}});
    };
    // Each category is followed directly by its own subcategories. A subcategory whose parent is
    // not in the list gets no row.
    for (const std::string& kategorie : page.kategorien) {
        add_row(kategorie, "");
        for (const auto& [parent, name] : page.unterkategorien) {
            if (parent == kategorie) add_row(kategorie, name);
        }
    }

    json jahre = json::array();
    std::vector<std::string> years = page.years;
    const std::string shown = std::to_string(year.jahr);
    // A year without bookings is missing from the list; without this the select would have no
    // entry marked for the year on display.
    if (std::find(years.begin(), years.end(), shown) == years.end()) years.push_back(shown);
    // Sorting through reverse iterators puts the newest year first. Comparing texts gives the
    // right order as long as the years have the same number of digits.
    std::sort(years.rbegin(), years.rend());
    for (const std::string& y : years) jahre.push_back({{"jahr", y}, {"selected", y == shown}});

    std::vector<json> geschaeftlich;
    for (const services::TaxBooking& booking : year.geschaeftlich.buchungen) geschaeftlich.push_back(booking_view(booking, ""));
    const services::BusinessBookings& business = year.geschaeftlich;
    const services::AnalysisData& overview = year.jahresueberblick;
    // "hat_zuordnung" asks only whether a mapping row exists, so it is also true when the sole row
    // says "kein Posten". The year before is simply the year minus one, whether it has bookings or
    // not.
    return {{"title", fmt::format("Steuerjahr {}", year.jahr)},
            {"jahr", year.jahr},
            {"vorjahr", year.jahr - 1},
            {"hat_zuordnung", !page.mappings.empty()},
            {"jahre", jahre},
            {"beleg_schwelle", year.beleg_schwelle},
            {"beleg_schwelle_text", util::fmt_eur(year.beleg_schwelle)},
            {"vorbehalt", services::tax_reservation()},
            {"formulare", formulare},
            {"zuordnung", zuordnung},
            {"posten_wahl", item_choices("")},
            {"geschaeftlich_anzahl", business.anzahl},
            {"geschaeftlich",
             {{"anzahl", business.anzahl},
              {"einnahmen_text", util::fmt_eur(business.einnahmen)},
              {"ausgaben_text", util::fmt_eur(business.ausgaben)},
              {"summe_text", util::fmt_eur(business.summe)},
              {"buchungen", geschaeftlich}}},
            {"ueberblick",
             {{"vertraege_text", util::fmt_eur(page.vertraege.ausgaben)},
              {"vorjahr_vertraege_text", util::fmt_eur(page.vertraege_vorjahr.ausgaben)},
              {"einnahmen_text", util::fmt_eur(overview.current.haben)},
              {"ausgaben_text", util::fmt_eur(overview.current.soll)},
              {"sparquote_text", percent(overview.current.sparquote)},
              {"vorjahr_einnahmen_text", util::fmt_eur(overview.previous.haben)},
              {"vorjahr_ausgaben_text", util::fmt_eur(overview.previous.soll)},
              {"vorjahr_sparquote_text", percent(overview.previous.sparquote)},
              {"einnahmen", comparison_rows(overview, true)},
              {"ausgaben", comparison_rows(overview, false)}}}};
}

}  // namespace zentavo::routes
