// The JSON API under /api: the booking grid's list and edits. Answers are JSON; refusals and
// failures become {"error": ...} through the error boundary.
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "routes/api_support.h"
#include "routes/category_support.h"
#include "routes/routes.h"
#include "services/booking_grid.h"
#include "services/filters.h"
#include "util/dates.h"
#include "util/errors.h"
#include "util/text.h"
#include "web/csrf.h"
#include "web/request_context.h"
#include "web/request_helpers.h"

namespace zentavo::routes {

using nlohmann::json;
using web::RequestContext;
using web::Response;

namespace {

// Answers the booking grid's requests: a filtered list, the edit of one field, the replacement of
// a whole booking and one action on a selection. The handlers turn query text and loosely typed
// JSON into service types and throw ValidationError for unusable values before they call the
// service that writes. A single booking the service does not find for the owner becomes NotFound.
// The route function at the end builds the /api group and passes it to the adders of the other API
// areas, so all of them share one prefix.
constexpr const char* BOOKING_NOT_FOUND = "Buchung nicht gefunden";
constexpr const char* BAD_AMOUNT = "Ungültiger Betrag";


// Only the validity counts: the parsed date is dropped, and callers go on with the text as it was
// sent.
void require_iso_date(const std::string& text) {
    if (!util::parse_iso_date(text)) throw ValidationError(fmt::format("Ungültiges Datum: '{}' (erwartet JJJJ-MM-TT)", text));
}

// The page of the list that the paging arguments ask for; none without them (the whole list).
std::optional<services::GridPageRequest> page_request(const web::Request& request) {
    const auto seite = web::query_filled(request, "seite");
    const auto pro_seite = web::query_filled(request, "pro_seite");
    // Either argument alone turns paging on. Without both, sort, richtung and zeige are neither
    // applied nor checked.
    if (!seite && !pro_seite) return std::nullopt;
    services::GridPageRequest page;
    // An absent argument gives the fallback, but one that is present must be a whole number from 1
    // up: "0", "-3" or "abc" is refused and never replaced by the fallback.
    const auto number = [](const std::optional<std::string>& text, std::int64_t fallback, const char* what) {
        if (!text) return fallback;
        const auto read = web::whole_number<std::int64_t>(*text, web::Minus::refused);
        if (!read || *read < 1) throw ValidationError(fmt::format("Ungültige {}: '{}'", what, *text));
        return *read;
    };
    page.seite = number(seite, 1, "Seite");
    // A missing size keeps the default of GridPageRequest. A size above GRID_PAGE_MOST is cut to
    // that limit without an error, so a client may get fewer rows than it asked for.
    page.pro_seite = std::min(number(pro_seite, page.pro_seite, "Seitengröße"), services::GRID_PAGE_MOST);
    if (const auto sort = web::query_filled(request, "sort")) {
        // The sort name comes from the client, so only names the grid service knows are passed on.
        if (!services::is_grid_sort_field(*sort)) throw ValidationError(fmt::format("Unbekannte Sortierung: '{}'", *sort));
        page.sort = *sort;
    }
    // Sorting is descending unless asked otherwise. The comparison is exact, so "ASC" in capitals
    // is refused.
    const std::string richtung = web::query_filled(request, "richtung").value_or("desc");
    if (richtung != "asc" && richtung != "desc") throw ValidationError("Ungültige Richtung (asc oder desc)");
    page.absteigend = richtung == "desc";
    // Unlike the page number and size, an unreadable value raises no error here; the result of
    // whole_number is taken as it comes.
    if (const auto zeige = web::query_filled(request, "zeige")) page.zeige = web::whole_number<std::int64_t>(*zeige, web::Minus::refused);
    return page;
}

// GET /api/buchungen: every booking of the filter, without default year or month; with `seite`
// or `pro_seite` one page of them in the order of `sort` and `richtung`, with count and sum.
void list_bookings(RequestContext& context, Response& response) {
    const web::Request& request = context.request;
    // Two ways to read arguments: values collects every occurrence for those that may repeat, such
    // as month=1&month=2, while single takes one filled value.
    const auto values = [&](std::string_view name) { return web::query_values(request, name); };
    const auto single = [&](std::string_view name) { return web::query_filled(request, name); };
    services::FilterParams params;
    params.month = values("month");
    params.konto = single("konto").value_or("");
    params.kategorie_filter = single("kategorie").value_or("");
    params.kategorie2_filter = single("kategorie2").value_or("");
    params.beschreibung_filter = single("beschreibung").value_or("");
    params.betrag_min = single("betrag_min").value_or("");
    params.betrag_max = single("betrag_max").value_or("");
    params.exclude_kat = values("exclude_kat");
    params.exclude_kat2 = values("exclude_kat2");
    params.exclude_beschr = values("exclude_beschr");
    services::GridFilter filter;
    // Builds the base filter for the owner. The assignments to filter.where below override parts
    // of it and therefore have to come afterwards.
    filter.where = services::where_filter(params, context.owner());
    // The grid is where bookings are edited: it lists transfers too, marked as such.
    filter.where.ohne_umbuchungen = false;
    // Years bypass params and are set on the finished filter, and only when the list is not empty;
    // otherwise the field keeps what where_filter put there.
    const std::vector<int> years = web::whole_numbers<int>(values("year"), web::Minus::allowed);
    if (!years.empty()) filter.where.year = years;
    // Only "1" adds this condition; "0" does not select the opposite, it leaves the filter as it
    // is.
    if (single("geschaeftlich") == "1") filter.where.geschaeftlich = 1;
    filter.where.datum = single("datum");
    filter.where.von = single("von");
    filter.where.bis = single("bis");
    filter.q = single("q");
    filter.kommentar = single("kommentar");
    response.status = 200;
    response.content_type = "application/json";
    // Read before the query, so a bad paging argument throws without any bookings being fetched.
    // The service returns finished JSON text, which is why the body is assigned directly instead
    // of going through json_answer.
    const auto page = page_request(request);
    response.body = page ? services::grid_page_json(context.db(), filter, *page) : services::grid_bookings_json(context.db(), filter);
}

// The signed amount the grid shows, typed as people write it; it answers the stored amount.
void patch_amount(RequestContext& context, Response& response, std::int64_t id, const json& value) {
    std::optional<services::TypedAmount> amount;
    if (value.is_number()) {
        // Converts to whole cents, so -54.37 becomes -5437. Rounding is needed because the
        // floating-point product can lie just beside the whole number, and cutting it off would
        // lose a cent.
        amount = services::TypedAmount{std::llround(value.get<double>() * 100.0), true};
    } else if (value.is_string()) {
        amount = services::typed_amount(value.get<std::string>());
    }
    // Null, true, false, arrays and objects match neither branch above and end here, as does text
    // that typed_amount cannot read.
    if (!amount) throw ValidationError("Ungültiger Betrag: bitte eine Zahl wie -54,37 eingeben");
    const auto stored = services::set_booking_amount(context.db(), context.owner(), id, *amount);
    if (!stored) throw NotFound(BOOKING_NOT_FOUND);
    web::json_answer(response, {{"ok", true}, {"betrag", *stored}});
}

// PATCH /api/buchungen/<id>: one field of one booking.
void patch_booking(RequestContext& context, Response& response) {
    const std::int64_t id = web::path_int(context.request, 1);
    const json body = web::json_body(context.request);
    const std::string field = text_member(body, "field");
    // Has to come before the is_grid_field check, because the signed amount goes through its own
    // service call and answer. A missing value is passed as null and refused there.
    if (field == "betrag") return patch_amount(context, response, id, body.value("value", json(nullptr)));
    // The field name goes on to set_booking_field, so this check limits which fields a client can
    // write through it.
    if (!services::is_grid_field(field)) throw ValidationError(fmt::format("Feld \"{}\" nicht erlaubt", field));
    const json value = body.value("value", json(nullptr));
    db::Value stored;
    if (field == "geschaeftlich") {
        // Whatever the client sends is reduced to 1 or 0, so the stored value has just these two
        // forms.
        stored = truthy(value) ? 1 : 0;
    } else if (field == "soll" || field == "haben") {
        const auto amount = amount_of(value);
        // Each of these two fields holds one side of a booking, so a minus sign is refused here,
        // while "betrag" accepts one.
        if (!amount || *amount < 0) throw ValidationError(BAD_AMOUNT);
        stored = *amount;
    } else if (field == "datum") {
        if (!value.is_string()) throw ValidationError("Ungültiges Datum (erwartet JJJJ-MM-TT)");
        require_iso_date(value.get<std::string>());
        stored = value.get<std::string>();
    } else {
        stored = stored_value(value);
    }
    if (!services::set_booking_field(context.db(), context.owner(), id, field, stored)) throw NotFound(BOOKING_NOT_FOUND);
    json answer{{"ok", true}};
    // A category given by hand may complete a suggestion; the grid offers it on the spot.
    if (field == "kategorie" || field == "kategorie2") {
        // Asked only after the write above, so that the lookup can take the category just stored
        // into account. Without a suggestion the answer has no "regelvorschlag" key at all.
        if (const auto suggestion = services::suggestion_for_booking(context.db(), context.owner(), context.ref_owner(), id)) {
            answer["regelvorschlag"] = suggestion_json(*suggestion);
            answer["regelvorschlag"]["hinweis"] = services::suggestion_notice(*suggestion);
        }
    }
    web::json_answer(response, answer);
}

// PUT /api/buchungen/<id>: the whole booking.
void put_booking(RequestContext& context, Response& response) {
    const std::int64_t id = web::path_int(context.request, 1);
    const json body = web::json_body(context.request);
    services::GridBooking booking;
    booking.datum = text_member(body, "datum");
    // Tested separately so that a missing date gets its own message instead of the one about the
    // format.
    if (booking.datum.empty()) throw ValidationError("Datum fehlt");
    require_iso_date(booking.datum);
    // A missing "betrag" counts as 0, while one that is present but unreadable is refused.
    const auto amount = amount_of(body.value("betrag", json(0)));
    if (!amount) throw ValidationError(BAD_AMOUNT);
    // Drops the sign and rounds to cents: -54.375 becomes 54.38. The sign has no say in the
    // direction; typ alone decides whether the amount lands in soll or haben.
    const double rounded = std::round(std::fabs(*amount) * 100.0) / 100.0;
    // Without "typ" the booking counts as spending, so an amount of 20 goes to soll.
    const std::string typ = body.contains("typ") ? text_member(body, "typ") : "Ausgaben";
    if (typ == "Ausgaben") booking.soll = rounded;
    if (typ == "Einnahmen") booking.haben = rounded;
    booking.art = text_member(body, "art");
    booking.beschreibung = text_member(body, "beschreibung");
    booking.kategorie = text_member(body, "kategorie");
    booking.kategorie2 = optional_member(body, "kategorie2");
    booking.kommentar = optional_member(body, "kommentar");
    booking.konto = optional_member(body, "konto");
    booking.gegen_iban = optional_member(body, "gegen_iban");
    booking.geschaeftlich = truthy(body.value("geschaeftlich", json(false)));
    const auto row = services::replace_booking(context.db(), context.owner(), id, booking);
    if (!row) throw NotFound(BOOKING_NOT_FOUND);
    response.status = 200;
    response.content_type = "application/json";
    // The row is already JSON text from the service, so it is spliced in as it is; wrapping it in
    // a json value would turn it into a quoted string.
    response.body = R"({"ok":true,"row":)" + *row + "}";
}

// POST /api/buchungen/bulk: one action on a selection.
void bulk_bookings(RequestContext& context, Response& response) {
    const json body = web::json_body(context.request);
    const std::vector<std::int64_t> ids = web::json_ids(body.value("ids", json::array()));
    if (ids.empty()) throw ValidationError("Keine IDs");
    const std::string action = text_member(body, "action");
    // Has no initial value: each branch below either sets it or throws, and a new action needs its
    // own branch to keep that true.
    services::GridBulkAction chosen;
    if (action == "delete") {
        chosen = services::GridBulkAction::remove;
    } else if (action == "set_geschaeftlich") {
        chosen = services::GridBulkAction::set_geschaeftlich;
    } else if (action == "unset_geschaeftlich") {
        chosen = services::GridBulkAction::unset_geschaeftlich;
    } else if (action == "set_field") {
        chosen = services::GridBulkAction::set_field;
    } else {
        throw ValidationError("Unbekannte Aktion");
    }
    const std::string field = text_member(body, "field");
    // Only set_field takes its value from the body; for the other actions a "value" sent along is
    // ignored and an empty db::Value is passed.
    const db::Value value = chosen == services::GridBulkAction::set_field ? stored_value(body.value("value", json(nullptr))) : db::Value();
    const std::int64_t affected = services::apply_grid_bulk(context.db(), context.owner(), ids, chosen, field, value);
    web::json_answer(response, {{"ok", true}, {"affected", affected}});
}

}  // namespace

web::RouteGroup api_routes() {
    web::RouteGroup group("api", "/api");
    group.get("/buchungen", list_bookings);
    // The parenthesised digits are the group that path_int(context.request, 1) reads in the
    // handler; another group placed before them would shift that index.
    group.patch("/buchungen/(\\d+)", patch_booking, api_write());
    group.put("/buchungen/(\\d+)", put_booking, api_write());
    group.post("/buchungen/bulk", bulk_bookings, api_write());
    add_rule_api(group);
    add_category_api(group);
    add_report_api(group);
    add_import_api(group);
    add_account_api(group);
    add_contract_api(group);
    return group;
}

}  // namespace zentavo::routes
