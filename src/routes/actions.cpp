// Changing actions on the active owner's data: re-categorisation and the manual import.
#include <fmt/format.h>

#include "importing/import_data.h"
#include "routes/routes.h"
#include "util/errors.h"
#include "services/reload_category.h"
#include "base/logging.h"
#include "web/request_context.h"

namespace zentavo::routes {

using web::RequestContext;
using web::Response;

namespace {

void import_data(RequestContext& context, Response& response) {
    context.require_write();
    auto log = base::app_logger();
    log->info("Manueller Datenimport gestartet");
    try {
        importing::RunOptions options;
        options.owner = context.current_owner();
        const importing::ImportSummary summary = importing::run_import(options);
        context.session.flash("success",
                              fmt::format("Daten wurden eingelesen: {} importiert, {} Duplikate übersprungen.", summary.imported, summary.skipped));
        log->info("Manueller Datenimport erfolgreich abgeschlossen");
    } catch (const std::exception& e) {
        base::log_with_trace(*log, fmt::format("Fehler beim manuellen Datenimport: {}", e.what()), std::current_exception());
        context.session.flash("error", fmt::format("Fehler beim lesen der Daten: {}", public_message(e)));
    }
    response.redirect("/dashboard");
}

void reload_categories(RequestContext& context, Response& response) {
    context.require_write();
    auto log = base::app_logger();
    log->info("Kategorien werden neu geladen");
    try {
        const std::int64_t count = services::reload_category::run(context.current_owner(), context.ref_owner());
        context.session.flash("success", fmt::format("Kategorien wurden neu geladen ({} Buchungen geprüft).", count));
        log->info("Kategorien erfolgreich neu geladen");
    } catch (const std::exception& e) {
        base::log_with_trace(*log, fmt::format("Fehler beim Neuladen der Kategorien: {}", e.what()), std::current_exception());
        context.session.flash("error", fmt::format("Fehler beim Neuladen: {}", public_message(e)));
    }
    response.redirect("/dashboard");
}

}  // namespace

web::RouteGroup actions_routes() {
    web::RouteGroup group("actions");
    group.post("/reload-categories", reload_categories, {.csrf_protect = true});
    group.post("/import_data", import_data, {.csrf_protect = true});
    return group;
}

}  // namespace zentavo::routes
