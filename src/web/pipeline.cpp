/*
 * Decides who a request belongs to and which checks it must pass, and judges whether an address
 * stays on this site. load_user_context looks at the path first, then at whether users exist, then
 * at the session's user name and generation. It yields a user context, a ready answer, or neither
 * for public paths. run_route_checks works on the request context afterwards and relies on the
 * user it holds. The address rules are plain predicates that touch neither session nor database.
 */
#include "web/pipeline.h"


#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "util/errors.h"
#include "util/text.h"
#include "web/csrf.h"

namespace zentavo::web {

namespace {

constexpr std::string_view PUBLIC_PREFIXES[] = {"/static/", "/healthz", "/favicon.ico", "/login", "/logout", "/setup"};

// The media type the client prefers most: highest quality, the earliest among equals.
std::string preferred_type(std::string_view accept) {
    std::string best;
    double best_quality = -1;
    std::stringstream items{std::string(accept)};
    for (std::string item; std::getline(items, item, ',');) {
        std::stringstream parts(item);
        std::string type;
        std::getline(parts, type, ';');
        type = util::trim(type);
        // A type without a q parameter counts as 1.0, so "text/html;q=0.8, application/json"
        // yields application/json.
        double quality = 1.0;
        for (std::string param; std::getline(parts, param, ';');) {
            param = util::trim(param);
            // atof gives 0 for text that is no number instead of throwing, so a malformed quality
            // only ranks its type low.
            if (param.rfind("q=", 0) == 0) quality = std::atof(param.c_str() + 2);
        }
        if (!type.empty() && quality > best_quality) {
            best = type;
            best_quality = quality;
        }
    }
    return best;
}

Response json_401(const char* error) {
    Response response;
    response.json(nlohmann::json{{"error", error}}.dump(), 401);
    return response;
}

Response redirect_to(std::string location) {
    Response response;
    response.redirect(std::move(location));
    return response;
}

}  // namespace

bool is_public_path(std::string_view path) {
    return std::any_of(std::begin(PUBLIC_PREFIXES), std::end(PUBLIC_PREFIXES),
                       [&](std::string_view prefix) { return path.substr(0, prefix.size()) == prefix; });
}

bool wants_json(const Request& request) {
    if (request.path.rfind("/api/", 0) == 0) return true;
    const std::string accept = request.header("Accept").value_or("");
    // The second test also accepts a list that starts with JSON but ranks it lower:
    // "application/json;q=0.5, text/html" still gets JSON.
    return preferred_type(accept) == "application/json" || accept.rfind("application/json", 0) == 0;
}

// Browsers drop tabs and line breaks from addresses and read "\\" as "/": "/\t/evil.example"
// leaves the site.
static bool has_unsafe_characters(std::string_view target) {
    return std::any_of(target.begin(), target.end(), [](char c) {
        // Where plain char is signed, the bytes of an umlaut would be negative and fall below
        // 0x20; the cast keeps them out of the control range.
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F || c == '\\';
    });
}

bool is_local_path(std::string_view target) {
    // A lone "/" passes. "//host" is refused because browsers read it as another host; "/\host" is
    // left to the character check below.
    if (target.empty() || target[0] != '/' || (target.size() > 1 && target[1] == '/')) return false;
    return !has_unsafe_characters(target);
}

bool is_local_target(std::string_view target, const Request& request) {
    if (is_local_path(target)) return true;
    const std::string host = request.header("Host").value_or("");
    if (host.empty()) return false;
    const std::string own = "http://" + host;
    if (target.substr(0, own.size()) != own) return false;
    const std::string_view rest = target.substr(own.size());
    if (has_unsafe_characters(rest)) return false;
    return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

HookOutcome load_user_context(const Request& request, Session& session, RequestDatabase& database) {
    const std::string path = request.path.empty() ? "/" : request.path;
    if (is_public_path(path)) return {};

    db::Connection& c = database.connection();
    // Asked before the session, because without a single user nobody could pass the login page.
    if (!services::users_exist(c)) {
        if (wants_json(request)) return {std::nullopt, json_401("setup_required")};
        return {std::nullopt, redirect_to("/setup")};
    }
    const auto username = session.get("username");
    if (!username) {
        if (wants_json(request)) return {std::nullopt, json_401("login_required")};
        // Encoding keeps the "?" and "&" of the requested address inside the next parameter.
        return {std::nullopt, redirect_to("/login?next=" + url_encode(request.full_path()))};
    }
    const auto user = services::load_user_row(c, *username);
    // A session of an older generation was ended by a logout or a new password.
    if (!user || session.get(SESSION_GENERATION_KEY) != std::to_string(user->session_generation)) {
        session.clear();
        if (wants_json(request)) return {std::nullopt, json_401("login_required")};
        return {std::nullopt, redirect_to("/login")};
    }
    bool drop_requested = false;
    auth::UserContext context = auth::build_user_context(c, *user, session.get("active_owner_id"), drop_requested);
    // The flag is set by build_user_context; erasing the id keeps the following requests from
    // asking for the same owner again.
    if (drop_requested) session.erase("active_owner_id");
    return {std::move(context), std::nullopt};
}

void run_route_checks(const RouteChecks& checks, RequestContext& context) {
    const bool api = checks.wording == CheckWording::api;
    if (checks.admin_required) context.require_admin();
    if (checks.csrf_protect) {
        if (api) {
            csrf::require_token(context.request, context.session);
        } else {
            csrf::csrf_protect(context.request, context.session);
        }
    }
    if (!checks.write_required) return;
    if (!api) return context.require_write();
    // Tests the right itself instead of calling require_write, so that API callers get the short
    // wording; a missing user is refused as well.
    if (!context.user || !context.user->can_write) throw AccessDenied(auth::WRITE_DENIED_SHORT);
}

}  // namespace zentavo::web
