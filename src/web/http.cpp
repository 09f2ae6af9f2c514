#include "web/http.h"

#include <algorithm>
#include <cctype>

namespace zentavo::web {

bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
        return std::tolower(x) < std::tolower(y);
    });
}

std::optional<std::string> Request::header(std::string_view name) const {
    const auto found = headers.find(name);
    if (found == headers.end()) return std::nullopt;
    return found->second;
}

std::optional<std::string> Request::arg(std::string_view name) const {
    const auto found = query.find(name);
    if (found == query.end()) return std::nullopt;
    return found->second;
}

void Response::json(std::string text, int code) {
    status = code;
    content_type = "application/json";
    body = std::move(text);
}

void Response::html(std::string text, int code) {
    status = code;
    content_type = "text/html; charset=utf-8";
    body = std::move(text);
}

void Response::redirect(std::string location, int code) {
    status = code;
    headers.emplace_back("Location", std::move(location));
    content_type = "text/html; charset=utf-8";
    body.clear();
}

namespace {
RouteGroup& add(RouteGroup& group, const char* method, std::string pattern, Handler handler) {
    group.routes.push_back(Route{method, std::move(pattern), std::move(handler)});
    return group;
}
}  // namespace

RouteGroup& RouteGroup::get(std::string pattern, Handler handler) { return add(*this, "GET", std::move(pattern), std::move(handler)); }
RouteGroup& RouteGroup::post(std::string pattern, Handler handler) { return add(*this, "POST", std::move(pattern), std::move(handler)); }
RouteGroup& RouteGroup::put(std::string pattern, Handler handler) { return add(*this, "PUT", std::move(pattern), std::move(handler)); }
RouteGroup& RouteGroup::patch(std::string pattern, Handler handler) { return add(*this, "PATCH", std::move(pattern), std::move(handler)); }
RouteGroup& RouteGroup::del(std::string pattern, Handler handler) { return add(*this, "DELETE", std::move(pattern), std::move(handler)); }

}  // namespace zentavo::web
