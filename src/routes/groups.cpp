/*
 * Builds the application's route groups in one fixed order, with the debug group last and only on
 * request; the settings group is completed here before it joins the list.
 */
#include "routes/routes.h"

namespace zentavo::routes {

std::vector<web::RouteGroup> route_groups(bool with_debug) {
    std::vector<web::RouteGroup> groups;
    groups.push_back(dashboard_routes());
    groups.push_back(actions_routes());
    groups.push_back(wizard_routes());
    groups.push_back(upload_routes());
    web::RouteGroup settings = settings_routes();
    // Has to run before the move below, after which `settings` is not to be used.
    add_settings_transfer(settings);
    groups.push_back(std::move(settings));
    groups.push_back(help_routes());
    groups.push_back(context_routes());
    groups.push_back(auth_routes());
    groups.push_back(admin_routes());
    groups.push_back(api_routes());
    groups.push_back(contracts_routes());
    groups.push_back(tax_year_routes());
    if (with_debug) groups.push_back(debug_routes());
    return groups;
}

}  // namespace zentavo::routes
