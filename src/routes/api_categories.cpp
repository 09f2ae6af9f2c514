// The API of the category model's changes: renaming and merging categories and subcategories,
// and the rules proposed from the user's corrections.
#include <nlohmann/json.hpp>

#include "routes/api_support.h"
#include "routes/category_support.h"
#include "routes/routes.h"
#include "services/category_rename.h"
#include "services/rule_suggestions.h"
#include "web/request_context.h"
#include "web/request_helpers.h"

namespace zentavo::routes {

using nlohmann::json;
using web::RequestContext;
using web::Response;

namespace {

// Renames categories or subcategories and lists, accepts or dismisses rule suggestions, all
// answered as JSON. An empty "kategorie" makes alt and neu the names of categories; otherwise they
// name subcategories within that category. Both renames work in the scope built by rename_scope,
// and the service's counts of bookings, rules and budgets are returned to the client. The
// suggestion handlers pass the owner together with the reference owner, and accepting or
// dismissing takes the suggestion's id from the path.
void rename_category(RequestContext& context, Response& response) {
    const json body = web::json_body(context.request);
    const std::string alt = text_member(body, "alt"), neu = text_member(body, "neu"), kategorie = text_member(body, "kategorie");
    const services::RenameScope scope = rename_scope(context);
    const services::RenameCounts counts = kategorie.empty() ? services::rename_category(context.db(), scope, alt, neu)
                                                            : services::rename_subcategory(context.db(), scope, kategorie, alt, neu);
    web::json_answer(response, {{"ok", true}, {"buchungen", counts.buchungen}, {"regeln", counts.regeln}, {"budgets", counts.budgets}});
}

void list_suggestions(RequestContext& context, Response& response) {
    json list = json::array();
    for (const services::RuleSuggestion& suggestion : services::rule_suggestions(context.db(), context.owner(), context.ref_owner())) {
        list.push_back(suggestion_json(suggestion));
    }
    web::json_answer(response, list);
}

void accept_suggestion(RequestContext& context, Response& response) {
    const std::int64_t applied = services::accept_suggestion(context.db(), context.owner(), context.ref_owner(), web::path_int(context.request, 1));
    web::json_answer(response, {{"ok", true}, {"angewendet", applied}});
}

void dismiss_suggestion(RequestContext& context, Response& response) {
    services::dismiss_suggestion(context.db(), context.owner(), context.ref_owner(), web::path_int(context.request, 1));
    web::json_answer(response, {{"ok", true}});
}

}  // namespace

// The test for a user must come first in the last member, since the mode is read through it.
// Without a user shared is false; with one it is true for every mode other than "per_user".
services::RenameScope rename_scope(const RequestContext& context) {
    return {.ref_owner = context.ref_owner(), .owner = context.current_owner(), .shared = context.user && context.user->reference_data_mode != "per_user"};
}

// Used by the list here and by the grid's field edit, which adds a "hinweis" to the object, so a
// changed key affects both answers.
json suggestion_json(const services::RuleSuggestion& suggestion) {
    return {{"id", suggestion.id},
            {"schluesselwort", suggestion.schluesselwort},
            {"kategorie", suggestion.kategorie},
            {"unterkategorie", suggestion.unterkategorie},
            {"treffer", suggestion.treffer}};
}

void add_category_api(web::RouteGroup& group) {
    // One set of write checks serves the three routes that change data; the list of suggestions is
    // registered without it.
    const web::RouteChecks write = api_write();
    group.post("/kategorien/umbenennen", rename_category, write);
    group.get("/regelvorschlaege", list_suggestions);
    group.post("/regelvorschlaege/(\\d+)/annehmen", accept_suggestion, write);
    group.post("/regelvorschlaege/(\\d+)/verwerfen", dismiss_suggestion, write);
}

}  // namespace zentavo::routes
