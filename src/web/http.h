#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Our own small request and response types, so route handlers stay free of the HTTP library.
namespace zentavo::web {

struct CaseInsensitiveLess {
    bool operator()(std::string_view a, std::string_view b) const;
    using is_transparent = void;
};

struct Request {
    std::string method;
    std::string path;
    std::vector<std::string> matches;  // captures of the route's pattern, [0] is the whole path
    std::multimap<std::string, std::string, std::less<>> query;
    std::multimap<std::string, std::string, CaseInsensitiveLess> headers;
    std::string body;
    std::string remote_addr;

    std::optional<std::string> header(std::string_view name) const;
    std::optional<std::string> arg(std::string_view name) const;
};

struct Response {
    int status = 200;
    std::string content_type = "text/plain; charset=utf-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;

    void json(std::string text, int code = 200);
    void html(std::string text, int code = 200);
    void redirect(std::string location, int code = 302);
};

using Handler = std::function<void(const Request&, Response&)>;

struct Route {
    std::string method;   // GET, POST, PUT, PATCH, DELETE
    std::string pattern;  // regular expression on the path, relative to the group's prefix
    Handler handler;
};

// Routes that belong together, registered under one path prefix.
struct RouteGroup {
    std::string name;
    std::string prefix;
    std::vector<Route> routes;

    RouteGroup& get(std::string pattern, Handler handler);
    RouteGroup& post(std::string pattern, Handler handler);
    RouteGroup& put(std::string pattern, Handler handler);
    RouteGroup& patch(std::string pattern, Handler handler);
    RouteGroup& del(std::string pattern, Handler handler);
};

}  // namespace zentavo::web
