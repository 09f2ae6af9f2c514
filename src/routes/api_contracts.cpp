// The JSON API of the contracts page and the forecast: the contracts found in the active
// owner's bookings, the user's choices about them, and the balances expected at a month's end.
#include <nlohmann/json.hpp>

#include "routes/api_support.h"
#include "routes/contract_views.h"
#include "routes/routes.h"
#include "services/contract_forecast.h"
#include "services/contracts.h"
#include "util/dates.h"
#include "util/errors.h"
#include "util/text.h"
#include "web/request_context.h"
#include "web/request_helpers.h"

namespace zentavo::routes {

using nlohmann::json;
using web::RequestContext;
using web::Response;

namespace {

// Lists contracts and their bookings, applies the user's changes to a contract and computes the
// balances expected at a month's end. Reads go through the contracts cache of the ledger, asked
// with the database, the owner and the local date. A change is first read completely into a
// ContractChange, so a refused field stops the request before anything is stored. The forecast
// joins the owner's contracts and balances and projects them to the end of the chosen month.
constexpr std::size_t MAX_NAME_BYTES = 200;

util::Date today() { return util::local_now().date; }

services::Contracts owner_contracts(RequestContext& context) { return context.ledger.contracts.get(context.db(), context.owner(), today()); }

// GET /api/vertraege: hidden groups only with ausgeblendete=1.
void list_contracts(RequestContext& context, Response& response) {
    // Only the exact value "1" includes hidden contracts; anything else counts as absent.
    const bool with_hidden = web::query_filled(context.request, "ausgeblendete") == "1";
    json list = json::array();
    for (const services::Contract& contract : *owner_contracts(context)) {
        if (with_hidden || !contract.ausgeblendet) list.push_back(contract_json(contract));
    }
    web::json_answer(response, list);
}

// Keys absent from the body leave their member untouched, so a client sends only what it wants
// changed. One bad value refuses the whole request, including the fields that were fine.
services::ContractChange read_change(const json& body) {
    services::ContractChange change;
    if (const auto name = body.find("name"); name != body.end()) {
        if (!name->is_string()) throw ValidationError("Der Name muss ein Text sein");
        // Cleaned before the length test, so the limit applies to the text that is kept: "  Strom
        // Nord " counts as "Strom Nord".
        const std::string text = util::collapse_whitespace(util::strip(name->get<std::string>()));
        if (text.size() > MAX_NAME_BYTES) throw ValidationError("Der Name ist zu lang (höchstens 200 Zeichen)");
        // An empty text is kept too and still counts as a change in the check at the end.
        change.name = text;
    }
    if (const auto status = body.find("status"); status != body.end()) {
        // A value that is not a string becomes the empty text and so falls into the same refusal
        // as an unknown status.
        const std::string text = status->is_string() ? status->get<std::string>() : "";
        if (text == "beendet") {
            change.beendet = true;
        } else if (text == "aktiv") {
            change.beendet = false;
        } else {
            throw ValidationError("Unbekannter Status (erlaubt sind \"aktiv\" und \"beendet\")");
        }
    }
    if (const auto hidden = body.find("ausgeblendet"); hidden != body.end()) {
        // Strict on purpose of the message: 1 or "true" is refused, not read as a yes.
        if (!hidden->is_boolean()) throw ValidationError("\"ausgeblendet\" muss true oder false sein");
        change.ausgeblendet = hidden->get<bool>();
    }
    if (const auto other = body.find("zusammenfuehren_mit"); other != body.end()) {
        // Wrapped in an array so that the shared reader for id lists can be used on a single
        // value; an empty result means it was no usable id.
        const std::vector<std::int64_t> ids = web::json_ids(json::array({*other}));
        if (ids.empty()) throw ValidationError("Ungültige Vertragsnummer zum Zusammenführen");
        change.zusammenfuehren_mit = ids.front();
    }
    // Reached by an empty object and by one holding only unknown keys, which are otherwise ignored
    // without a message.
    if (!change.name && !change.beendet && !change.ausgeblendet && !change.zusammenfuehren_mit) {
        throw ValidationError("Keine Änderung angegeben (name, status, ausgeblendet oder zusammenfuehren_mit)");
    }
    return change;
}

// PATCH /api/vertraege/<id>: answers the contract as it is afterwards.
void patch_contract(RequestContext& context, Response& response) {
    const std::int64_t id = web::path_int(context.request, 1);
    const services::ContractChange change = read_change(web::json_body(context.request));
    const std::string owner = context.owner();
    // The contracts as they stood before the change are handed in along with the id and the change
    // itself.
    services::change_contract(context.db(), owner, *owner_contracts(context), id, change);
    // Read past the cache: the change is not committed before the answer is made.
    const std::vector<services::Contract> after = services::find_contracts(context.db(), owner, today());
    web::json_answer(response, contract_json(services::contract_by_id(after, id)));
}

// GET /api/vertraege/<id>/buchungen: the bookings of one contract, newest first.
void contract_bookings(RequestContext& context, Response& response) {
    const services::Contract& contract = services::contract_by_id(*owner_contracts(context), web::path_int(context.request, 1));
    json list = json::array();
    // The ids come from the contract, and the query is given the owner as well.
    for (const auto& line : services::fetch_booking_lines(context.db(), context.owner(), contract.buchung_ids)) {
        list.push_back({{"id", line.id}, {"datum", line.datum}, {"beschreibung", line.beschreibung}, {"betrag", line.betrag}, {"konto", line.konto}});
    }
    web::json_answer(response, list);
}

// GET /api/prognose?monat=YYYY-MM (the current month when absent).
void forecast(RequestContext& context, Response& response) {
    const util::Date now = today();
    // The same now is used here and for the balances below, so both refer to one day even if
    // midnight passes during the request.
    const util::Date month_end = forecast_month_end(web::query_filled(context.request, "monat"), now);
    const auto contracts = owner_contracts(context);
    const auto balances = context.ledger.contracts.balances(context.db(), context.owner(), now);
    const services::Forecast result = services::month_end_forecast(*contracts, *balances, month_end);
    web::json_answer(response, forecast_json(result));
}

}  // namespace

// The three reading routes carry no extra checks; only the change goes through api_write.
void add_contract_api(web::RouteGroup& group) {
    group.get("/vertraege", list_contracts);
    group.patch("/vertraege/(\\d+)", patch_contract, api_write());
    group.get("/vertraege/(\\d+)/buchungen", contract_bookings);
    group.get("/prognose", forecast);
}

}  // namespace zentavo::routes
