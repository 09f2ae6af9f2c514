#pragma once

#include "web/router.h"

// One route group per file, registered by the application in a fixed order.
namespace zentavo::routes {

web::RouteGroup dashboard_routes();
web::RouteGroup actions_routes();
web::RouteGroup upload_routes();
web::RouteGroup help_routes();
web::RouteGroup context_routes();
web::RouteGroup auth_routes();
web::RouteGroup admin_routes();
web::RouteGroup debug_routes();

}  // namespace zentavo::routes
