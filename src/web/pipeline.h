#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "web/auth.h"
#include "web/http.h"
#include "web/request_context.h"
#include "web/router.h"
#include "web/session.h"

// The user-context hook and the small rules around it.
namespace zentavo::web {

// "/static/", "/healthz", "/favicon.ico", "/login", "/logout", "/setup".
bool is_public_path(std::string_view path);

// Path under /api/, or an Accept header that prefers (or begins with) application/json.
bool wants_json(const Request& request);

// A path on this site: begins with "/" and its second character is neither "/" nor "\".
bool is_local_path(std::string_view target);

// A local path, or an absolute address with this request's own scheme, host and port.
bool is_local_target(std::string_view target, const Request& request);

struct HookOutcome {
    std::optional<auth::UserContext> user;  // set behind the login
    std::optional<Response> answer;         // set when the hook answers the request itself
};

// Lets public paths through, sends everything else to setup or login (JSON 401 for requests
// that want JSON), and otherwise builds the UserContext from the database.
HookOutcome load_user_context(const Request& request, Session& session, RequestDatabase& database);

// The checks a route declares, in their order, worded as the route asks; the first that fails
// throws AccessDenied.
void run_route_checks(const RouteChecks& checks, RequestContext& context);

}  // namespace zentavo::web
