#pragma once

#include <optional>
#include <string>

#include "web/auth.h"
#include "web/http.h"
#include "web/session.h"

namespace zentavo::web {

class Templates;

// Everything one request carries through the pipeline; owned by the worker that handles it.
struct RequestContext {
    const Request& request;
    Session& session;
    const Templates& templates;
    std::optional<auth::UserContext> user;

    // Owner values for queries; null/empty without a logged-in user.
    std::optional<std::string> current_owner() const;
    std::string ref_owner() const;
    // Throw AccessDenied (403) unless the request may write / is an administrator's.
    void require_write() const;
    void require_admin() const;
};

}  // namespace zentavo::web
