#pragma once

#include <optional>
#include <string>

#include "web/http.h"
#include "web/session.h"

// One random token per session, checked on every changing request.
namespace zentavo::web::csrf {

inline constexpr const char* CSRF_TOKEN_KEY = "_csrf_token";
inline constexpr const char* CSRF_DENIED =
    "CSRF-Token fehlt oder ist ungültig. Bitte lade die Seite neu und versuche es erneut.";
// What the JSON API answers for a failed check.
inline constexpr const char* CSRF_DENIED_SHORT = "CSRF-Token ungültig";

// The session's token, created (64 hex digits) when the session holds none.
std::string generate_csrf_token(Session& session);
inline std::string get_csrf_token(Session& session) { return generate_csrf_token(session); }

// Whether the request's token (the argument, else the form field csrf_token, else the header
// X-CSRF-Token) matches the session's. A session without a token gets one, and the check fails.
bool validate_csrf_token(const Request& request, Session& session, const std::optional<std::string>& token = std::nullopt);

// For POST, PUT, PATCH and DELETE: throws AccessDenied with CSRF_DENIED when the check fails.
void csrf_protect(const Request& request, Session& session);
// The JSON API's check, whatever the method: throws AccessDenied with CSRF_DENIED_SHORT, after
// only validate_csrf_token's own log line.
void require_token(const Request& request, Session& session);

}  // namespace zentavo::web::csrf
