/*
 * Ties changing requests to the session by a random token that pages embed and requests send back.
 * csrf_protect and require_token both rest on validate_csrf_token and differ in which methods they
 * check, what they log and the wording of the refusal. The token lives in the session, so the
 * session passed in may be changed even by a failing check.
 */
#include "web/csrf.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/logging.h"
#include "util/crypto.h"
#include "util/env.h"
#include "util/errors.h"

namespace zentavo::web::csrf {

namespace {
// Writes names as a Python list for the log: a and b become ['a', 'b'], and no items give [].
std::string python_list(const std::vector<std::string>& items) {
    std::string text = "[";
    for (std::size_t i = 0; i < items.size(); ++i) text += (i ? ", '" : "'") + items[i] + "'";
    return text + "]";
}
}  // namespace

std::string generate_csrf_token(Session& session) {
    session.permanent = true;
    // An empty stored token counts as none and is replaced.
    if (auto token = session.get(CSRF_TOKEN_KEY); token && !token->empty()) return *token;
    std::string token = util::random_hex(32);
    session.set(CSRF_TOKEN_KEY, token);
    return token;
}

bool validate_csrf_token(const Request& request, Session& session, const std::optional<std::string>& token) {
    auto log = base::app_logger();
    std::string candidate;
    // A token passed in decides alone: even an empty one does not fall back to the form or the
    // header.
    if (token) {
        candidate = *token;
    } else {
        candidate = request.field("csrf_token").value_or("");
        if (candidate.empty()) candidate = request.header("X-CSRF-Token").value_or("");
    }
    if (candidate.empty()) {
        log->error("CSRF-Token-Validierung: Kein Token im Request gefunden. Form-Felder: {}", python_list(request.form_keys()));
        return false;
    }
    const auto stored = session.get(CSRF_TOKEN_KEY);
    if (!stored || stored->empty()) {
        log->error("CSRF-Token-Validierung: Kein Token in Session gefunden. Session-Keys: {}", python_list(session.keys()));
        // Gives the next page a token to embed; this request still fails, since it cannot have
        // carried it.
        generate_csrf_token(session);
        return false;
    }
    // The comparison's duration does not tell how much of the token matched.
    if (util::constant_time_equal(*stored, candidate)) return true;
    log->error("CSRF-Token-Validierung: Token stimmt nicht überein.\n  Token-Längen: Session={}, Request={}", stored->size(), candidate.size());
    return false;
}

void csrf_protect(const Request& request, Session& session) {
    if (!request.is_changing()) return;
    session.permanent = true;
    auto log = base::app_logger();
    const bool form_has_token = !request.field("csrf_token").value_or("").empty();
    // Read before the validation, which may itself create a token; read later, the log would
    // report one that the request did not find.
    const bool session_has_token = session.contains(CSRF_TOKEN_KEY);
    if (util::debug_enabled()) {
        log->debug("CSRF-Validierung: Form-Daten: {}", python_list(request.form_keys()));
        log->debug("CSRF-Validierung: Session-Token vorhanden: {}", session_has_token ? "True" : "False");
        log->debug("CSRF-Validierung: Session-Keys: {}", python_list(session.keys()));
    }
    if (validate_csrf_token(request, session)) return;
    log->error("CSRF-Token-Validierung fehlgeschlagen für {} {} von {}.\n  Form-Felder: {}\n  Token im Formular: {}\n"
               "  Token in Session: {}\n  Session permanent: {}",
               request.method, request.path, request.remote_addr, python_list(request.form_keys()), form_has_token ? "True" : "False",
               session_has_token ? "True" : "False", session.permanent ? "True" : "False");
    throw AccessDenied(CSRF_DENIED);
}

void require_token(const Request& request, Session& session) {
    if (!validate_csrf_token(request, session)) throw AccessDenied(CSRF_DENIED_SHORT);
}

}  // namespace zentavo::web::csrf
