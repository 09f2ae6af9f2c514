// First-run setup, login and logout.
#include <nlohmann/json.hpp>

#include "routes/routes.h"
#include "base/logging.h"
#include "util/errors.h"
#include "util/text.h"
#include "services/login_throttle.h"
#include "services/settings.h"
#include "services/starter_set.h"
#include "services/users.h"
#include "web/pipeline.h"
#include "web/render.h"
#include "web/request_context.h"
#include "web/request_helpers.h"

namespace zentavo::routes {

using nlohmann::json;
using web::RequestContext;
using web::Response;

namespace {

// Setup and login start from an empty session: nothing of an earlier one carries over.
void start_session(RequestContext& context, const services::UserRow& user) {
    // Clearing comes first; done later it would wipe the name and generation set below.
    context.session.clear();
    context.session.set("username", user.id);
    // The generation is taken from the same user row as the id, so the session carries the number
    // that was current when it began. Callers must therefore pass a freshly loaded row.
    context.session.set(web::SESSION_GENERATION_KEY, std::to_string(user.session_generation));
    context.session.permanent = true;
    services::touch_last_login(context.db(), user.id);
}

// The name typed before a refusal stays in the form (the passwords do not).
json typed_name(const RequestContext& context) {
    // Both pages are drawn for a GET and again by the POST handler after a refusal, so the method
    // alone tells a first view from a refused one.
    const bool refused = context.request.method == "POST";
    return json{{"username", refused ? web::form_text(context.request, "username") : std::string()}, {"refused", refused}};
}

// Serves GET /setup, the password mismatch in create_first_user, and the route's failure answer.
// As soon as a user exists it sends the visitor to the login instead.
void setup_page(RequestContext& context, Response& response) {
    if (services::users_exist(context.db())) return response.redirect("/login");
    json view = typed_name(context);
    view["title"] = "Einrichtung";
    // The box starts ticked on a first view. After a POST it shows what was sent, so a box the
    // user cleared stays cleared.
    view["starter_set"] = context.request.method != "POST" || web::form_checked(context.request, "starter_set");
    response.html(web::render_page(context, "setup.html", view));
}

// A refused first user (a name or password the rules refuse) shows the setup page again: the
// route's declared answer.
void create_first_user(RequestContext& context, Response& response) {
    // Checked again on the POST, because a setup form opened earlier can still be sent after the
    // first user was created.
    if (services::users_exist(context.db())) return response.redirect("/login");
    const std::string username = web::form_text(context.request, "username");
    const std::string password = web::form_secret(context.request, "password");
    // The two entries are compared before anything is stored, so a mismatch leaves no user behind
    // and the form can simply be sent again.
    if (password != web::form_secret(context.request, "password2")) {
        context.session.flash("error", "Die Passwörter stimmen nicht überein.");
        return setup_page(context, response);
    }
    // A name or password that is refused leaves the handler here, before the starter set is added
    // and before a session starts.
    services::create_user(context.db(), username, password, true);
    base::app_logger()->info("Erster Benutzer angelegt: {}", username);
    if (web::form_checked(context.request, "starter_set")) {
        // With reference data kept per user the starter set is added under the new user's name; in
        // the other mode no name is passed.
        const bool own_set = services::reference_data_mode(context.db()) == "per_user";
        const auto added = services::add_starter_set(context.db(), own_set ? username : std::string());
        base::app_logger()->info("Vorschlag übernommen: {} Kategorien, {} Regeln", added.kategorien, added.regeln);
    }
    // The row is read back because start_session needs the stored id and session generation, which
    // the form does not have. A missing row ends in an exception, not in a session without a user.
    start_session(context, services::load_user_row(context.db(), username).value());
    response.redirect("/");
}

// Draws setup_page again when create_first_user throws. That page still sees the POST request, so
// typed_name keeps the name and marks the view as refused.
web::FailureAnswer refused_setup() {
    web::FailureAnswer answer = web::page_failure("", setup_page, "Einrichtung abgelehnt");
    answer.only_user_errors = true;
    return answer;
}

// The form posts back to the full address of this request. That keeps a `next` argument in the
// query, where login looks for it after the password was accepted.
void login_page(RequestContext& context, Response& response, int status = 200) {
    json view = typed_name(context);
    view.update(json{{"title", "Anmelden"}, {"form_action", context.request.full_path()}});
    response.html(web::render_page(context, "login.html", view), status);
}

// The name is locked: the password is not even checked.
void refuse_guessing(RequestContext& context, Response& response, const std::string& username, int minutes) {
    // Typed text goes into the log only when it is a valid user id; anything else is replaced by a
    // fixed phrase.
    base::app_logger()->warn("Anmeldung gesperrt für {} (zu viele Fehlversuche)", services::valid_user_id(username) ? username : "(ungültiger Name)");
    const std::string text = services::login_throttle_message(minutes);
    // Both kinds of caller get status 429: a script receives the text as JSON, a browser the login
    // page with the same text as a message.
    if (web::wants_json(context.request)) return response.json(json{{"error", text}}.dump(), 429);
    context.session.flash("error", text);
    login_page(context, response, 429);
}

// Handles GET and POST of /login. A GET falls through to the plain form, and a database without
// users leads to the setup.
void login(RequestContext& context, Response& response) {
    if (!services::users_exist(context.db())) return response.redirect("/setup");
    if (context.request.method == "POST") {
        const std::string username = web::form_text(context.request, "username");
        const std::string password = web::form_secret(context.request, "password");
        // The attempt is registered before the password is verified; a returned number of minutes
        // ends the request here. The throttle hears of a success only after verify_login has
        // returned a user.
        if (const auto minutes = context.login_throttle.begin_attempt(username)) return refuse_guessing(context, response, username, *minutes);
        if (auto user = services::verify_login(context.db(), username, password)) {
            context.login_throttle.succeeded(username);
            start_session(context, *user);
            base::app_logger()->info("Anmeldung: {}", user->id);
            // `next` comes from the address and can hold anything, so it is followed only when it
            // is a local path; otherwise the login ends on the start page.
            const std::string next = web::query_raw(context.request, "next").value_or("");
            return response.redirect(web::is_local_path(next) ? next : "/");
        }
        base::app_logger()->warn("Anmeldung fehlgeschlagen für {}", services::valid_user_id(username) ? username : "(ungültiger Name)");
        // One message for an unknown name and for a wrong password, so the answer does not tell
        // which names exist.
        context.session.flash("error", "Benutzername oder Passwort ist falsch.");
    }
    login_page(context, response);
}

// Ends the user's sessions everywhere: a copy of this cookie must not stay usable.
void logout(RequestContext& context, Response& response) {
    // The name has to be read before clear() removes it from the session. The farewell message is
    // set after clear(), so that emptying the session cannot take it along.
    if (const auto username = context.session.get("username")) services::end_sessions(context.db(), *username);
    context.session.clear();
    context.session.flash("info", "Du wurdest abgemeldet.");
    response.redirect("/login");
}

}  // namespace

web::RouteGroup auth_routes() {
    web::RouteGroup group("auth");
    const web::RouteChecks csrf{.csrf_protect = true};
    // Only the setup POST declares a failure answer; login handles a wrong password itself and
    // needs just the token check.
    group.get("/setup", setup_page).post("/setup", create_first_user, {.csrf_protect = true, .on_failure = refused_setup()});
    group.get("/login", login).post("/login", login, csrf);
    group.get("/logout", logout);
    return group;
}

}  // namespace zentavo::routes
