#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/value.h"
#include "web/request_context.h"
#include "web/router.h"

// What the handlers of the JSON API share: the checks of changing endpoints and the reading of
// JSON bodies.
namespace zentavo::routes {

// 403 {"error": "CSRF-Token ungültig"} unless the request carries the session's token: the
// checks of an endpoint that changes nothing of the active owner's data (the user's own flags, a
// preview of an upload).
web::RouteChecks api_token(web::RouteChecks checks = {});
// The token, then 403 {"error": "Kein Schreibrecht im aktuellen Datenbereich"} without the write
// right in the active owner's data: the checks of an endpoint that changes it.
web::RouteChecks api_write(web::RouteChecks checks = {});

// Truth as the pages' scripts mean it: true, a number other than 0, a non-empty text, list or object.
bool truthy(const nlohmann::json& value);
// A JSON value as it is stored: text, number or null; lists and objects are refused (400).
db::Value stored_value(const nlohmann::json& value);
// A number, or a text with a decimal comma or point; none when it does not read.
std::optional<double> amount_of(const nlohmann::json& value);
// A member as trimmed text ("" when absent or null; numbers in their JSON form).
std::string text_member(const nlohmann::json& body, const char* name);
// The same, none when empty.
std::optional<std::string> optional_member(const nlohmann::json& body, const char* name);

}  // namespace zentavo::routes
