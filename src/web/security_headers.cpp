/*
 * Sets the protective headers on a finished response; content_type must already be set, and
 * matching its beginning lets "text/html; charset=utf-8" count as HTML too.
 */
#include "web/security_headers.h"

namespace zentavo::web {

void add_security_headers(Response& response) {
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_header("Referrer-Policy", "same-origin");
    if (response.content_type.rfind("text/html", 0) == 0) {
        response.set_header("Content-Security-Policy", CONTENT_SECURITY_POLICY);
        // For browsers that do not know frame-ancestors.
        response.set_header("X-Frame-Options", "DENY");
    }
}

}  // namespace zentavo::web
