// The JSON API of the accounts: every account of the data owner with its balance, and the two
// things the user sets on one (its display name, its opening balance).
#include <nlohmann/json.hpp>

#include <cmath>
#include <stdexcept>

#include "routes/api_support.h"
#include "routes/routes.h"
#include "services/accounts.h"
#include "services/filters.h"
#include "util/errors.h"
#include "web/request_context.h"
#include "web/request_helpers.h"

namespace zentavo::routes {

using nlohmann::json;
using web::RequestContext;
using web::Response;

namespace {

json account_json(const services::AccountBalance& balance) {
    return {{"id", balance.account.id},          {"iban", balance.account.iban},  {"name", balance.account.label()},
            {"waehrung", balance.account.waehrung}, {"saldo", std::round(balance.saldo * 100.0) / 100.0},
            {"anzahl", balance.anzahl},          {"anfangssaldo", balance.account.anfangssaldo ? json(*balance.account.anfangssaldo) : json(nullptr)}};
}

// A number, or an amount as the forms take it ("1.234,56", "-50").
std::optional<double> opening_amount(const json& value) {
    if (!value.is_string()) return amount_of(value);
    return services::read_signed_amount(value.get<std::string>());
}

json account_of(RequestContext& context, std::int64_t id) {
    for (const services::AccountBalance& balance : services::fetch_account_balances(context.db(), context.current_owner())) {
        if (balance.account.id == id) return account_json(balance);
    }
    throw NotFound("Konto nicht gefunden");
}

// GET /api/konten
void list_accounts(RequestContext& context, Response& response) {
    json list = json::array();
    for (const services::AccountBalance& balance : services::fetch_account_balances(context.db(), context.current_owner())) list.push_back(account_json(balance));
    web::json_answer(response, list);
}

// PATCH /api/konten/<id>: {"name": …} and/or {"anfangssaldo": number, text or null}. Both are
// read before either is stored, so a refused value changes nothing.
void patch_account(RequestContext& context, Response& response) {
    const std::int64_t id = web::path_int(context.request, 1);
    const json body = web::json_body(context.request);
    if (!body.is_object() || (!body.contains("name") && !body.contains("anfangssaldo"))) {
        throw ValidationError("Bitte einen Namen (name) oder einen Anfangssaldo (anfangssaldo) angeben.");
    }
    std::optional<std::string> name;
    if (body.contains("name")) {
        const json& value = body["name"];
        if (!value.is_string() && !value.is_null()) throw ValidationError("Der Kontoname muss ein Text sein.");
        name = text_member(body, "name");
    }
    std::optional<std::optional<double>> opening;
    if (body.contains("anfangssaldo")) {
        const json& value = body["anfangssaldo"];
        const bool clear = value.is_null() || (value.is_string() && text_member(body, "anfangssaldo").empty());
        if (clear) {
            opening.emplace(std::nullopt);
        } else {
            const auto amount = opening_amount(value);
            if (!amount) throw ValidationError("Ungültiger Anfangssaldo: bitte einen Betrag wie 1.234,56 oder -50 angeben.");
            opening.emplace(std::round(*amount * 100.0) / 100.0);
        }
    }
    const std::string owner = context.owner();
    if (name) services::rename_account(context.db(), owner, id, *name);
    if (opening) services::set_opening_balance(context.db(), owner, id, *opening);
    web::json_answer(response, account_of(context, id));
}

}  // namespace

void add_account_api(web::RouteGroup& group) {
    group.get("/konten", list_accounts);
    group.patch("/konten/(\\d+)", patch_account, api_write());
}

}  // namespace zentavo::routes
