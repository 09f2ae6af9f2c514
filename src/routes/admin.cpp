// User administration: create users, reset passwords.
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "routes/routes.h"
#include "base/logging.h"
#include "util/errors.h"
#include "util/german.h"
#include "util/text.h"
#include "services/users.h"
#include "web/render.h"
#include "web/request_context.h"
#include "web/request_helpers.h"
#include "web/session.h"

namespace zentavo::routes {

using nlohmann::json;
using web::RequestContext;
using web::Response;

namespace {

// Lists the users on one page and takes two form posts that create a user or set a password, with
// an admin check on every route. Each post reads its fields, hands the change to the user service,
// logs it, leaves a flash message in the session and redirects to /admin/, where the page handler
// reads the users again. An exception from the service skips the log entry, the message and the
// redirect; the failure answer attached at registration is there for user errors. Optional user
// values reach the template as empty strings instead of null.
void admin_page(RequestContext& context, Response& response) {
    json users = json::array();
    for (const auto& user : services::list_users(context.db())) {
        users.push_back({{"id", user.id},
                         {"email", user.email.value_or("")},
                         {"display_name", user.display_name.value_or("")},
                         {"is_admin", user.is_admin},
                         {"sharing_enabled", user.sharing_enabled},
                         {"last_login", user.last_login ? util::german_date_time(*user.last_login) : std::string()}});
    }
    response.html(web::render_page(context, "admin.html", json{{"title", "Administration"}, {"users", users}}));
}

void create_user(RequestContext& context, Response& response) {
    const std::string username = web::form_text(context.request, "username");
    const std::string password = web::form_secret(context.request, "password");
    // Browsers leave an unticked checkbox out of the form, so a missing field means an ordinary
    // user.
    const bool is_admin = web::form_raw(context.request, "is_admin") == "on";
    services::create_user(context.db(), username, password, is_admin);
    base::app_logger()->info("Benutzer angelegt: {} (Admin: {}) von {}", username, is_admin, context.user->user_id);
    context.session.flash("success", fmt::format("Benutzer „{}\" wurde angelegt.", username));
    response.redirect("/admin/");
}

void reset_password(RequestContext& context, Response& response) {
    const std::string username = web::form_text(context.request, "username");
    const std::string password = web::form_secret(context.request, "password");
    services::set_password(context.db(), username, password);
    // The reset ends the user's sessions; an administrator who set their own password stays.
    if (username == context.user->user_id) {
        // Must follow set_password: the row is read again so that the session takes over the
        // generation valid after the reset, stored as text.
        context.session.set(web::SESSION_GENERATION_KEY, std::to_string(services::load_user_row(context.db(), username).value().session_generation));
    }
    base::app_logger()->info("Passwort ersetzt für {} von {}", username, context.user->user_id);
    context.session.flash("success", fmt::format("Passwort für „{}\" wurde aktualisiert.", username));
    response.redirect("/admin/");
}

}  // namespace

web::RouteGroup admin_routes() {
    web::RouteGroup group("admin", "/admin");
    const web::RouteChecks admin{.admin_required = true};
    // What the user service refuses is shown as it is, back on the administration page.
    web::FailureAnswer refused = web::flash_failure("", "/admin/", "Benutzerverwaltung abgewiesen");
    // Has to be set before the next line, which copies refused into the checks of both posts.
    refused.only_user_errors = true;
    // The page only reads and does without CSRF protection; the two posts change data and require
    // it.
    const web::RouteChecks admin_csrf{.admin_required = true, .csrf_protect = true, .on_failure = refused};
    group.get("/", admin_page, admin);
    group.post("/users/create", create_user, admin_csrf);
    group.post("/users/password", reset_password, admin_csrf);
    return group;
}

}  // namespace zentavo::routes
