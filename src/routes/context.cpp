// Choosing whose data the pages show.
#include <algorithm>

#include "routes/routes.h"
#include "util/errors.h"
#include "util/text.h"
#include "services/users.h"
#include "web/pipeline.h"
#include "web/request_context.h"
#include "web/request_helpers.h"

namespace zentavo::routes {

using web::RequestContext;
using web::Response;

namespace {

void switch_context(RequestContext& context, Response& response) {
    const std::string& user_id = context.user->user_id;
    const std::string owner = web::form_text(context.request, "owner_id");
    // No owner, or the user's own id, means the user's own data. That is expressed by the absence
    // of the session entry, so it is erased, not set.
    if (owner.empty() || owner == user_id) {
        context.session.erase("active_owner_id");
    } else {
        const auto owners = services::accessible_owner_ids(context.db(), user_id);
        // The id comes from the form, so it must be among the owners this user may access. The
        // exception leaves the session as it was.
        if (std::find(owners.begin(), owners.end(), owner) == owners.end()) throw AccessDenied("Kein Zugriff auf diesen Datenbereich.");
        context.session.set("active_owner_id", owner);
    }
    context.session.modified = true;

    // A form that names no next page goes back to where it was sent from.
    const std::string target = web::form_field(context.request, "next").value_or(context.request.header("Referer").value_or(""));
    // Both `next` and Referer are supplied by the request, so the target is followed only when it
    // is local; anything else leads to the start page.
    response.redirect(!target.empty() && web::is_local_target(target, context.request) ? target : "/");
}

}  // namespace

web::RouteGroup context_routes() {
    web::RouteGroup group("context");
    group.post("/context/switch", switch_context, {.csrf_protect = true});
    return group;
}

}  // namespace zentavo::routes
