// Start page.
#include <nlohmann/json.hpp>

#include "routes/routes.h"
#include "web/render.h"
#include "web/request_context.h"

namespace zentavo::routes {

using nlohmann::json;

web::RouteGroup dashboard_routes() {
    web::RouteGroup group("dashboard");
    group.get("/", [](web::RequestContext& context, web::Response& response) {
        response.html(web::render_page(context, "form.html", json{{"title", "Start"}}));
    });
    return group;
}

}  // namespace zentavo::routes
