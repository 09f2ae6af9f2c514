// The page of contracts and subscriptions; its script reads and changes them through the API.
#include <nlohmann/json.hpp>

#include "routes/routes.h"
#include "web/render.h"
#include "web/request_context.h"

namespace zentavo::routes {

namespace {

void contracts_page(web::RequestContext& context, web::Response& response) {
    response.html(web::render_page(context, "vertraege.html", {{"title", "Verträge"}}));
}

}  // namespace

web::RouteGroup contracts_routes() {
    web::RouteGroup group("vertraege");
    group.get("/vertraege", contracts_page);
    return group;
}

}  // namespace zentavo::routes
