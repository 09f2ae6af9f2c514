/*
 * Works out, for one request, whose data a logged-in user acts on and with which rights. The owner
 * is resolved first because the write right and the display name both follow from it; the require
 * functions turn a missing right into AccessDenied.
 */
#include "web/auth.h"

#include "services/settings.h"
#include "util/errors.h"

namespace zentavo::web::auth {

// ---- context ------------------------------------------------------------------------------

std::string UserContext::ref_owner() const { return reference_data_mode == "per_user" ? owner_id : std::string(); }

void UserContext::require_write() const {
    if (!can_write) throw AccessDenied(WRITE_DENIED);
}

void UserContext::require_admin() const {
    if (!is_admin) throw AccessDenied(ADMIN_DENIED);
}

UserContext build_user_context(db::Connection& c, const services::UserRow& user, const std::optional<std::string>& requested_owner, bool& drop_requested) {
    UserContext context;
    context.user_id = user.id;
    context.is_admin = user.is_admin;
    context.reference_data_mode = services::reference_data_mode(c);
    context.owner_id = services::resolve_active_owner(c, user.id, requested_owner, drop_requested);
    // In their own area users can write without any share; in another owner's area it takes a
    // write share for this user.
    context.can_write = context.owner_id == user.id || services::has_write_share(c, context.owner_id, user.id);
    context.owner_display = context.owner_id == user.id ? services::user_display(user) : services::user_display(c, context.owner_id);
    context.sharing_enabled = user.sharing_enabled;
    return context;
}

}  // namespace zentavo::web::auth
