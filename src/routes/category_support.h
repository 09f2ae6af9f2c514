#pragma once

#include <nlohmann/json.hpp>

#include "services/category_rename.h"
#include "services/rule_suggestions.h"
#include "web/request_context.h"

// What the settings form and the API of renames and rule suggestions share.
namespace zentavo::routes {

// A rename reaches the bookings of every owner when the reference data is the shared set, else
// only those of the active owner.
services::RenameScope rename_scope(const web::RequestContext& context);
// A suggestion as the API and the page scripts see it.
nlohmann::json suggestion_json(const services::RuleSuggestion& suggestion);

}  // namespace zentavo::routes
