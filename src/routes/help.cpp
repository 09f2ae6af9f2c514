// The help page and, with the debug switch on, the CSRF debug page.
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "routes/routes.h"
#include "web/csrf.h"
#include "web/render.h"
#include "web/request_helpers.h"
#include "web/request_context.h"

namespace zentavo::routes {

using nlohmann::json;
using web::RequestContext;
using web::Response;

namespace {

void help(RequestContext& context, Response& response) {
    response.html(web::render_page(context, "help.html", json{{"title", "Hilfe"}}));
}

// Works through the input once, character by character, so the ampersand of an entity just written
// is not escaped again: "R&D" becomes "R&amp;D". A single quote passes unchanged, so the result
// belongs in text or in double-quoted attributes.
std::string escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// The separator goes in front of an item once there is text before it: "a" and "b" give "a, b", an
// empty list gives an empty text. Each item is escaped here, because field names come from the
// request.
std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const auto& item : items) text += (text.empty() ? "" : ", ") + escape(item);
    return text;
}

// Shows what the CSRF check sees, never the token itself.
void debug_csrf(RequestContext& context, Response& response) {
    const auto& request = context.request;
    // Looked up before get_csrf_token() is called, so the page tells what the session held when
    // the request arrived.
    const bool token_in_session = context.session.contains(web::csrf::CSRF_TOKEN_KEY);
    const std::string token = web::csrf::get_csrf_token(context.session);
    response.html(fmt::format(
        "<!doctype html>\n<html lang=\"de\"><head><meta charset=\"utf-8\"><title>CSRF Debug</title></head><body>\n"
        "<h1>CSRF Debug Information</h1>\n<ul>\n"
        "<li>Session-Keys: {}</li>\n<li>CSRF-Token in Session: {}</li>\n<li>csrf_token im Formular: {}</li>\n"
        "<li>Session permanent: {}</li>\n<li>Methode: {}</li>\n<li>Formularfelder: {}</li>\n</ul>\n"
        "<h2>Test-Formular</h2>\n<form method=\"post\" action=\"/debug/csrf\">\n"
        "<input type=\"hidden\" name=\"csrf_token\" value=\"{}\">\n<button type=\"submit\">Test POST</button>\n</form>\n</body></html>\n",
        joined(context.session.keys()), token_in_session ? "ja" : "nein", web::form_field(request, "csrf_token") ? "ja" : "nein",
        context.session.permanent ? "ja" : "nein", escape(request.method), joined(request.form_keys()), token));
}

}  // namespace

web::RouteGroup help_routes() {
    web::RouteGroup group("help");
    group.get("/help", help);
    return group;
}

web::RouteGroup debug_routes() {
    web::RouteGroup group("debug");
    // Both methods share one handler; the POST goes through the CSRF check first, so the page's
    // test button shows whether a form gets past it.
    group.get("/debug/csrf", debug_csrf).post("/debug/csrf", debug_csrf, {.csrf_protect = true});
    return group;
}

}  // namespace zentavo::routes
