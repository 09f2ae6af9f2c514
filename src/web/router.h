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

// How the error boundary answers a failure of a route that the route declares itself, instead of
// each handler catching it. Missing rights and unreadable request input keep the boundary's own
// answer (403, or a flash on the page the form came from).
struct FailureAnswer {
    enum class Kind { boundary, flash, page, json };
    Kind kind = Kind::boundary;
    // flash: the log line "<label>[ <subject>]: <what happened>" with its trace; json: the label
    // of the log line of a refused write.
    std::string log_label;
    // A form field, or "path" for the first capture of the path, whose value names the subject.
    std::string log_subject;
    // flash and page: "<prefix>: <public text>" (only the public text when empty), then the
    // target (flash) or the page `show_again` draws (page).
    std::string flash_prefix;
    std::string target;
    std::string (*target_of)(const Request&) = nullptr;
    // page: draws the form again with what was sent; the failed request's writes are gone by then.
    std::function<void(RequestContext&, Response&)> show_again;
    // What a unique clash is called instead of the public text; empty: the public text.
    std::string clash_text;
    bool passes_validation = false;  // ValidationError keeps the boundary's own answer
    bool passes_user_errors = false;  // every UserError keeps it
    bool only_user_errors = false;    // anything but a UserError keeps it

    std::string target_for(const Request& request) const { return target_of != nullptr ? target_of(request) : target; }
};

// "<prefix>: <public text>" as an error flash and a redirect to `target`, after a log line.
FailureAnswer flash_failure(std::string prefix, std::string target, std::string log_label, std::string log_subject = "");
// The same flash, then the page `show_again` draws instead of a redirect: a form that failed is
// shown again with what the user typed. If drawing it fails too, the boundary answers.
FailureAnswer page_failure(std::string prefix, std::function<void(RequestContext&, Response&)> show_again, std::string log_label,
                           std::string log_subject = "");
// JSON whatever the client asks for: a StatusError with its own status, a UserError 400, a
// refused write by the storage's condition, all as {"error": text}.
FailureAnswer json_failure(std::string log_label);

using Handler = std::function<void(RequestContext&, Response&)>;

// How a refused check is worded. The pages' CSRF check logs the form's fields and asks to reload
// the page; the JSON API's scripts get the short texts they have always shown, "CSRF-Token
// ungültig" and "Kein Schreibrecht im aktuellen Datenbereich", with no log of form fields.
enum class CheckWording { pages, api };

// Checks the pipeline runs before a handler, outermost first: administrator, then CSRF, then the
// write right in the active owner's data.
struct RouteChecks {
    bool admin_required = false;
    bool csrf_protect = false;
    bool write_required = false;
    CheckWording wording = CheckWording::pages;
    // Largest body the route reads; a larger one is refused (413) before it is read.
    std::size_t max_body = 1024 * 1024;
    FailureAnswer on_failure = {};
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
