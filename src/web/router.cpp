/*
 * Collects routes registered in groups into one ordered list and finds the entry for a request. A
 * RouteGroup joins its prefix to each pattern and compiles the result, Router::add moves those
 * routes to the end of its list, and match walks that list from the front, so registration order
 * decides which of two fitting routes runs. The failure builders fill the FailureAnswer that a
 * route carries in its checks.
 */
#include "web/router.h"

#include <algorithm>

namespace zentavo::web {

FailureAnswer flash_failure(std::string prefix, std::string target, std::string log_label, std::string log_subject) {
    FailureAnswer answer;
    answer.kind = FailureAnswer::Kind::flash;
    answer.flash_prefix = std::move(prefix);
    answer.target = std::move(target);
    answer.log_label = std::move(log_label);
    answer.log_subject = std::move(log_subject);
    return answer;
}

FailureAnswer page_failure(std::string prefix, std::function<void(RequestContext&, Response&)> show_again, std::string log_label,
                           std::string log_subject) {
    // The target stays empty because show_again takes the place of the redirect.
    FailureAnswer answer = flash_failure(std::move(prefix), "", std::move(log_label), std::move(log_subject));
    answer.kind = FailureAnswer::Kind::page;
    answer.show_again = std::move(show_again);
    return answer;
}

FailureAnswer json_failure(std::string log_label) {
    FailureAnswer answer;
    answer.kind = FailureAnswer::Kind::json;
    answer.log_label = std::move(log_label);
    return answer;
}

RouteGroup& RouteGroup::add(const char* method, const std::string& pattern, Handler handler, RouteChecks checks) {
    const std::string full = prefix_ + pattern;
    // Compiled once here, so a malformed pattern throws std::regex_error at registration.
    routes_.push_back(Route{method, full, std::move(handler), checks, std::regex(full)});
    return *this;
}

RouteGroup& RouteGroup::get(const std::string& p, Handler h, RouteChecks c) { return add("GET", p, std::move(h), c); }
RouteGroup& RouteGroup::post(const std::string& p, Handler h, RouteChecks c) { return add("POST", p, std::move(h), c); }
RouteGroup& RouteGroup::put(const std::string& p, Handler h, RouteChecks c) { return add("PUT", p, std::move(h), c); }
RouteGroup& RouteGroup::patch(const std::string& p, Handler h, RouteChecks c) { return add("PATCH", p, std::move(h), c); }
RouteGroup& RouteGroup::del(const std::string& p, Handler h, RouteChecks c) { return add("DELETE", p, std::move(h), c); }

void Router::add(RouteGroup group) {
    for (Route& route : group.routes()) routes_.push_back(std::move(route));
}

Router::Match Router::match(const std::string& method, const std::string& path) const {
    const std::string wanted = method == "HEAD" ? "GET" : method;
    Match result;
    for (const Route& route : routes_) {
        std::smatch captures;
        if (!std::regex_match(path, captures, route.compiled)) continue;
        result.path_known = true;
        if (std::find(result.allowed.begin(), result.allowed.end(), route.method) == result.allowed.end()) result.allowed.push_back(route.method);
        // The first fitting route wins, but the loop goes on so that `allowed` also gathers the
        // methods of later routes with this path. The pointer refers into routes_, so a later add
        // may invalidate it.
        if (result.route == nullptr && route.method == wanted) {
            result.route = &route;
            // Index 0 is the whole path and the groups start at 1; a group that took no part gives
            // "" and keeps its position.
            for (const auto& capture : captures) result.captures.push_back(capture.str());
        }
    }
    return result;
}

}  // namespace zentavo::web
