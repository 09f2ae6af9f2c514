#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/errors.h"
#include "web/http.h"

// What every handler reads from a request and how it answers. A value of the request that cannot
// be used raises InvalidRequest, which the error boundary turns into 400 or a flash message.
// Handlers read their arguments with these, make one service call with the owner values of the
// RequestContext (owner(), ref_owner()) and answer; they need no try: what a service refuses is
// answered by the error boundary, with the failure answer the route declares in its RouteChecks
// (on_failure: a flash and a redirect, or JSON) where it needs one of its own. routes/context.cpp
// is the short handler to copy.
namespace zentavo::web {

struct RequestContext;

// Input of the request itself that cannot be used; it keeps the boundary's own answer even where
// a route declares one for what its service refuses.
class InvalidRequest : public ValidationError {
public:
    using ValidationError::ValidationError;
};

// A form field without whitespace at both ends (the no-break space included); "" when it is absent.
std::string form_text(const Request& request, std::string_view name);
// A form field exactly as sent: "" / nullopt when it is absent.
std::optional<std::string> form_field(const Request& request, std::string_view name);
std::string form_raw(const Request& request, std::string_view name);
// A password field exactly as typed (a blank may belong to it). Its value never goes into a log
// line or a message.
std::string form_secret(const Request& request, std::string_view name);
// A tick box: "on", "1", "true" or "yes" count as ticked.
bool form_checked(const Request& request, std::string_view name);
// A whole number of the form, of the address's arguments or of the path's captures; absent or
// empty gives nullopt, anything else that is not a whole number raises ValidationError.
std::optional<std::int64_t> form_int(const Request& request, std::string_view name);
std::optional<std::int64_t> query_int(const Request& request, std::string_view name);
std::int64_t path_int(const Request& request, std::size_t capture);

// Refuses JSON text that nests deeper than any JSON of this system does (ValidationError), before
// anything parses it.
void require_json_depth(std::string_view text);

// The request body read as JSON whatever its content type; a missing, unreadable or non-object
// body gives an empty object, one nested too deep is refused (see require_json_depth).
nlohmann::json json_body(const Request& request);
nlohmann::ordered_json ordered_json_body(const Request& request);

void json_answer(Response& response, const nlohmann::json& value, int status = 200);
void flash_redirect(RequestContext& context, Response& response, std::string category, std::string message, std::string target);

}  // namespace zentavo::web
