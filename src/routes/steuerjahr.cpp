// The tax year: the page that gathers a year's bookings by the lines of the income tax return,
// its API (the year, the items, the mappings, the receipt threshold) and the download of the
// bundle for the return.
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <chrono>
#include <memory>

#include "base/best_effort.h"
#include "routes/api_support.h"
#include "routes/routes.h"
#include "routes/steuerjahr_views.h"
#include "services/data_service.h"
#include "services/ledger_overview.h"
#include "services/tax_bundle.h"
#include "services/tax_items.h"
#include "services/tax_year.h"
#include "util/dates.h"
#include "util/errors.h"
#include "util/zip_writer.h"
#include "web/render.h"
#include "web/request_context.h"
#include "web/request_helpers.h"

namespace zentavo::routes {

using nlohmann::json;
using web::RequestContext;
using web::Response;

namespace {

int this_year() { return static_cast<int>(util::local_now().date.year()); }

// The year asked for; without one, last year's (the return people prepare). The page shows that
// year for a value it cannot use; the API and the download refuse it.
int year_of(const RequestContext& context, bool strict) {
    // Worked out from the local date at each request: during 2025 the fallback is 2024, and it
    // moves on at the turn of the year without a restart.
    const int fallback = this_year() - 1;
    // A missing value is treated like an empty text, and whatever gives no whole number from 1900
    // to 9999 ends at the fallback. In 2025, "abc" and "1899" both show 2024.
    if (!strict) {
        const auto jahr = web::whole_number<int>(web::query_text(context.request, "jahr").value_or(""), web::Minus::refused);
        return jahr && *jahr >= 1900 && *jahr <= 9999 ? *jahr : fallback;
    }
    // The strict way still accepts a request without a year. The range is tested on the 64-bit
    // value, before the cast, so a huge number is refused rather than cut down to a year that
    // looks valid.
    const std::optional<std::int64_t> jahr = web::query_int(context.request, "jahr");
    if (!jahr) return fallback;
    if (*jahr < 1900 || *jahr > 9999) throw ValidationError("Bitte ein Jahr zwischen 1900 und 9999 angeben.");
    return static_cast<int>(*jahr);
}

// Page, API and download all read the year through this one call, so they work from the same data
// for the same owner.
services::TaxYear read_year(RequestContext& context, int jahr) {
    return services::fetch_tax_year(context.db(), context.owner(), jahr, context.ledger.paths.receipts_dir());
}

void tax_year_page(RequestContext& context, Response& response) {
    const services::TaxYear year = read_year(context, year_of(context, false));
    const std::vector<std::string> years = context.ledger.overview.get(context.current_owner()).years;
    const std::vector<std::string> kategorien = services::fetch_categories(context.db(), context.ref_owner(), context.owner());
    std::vector<std::pair<std::string, std::string>> unterkategorien;
    // The page needs just the two names of each subcategory, so the master rows are reduced to
    // pairs here.
    for (const services::SubcategoryMaster& sub : services::fetch_subcategories_master(context.db(), context.ref_owner())) {
        unterkategorien.emplace_back(sub.kategorie, sub.name);
    }
    const std::vector<services::CategoryTaxMapping> mappings = services::fetch_category_tax_mappings(context.db(), context.owner());
    // The contracts' share of the year's spending; the page opens without it rather than not at all.
    services::ContractYear vertraege, vertraege_vorjahr;
    // The contracts are determined as of today, whichever year is shown, and then evaluated for
    // that year and the one before: for 2024, also 2023. Both results are declared outside, so
    // whatever was not filled when a read fails stays as constructed and the view can still be
    // built.
    base::best_effort("Verträge für den Jahresüberblick nicht lesbar", [&] {
        const services::Contracts contracts = context.ledger.contracts.get(context.db(), context.owner(), util::local_now().date);
        vertraege = services::contract_year(context.db(), context.owner(), *contracts, year.jahr);
        vertraege_vorjahr = services::contract_year(context.db(), context.owner(), *contracts, year.jahr - 1);
    });
    const json view = tax_year_view({year, years, kategorien, unterkategorien, mappings, vertraege, vertraege_vorjahr});
    response.html(web::render_page(context, "steuerjahr.html", view));
}

// The proposal is stored for the owner and not for a single year; the year in the query merely
// decides which page to return to.
void add_proposal(RequestContext& context, Response& response) {
    context.require_write();
    const std::int64_t added = services::add_proposed_tax_mappings(context.db(), context.owner());
    // The mappings are already stored by now, so the year is read leniently: a strict reading
    // could report an error for a change that went through.
    const std::string target = fmt::format("/steuerjahr?jahr={}", year_of(context, false));
    web::flash_redirect(context, response, "success",
                        added == 0 ? std::string("Der Vorschlag war schon vollständig übernommen.")
                                   : fmt::format("{} vorgeschlagene Zuordnungen übernommen.", added),
                        target);
}

// Reads the year strictly, so a client gets an error for a year out of range and not the figures
// of a different year.
void api_tax_year(RequestContext& context, Response& response) {
    web::json_answer(response, tax_year_json(read_year(context, year_of(context, true))));
}

void api_tax_items(RequestContext&, Response& response) { web::json_answer(response, tax_items_json()); }

// Answers with two lists: mappings that hold for a category and subcategory, and those set on a
// single booking, which also carry their share in percent.
void api_mappings(RequestContext& context, Response& response) {
    json kategorien = json::array();
    for (const auto& mapping : services::fetch_category_tax_mappings(context.db(), context.owner())) {
        kategorien.push_back({{"kategorie", mapping.kategorie}, {"unterkategorie", mapping.unterkategorie}, {"posten", mapping.posten}});
    }
    json buchungen = json::array();
    for (const auto& mapping : services::fetch_booking_tax_mappings(context.db(), context.owner())) {
        buchungen.push_back({{"buchung_id", mapping.buchung_id}, {"posten", mapping.posten}, {"anteil", mapping.anteil}});
    }
    web::json_answer(response, {{"kategorien", kategorien}, {"buchungen", buchungen}});
}

// null or absent: the mapping is removed; a text: the item ("" for none).
std::optional<std::string> item_member(const json& body) {
    // Absence and null have to be caught before the text is read, because an empty text means
    // something else. {"posten": null} gives no value, {"posten": ""} gives an empty text, and
    // {"posten": 5} is refused.
    const auto found = body.find("posten");
    if (found == body.end() || found->is_null()) return std::nullopt;
    if (!found->is_string()) throw ValidationError("Ungültiger Steuerposten.");
    return text_member(body, "posten");
}

void api_set_mapping(RequestContext& context, Response& response) {
    context.require_write();
    const json body = web::json_body(context.request);
    const std::optional<std::string> posten = item_member(body);
    // The booking takes precedence: if a body names both a booking and a category, the category is
    // ignored.
    if (body.contains("buchung_id")) {
        // The single id is wrapped in an array so that json_ids can check it as it does lists; an
        // empty result means the id was not usable.
        const std::vector<std::int64_t> ids = web::json_ids(json::array({body["buchung_id"]}));
        if (ids.empty()) throw ValidationError("Ungültige Buchungs-ID.");
        // Without a share, or with null, the whole booking counts at 100 %. A share that amount_of
        // cannot read is refused and doesn't fall back to 100, so a typing error is not stored as
        // the full amount.
        double anteil = 100.0;
        if (body.contains("anteil") && !body["anteil"].is_null()) {
            const std::optional<double> given = amount_of(body["anteil"]);
            if (!given) throw ValidationError("Der Anteil muss zwischen 0 und 100 % liegen.");
            anteil = *given;
        }
        services::set_booking_tax_mapping(context.db(), context.owner(), ids.front(), posten, anteil);
    } else if (body.contains("kategorie")) {
        // An empty `posten` optional is passed on as it is, here as for a booking, and stands for
        // removing the mapping.
        services::set_category_tax_mapping(context.db(), context.owner(), text_member(body, "kategorie"), text_member(body, "unterkategorie"), posten);
    } else {
        throw ValidationError("Bitte kategorie (mit unterkategorie) oder buchung_id angeben.");
    }
    web::json_answer(response, {{"ok", true}});
}

void api_set_threshold(RequestContext& context, Response& response) {
    context.require_write();
    const json body = web::json_body(context.request);
    // A missing threshold ends in the same message as one that cannot be read, so a body without
    // the key changes nothing.
    const std::optional<double> euros = body.contains("beleg_schwelle") ? amount_of(body["beleg_schwelle"]) : std::nullopt;
    if (!euros) throw ValidationError("Bitte eine Belegschwelle in Euro angeben.");
    services::set_receipt_threshold(context.db(), context.owner(), *euros);
    // The threshold is read back from the database, so the client shows what is stored and not
    // what it sent.
    web::json_answer(response, {{"ok", true}, {"beleg_schwelle", services::receipt_threshold(context.db(), context.owner())}});
}

// The bundle is read from the database now and written out after the handler: the receipts go
// to the client piece by piece, whatever their number.
void export_bundle(RequestContext& context, Response& response) {
    // The year is checked and the data read while the handler still runs, so an invalid year or a
    // failed read can be answered as an error before any part of the zip has gone out.
    const int jahr = year_of(context, true);
    auto bundle = std::make_shared<const services::TaxBundle>(services::prepare_tax_bundle(read_year(context, jahr)));
    response.status = 200;
    response.content_type = "application/zip";
    response.set_header("Content-Disposition", fmt::format("attachment; filename=\"{}\"", bundle->file_name));
    response.stream_bytes = bundle->expected_bytes();
    // The function runs after this handler has returned, so it holds the bundle through a shared
    // pointer captured by value; a reference to the local would dangle by then. For the same
    // reason it uses nothing from the request context.
    response.stream = [bundle](const Response::StreamWrite& write) {
        util::zip::StreamWriter zip(write);
        services::write_tax_bundle(*bundle, zip);
    };
}

}  // namespace

web::RouteGroup tax_year_routes() {
    web::RouteGroup group("steuerjahr");
    group.get("/steuerjahr", tax_year_page);
    // The failure target has no year, so after an error the page opens with last year's figures,
    // whatever year was shown before.
    group.post("/steuerjahr/vorschlag", add_proposal,
               {.csrf_protect = true, .on_failure = web::flash_failure("Fehler beim Übernehmen des Vorschlags", "/steuerjahr", "Steuer-Vorschlag")});
    group.get("/steuerjahr/export", export_bundle);
    group.get("/api/steuerjahr", api_tax_year, {.on_failure = web::json_failure("Steuerjahr")});
    group.get("/api/steuerposten", api_tax_items);
    group.get("/api/steuerzuordnung", api_mappings);
    // Shares its path with the GET above: GET lists the mappings, PUT sets or removes one. Both
    // PUT routes pass their options through api_write, so a new writing route of this API should
    // do the same.
    group.put("/api/steuerzuordnung", api_set_mapping, api_write({.on_failure = web::json_failure("Steuerzuordnung")}));
    group.put("/api/steuereinstellungen", api_set_threshold, api_write({.on_failure = web::json_failure("Steuereinstellungen")}));
    return group;
}

}  // namespace zentavo::routes
