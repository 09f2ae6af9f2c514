/*
 * Turns an exception that escaped a route into the answer the client gets. answer_failure first
 * offers it to the answer the route declared, then to the kinds known to the whole application,
 * and finally logs it and answers 500. Each stage passes on what it does not handle, the declared
 * ones by returning false and the known kinds by throwing again. Submitted forms mostly get a
 * flash message and a redirect, JSON clients an error object, and other requests an error page.
 * Answers replace the response as a whole, so nothing a handler had half written is sent along.
 */
#include "web/error_boundary.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "base/logging.h"
#include "db/db.h"
#include "util/errors.h"
#include "web/pipeline.h"
#include "web/render.h"
#include "web/request_context.h"
#include "web/request_helpers.h"
#include "web/router.h"

namespace zentavo::web {

namespace {

constexpr const char* DUPLICATE_TEXT = "Ein solcher Eintrag besteht bereits; es wurde nichts doppelt gespeichert.";
constexpr const char* INTERNAL_ERROR_TEXT = "Ein interner Fehler ist aufgetreten. Einzelheiten stehen im Protokoll.";

// A form the user sent: the message goes to the page they came from.
void flash_back(RequestContext& context, Response& response, const std::string& message) {
    response = Response{};
    context.session.flash("error", message);
    const std::string referer = context.request.header("Referer").value_or("");
    // The Referer comes from the client, so it is followed only when it is a target on this
    // server; a missing or foreign one leads to the start page.
    response.redirect(!referer.empty() && is_local_target(referer, context.request) ? referer : "/");
}

// Failures of a kind the user can act on, answered; anything else is thrown on.
void answer_known_failure(RequestContext& context, Response& response, std::exception_ptr failure) {
    try {
        // Rethrowing lets the handlers sort the stored exception by type. The first match wins, so
        // a narrower type must stand before a type it derives from.
        std::rethrow_exception(failure);
    } catch (const AccessDenied& denied) {
        const std::string description = denied.description().empty()
                                            ? "Zugriff verweigert. Bitte lade die Seite neu und versuche es erneut."
                                            : denied.description();
        answer_refused(context, response, 403, "Zugriff verweigert", description);
    } catch (const NotFound& missing) {
        answer_refused(context, response, 404, "Nicht gefunden", missing.what());
    } catch (const UserError& refused) {
        // Only a submitted form goes back to its page with a flash; a JSON client or a plain GET
        // gets the 400 itself.
        if (context.request.is_changing() && !wants_json(context.request)) return flash_back(context, response, refused.what());
        answer_refused(context, response, 400, "Ungültige Anfrage", refused.what());
    } catch (const std::exception& refused) {
        if (const auto* clash = dynamic_cast<const db::Error*>(&refused); clash != nullptr && clash->is_unique_violation()) {
            // Two of the same where the database allows one: nothing was stored twice.
            base::app_logger()->warn("Doppelter Eintrag abgewiesen bei {} {}: {}", context.request.method, context.request.path, clash->what());
            if (context.request.is_changing() && !wants_json(context.request)) return flash_back(context, response, DUPLICATE_TEXT);
            return answer_refused(context, response, 409, "Schon vorhanden", DUPLICATE_TEXT);
        }
        const auto condition = storage_condition(refused);
        // Leaves this function with the same exception, which answer_failure then logs as
        // unhandled and answers with 500.
        if (!condition) throw;
        base::log_with_trace(*base::app_logger(), fmt::format("Speicher verweigert {} {}", context.request.method, context.request.path), failure);
        const std::string text = storage_text(*condition);
        if (context.request.is_changing() && !wants_json(context.request)) return flash_back(context, response, text);
        answer_refused(context, response, storage_status(*condition), "Nicht gespeichert", text);
    }
}

// The part of the log line naming what the request was about, with its own leading space so that
// it can follow the label directly. With "path" and a first captured path segment of 42 it gives "
// 42"; any other subject is read as the name of a form field.
std::string subject_of(const FailureAnswer& declared, const Request& request) {
    if (declared.log_subject.empty()) return "";
    if (declared.log_subject == "path") return request.matches.size() > 1 ? " " + request.matches[1] : "";
    return " " + form_text(request, declared.log_subject);
}

// The form drawn again after its flash, with a fresh connection (the failed request's writes are
// rolled back by then); a failure of the drawing itself is logged and left to the boundary's own
// answer.
bool show_again(RequestContext& context, Response& response, const FailureAnswer& declared) {
    try {
        declared.show_again(context, response);
        // What drawing the form wrote (a stale reference cleared) stays, as on a first opening.
        context.database.finish(true);
        return true;
    } catch (const std::exception& e) {
        base::app_logger()->error("Formular konnte nach einem Fehler nicht erneut angezeigt werden ({} {}): {}", context.request.method,
                                  context.request.path, e.what());
        // Drops a half-drawn page; the false result makes the caller go on to the general answers
        // for the original failure.
        response = Response{};
        return false;
    }
}

// Must run inside a catch block, because the trace is taken from the exception currently being
// handled. False comes back only when a form could not be drawn again.
bool flash_declared(RequestContext& context, Response& response, const FailureAnswer& declared, const std::exception& failure) {
    base::log_with_trace(*base::app_logger(),
                         fmt::format("{}{}: {}", declared.log_label, subject_of(declared, context.request), failure.what()),
                         std::current_exception());
    const auto* clash = dynamic_cast<const db::Error*>(&failure);
    // The route's own wording for a duplicate applies only to a unique violation and only when one
    // was declared; other failures get their public message.
    const std::string text =
        clash != nullptr && clash->is_unique_violation() && !declared.clash_text.empty() ? declared.clash_text : public_message(failure);
    response = Response{};
    // A prefix "Fehler" and the text "Betrag fehlt" give "Fehler: Betrag fehlt"; without a prefix
    // the text stands alone.
    context.session.flash("error", declared.flash_prefix.empty() ? text : fmt::format("{}: {}", declared.flash_prefix, text));
    if (declared.kind == FailureAnswer::Kind::page) return show_again(context, response, declared);
    response.redirect(declared.target_for(context.request));
    return true;
}

// The route's own answer to a failure it declared one for; false leaves it to the boundary.
bool answer_declared_flash(RequestContext& context, Response& response, const FailureAnswer& declared, std::exception_ptr failure) {
    try {
        // Refused access and invalid requests go to the boundary whatever the route declared. The
        // flags then decide about the rest, from the narrowest type to the widest.
        std::rethrow_exception(failure);
    } catch (const AccessDenied&) {
        return false;
    } catch (const InvalidRequest&) {
        return false;
    } catch (const ValidationError& refused) {
        // Letting user errors pass includes validation errors, while passes_validation lets only
        // the latter through.
        if (declared.passes_validation || declared.passes_user_errors) return false;
        return flash_declared(context, response, declared, refused);
    } catch (const UserError& refused) {
        if (declared.passes_user_errors) return false;
        return flash_declared(context, response, declared, refused);
    } catch (const std::exception& refused) {
        // A route that answers only user errors leaves technical failures to the boundary, which
        // knows the storage conditions and duplicates.
        if (declared.only_user_errors) return false;
        return flash_declared(context, response, declared, refused);
    } catch (...) {
        return false;
    }
}

bool answer_declared_json(Response& response, const FailureAnswer& declared, std::exception_ptr failure) {
    const auto answer_json = [&response](const std::string& text, int status) {
        response = Response{};
        response.json(nlohmann::json{{"error", text}}.dump(), status);
    };
    try {
        std::rethrow_exception(failure);
    } catch (const StatusError& refused) {
        // This kind brings its own status code; the user errors below are answered with 400.
        answer_json(refused.what(), refused.status());
    } catch (const UserError& refused) {
        answer_json(refused.what(), 400);
    } catch (const std::exception& refused) {
        const auto condition = storage_condition(refused);
        // Not a storage problem: the boundary answers and logs it, so nothing is logged here.
        if (!condition) return false;
        base::log_with_trace(*base::app_logger(), fmt::format("{}: Speicher verweigert", declared.log_label), failure);
        answer_json(storage_text(*condition), storage_status(*condition));
    } catch (...) {
        return false;
    }
    return true;
}

bool answer_declared(RequestContext& context, Response& response, std::exception_ptr failure) {
    // The route declared no answer of its own.
    if (context.failure == nullptr) return false;
    switch (context.failure->kind) {
        case FailureAnswer::Kind::flash:
        case FailureAnswer::Kind::page: return answer_declared_flash(context, response, *context.failure, failure);
        case FailureAnswer::Kind::json: return answer_declared_json(response, *context.failure, failure);
        case FailureAnswer::Kind::boundary: return false;
    }
    return false;
}

}  // namespace

// Discards what the handler had prepared, headers included, and picks JSON or an error page by
// what the client asked for.
void answer_refused(RequestContext& context, Response& response, int code, std::string_view title, const std::string& description) {
    response = Response{};
    if (wants_json(context.request)) {
        response.json(nlohmann::json{{"error", description}}.dump(), code);
    } else {
        response.html(render_error_page(context, code, title, description), code);
    }
}

// 507 says that storage is insufficient, 503 that the service is unavailable for now.
int storage_status(StorageCondition condition) { return condition == StorageCondition::full ? 507 : 503; }

// The declared answer has to come first, since the general one would otherwise take user errors
// and storage failures before the route's own wording could apply.
void answer_failure(RequestContext& context, Response& response, std::exception_ptr failure) {
    if (answer_declared(context, response, failure)) return;
    try {
        // The catch below also receives an exception thrown while a known failure was being
        // answered, for example by drawing the error page. What gets logged is still the failure
        // passed in.
        answer_known_failure(context, response, failure);
    } catch (...) {
        base::log_with_trace(*base::app_logger(), fmt::format("Unbehandelter Fehler bei {} {}", context.request.method, context.request.path),
                             failure);
        if (wants_json(context.request)) {
            // JSON clients get a short fixed text, and the exception's own message goes only to
            // the log.
            response = Response{};
            response.json(nlohmann::json{{"error", "Interner Fehler"}}.dump(), 500);
        } else {
            answer_refused(context, response, 500, "Interner Fehler", INTERNAL_ERROR_TEXT);
        }
    }
}

}  // namespace zentavo::web
