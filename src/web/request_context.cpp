#include "web/request_context.h"

#include "util/errors.h"

namespace zentavo::web {

std::optional<std::string> RequestContext::current_owner() const {
    if (!user) return std::nullopt;
    return user->current_owner();
}

std::string RequestContext::ref_owner() const { return user ? user->ref_owner() : std::string(); }

void RequestContext::require_write() const {
    if (!user) throw AccessDenied(auth::WRITE_DENIED);
    user->require_write();
}

void RequestContext::require_admin() const {
    if (!user) throw AccessDenied(auth::ADMIN_DENIED);
    user->require_admin();
}

}  // namespace zentavo::web
