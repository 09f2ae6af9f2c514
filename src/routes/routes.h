#pragma once

#include <vector>

#include "web/router.h"

// One route group per file, registered by the application in a fixed order.
namespace zentavo::routes {

web::RouteGroup dashboard_routes();
web::RouteGroup actions_routes();
web::RouteGroup wizard_routes();
web::RouteGroup upload_routes();
web::RouteGroup settings_routes();
web::RouteGroup help_routes();
web::RouteGroup context_routes();
web::RouteGroup auth_routes();
web::RouteGroup admin_routes();
web::RouteGroup api_routes();
web::RouteGroup contracts_routes();
// The tax year: its page, its API under /api and the bundle for the return.
web::RouteGroup tax_year_routes();
// Endpoints of the api group kept in files of their own.
void add_rule_api(web::RouteGroup& group);
// Renaming and merging categories, rule suggestions.
void add_category_api(web::RouteGroup& group);
// Contracts found in the bookings, the user's choices about them, the month-end forecast.
void add_contract_api(web::RouteGroup& group);
// Budgets, the tour flag, charts, pivot and calendar.
void add_report_api(web::RouteGroup& group);
// The import history and its undo.
void add_import_api(web::RouteGroup& group);
// The accounts with their balances, their names and opening balances.
void add_account_api(web::RouteGroup& group);
// Endpoints of the settings group kept in a file of their own: export and re-import of all
// bookings, the keyword workbook, the log download.
void add_settings_transfer(web::RouteGroup& group);
web::RouteGroup debug_routes();

// Every group of the application in its fixed order; the debug group only when asked for.
std::vector<web::RouteGroup> route_groups(bool with_debug);

}  // namespace zentavo::routes
