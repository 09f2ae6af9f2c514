#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "web/http.h"

namespace zentavo::web {

struct RequestContext;

using Handler = std::function<void(RequestContext&, Response&)>;

// Checks the pipeline runs before a handler, outermost first: administrator, then CSRF.
struct RouteChecks {
    bool admin_required = false;
    bool csrf_protect = false;
    // Largest body the route reads; a larger one is refused (413) before it is read.
    std::size_t max_body = 1024 * 1024;
};

struct Route {
    std::string method;   // GET, POST, PUT, PATCH, DELETE
    std::string pattern;  // regular expression on the whole path, prefix included
    Handler handler;
    RouteChecks checks;
    std::regex compiled;
};

// Routes that belong together, registered under one path prefix.
class RouteGroup {
public:
    RouteGroup(std::string name, std::string prefix = "") : name_(std::move(name)), prefix_(std::move(prefix)) {}

    RouteGroup& get(const std::string& pattern, Handler handler, RouteChecks checks = {});
    RouteGroup& post(const std::string& pattern, Handler handler, RouteChecks checks = {});
    RouteGroup& put(const std::string& pattern, Handler handler, RouteChecks checks = {});
    RouteGroup& patch(const std::string& pattern, Handler handler, RouteChecks checks = {});
    RouteGroup& del(const std::string& pattern, Handler handler, RouteChecks checks = {});

    const std::string& name() const { return name_; }
    std::vector<Route>& routes() { return routes_; }

private:
    RouteGroup& add(const char* method, const std::string& pattern, Handler handler, RouteChecks checks);

    std::string name_;
    std::string prefix_;
    std::vector<Route> routes_;
};

class Router {
public:
    void add(RouteGroup group);

    struct Match {
        const Route* route = nullptr;
        std::vector<std::string> captures;
        bool path_known = false;              // some route has this path (405 when no method fits)
        std::vector<std::string> allowed;     // methods of the routes with this path
    };
    // HEAD is served by GET routes.
    Match match(const std::string& method, const std::string& path) const;

private:
    std::vector<Route> routes_;
};

}  // namespace zentavo::web
