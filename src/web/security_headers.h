#pragma once

#include "web/http.h"

namespace zentavo::web {

// Bank texts are untrusted and appear on every page: a page may run, style and fetch only what
// this backend serves itself, and no other site may frame it.
inline constexpr const char* CONTENT_SECURITY_POLICY =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; font-src 'self'; connect-src 'self'; "
    "object-src 'none'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'";

// The headers every answer carries, and the page policy on HTML answers.
void add_security_headers(Response& response);

}  // namespace zentavo::web
