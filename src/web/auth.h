#pragma once

#include <optional>
#include <string>

#include "db/db.h"
#include "services/users.h"

// The per-request user and owner context. Nothing here knows HTTP: the request pipeline reads
// the session and passes the values in.
namespace zentavo::web::auth {

// Who is logged in and whose data the request works on; rebuilt from the database per request.
struct UserContext {
    std::string user_id;
    bool is_admin = false;
    std::string reference_data_mode;
    std::string owner_id;
    bool can_write = false;
    std::string owner_display;
    bool sharing_enabled = false;

    // Owner value of booking data (buchungen, konten, kategorie_budget).
    const std::string& current_owner() const { return owner_id; }
    // Owner value of reference data: the active owner in "per_user" mode, else "" (shared set).
    std::string ref_owner() const;
    // Throw AccessDenied with the system's descriptions.
    void require_write() const;
    void require_admin() const;
};

inline constexpr const char* WRITE_DENIED = "Kein Schreibrecht im aktuellen Datenbereich.";
inline constexpr const char* ADMIN_DENIED = "Adminrechte erforderlich.";
// The JSON API's wording of WRITE_DENIED.
inline constexpr const char* WRITE_DENIED_SHORT = "Kein Schreibrecht im aktuellen Datenbereich";

// Builds the context for a logged-in user whose row exists.
UserContext build_user_context(db::Connection& c, const services::UserRow& user, const std::optional<std::string>& requested_owner, bool& drop_requested);

}  // namespace zentavo::web::auth
