#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Users, grants, application settings and the per-request user and owner context. Nothing here
// knows HTTP: the request pipeline reads the session and passes the values in.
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

struct UserRow {
    std::string id;
    std::optional<std::string> email;
    std::optional<std::string> display_name;
    std::optional<std::string> password_hash;
    bool is_admin = false;
    bool sharing_enabled = false;
    std::optional<std::string> last_login;
    std::int64_t session_generation = 0;
};

struct Share {
    std::int64_t id = 0;
    std::string owner_id;
    std::string grantee_id;
    bool can_write = false;
    std::string created_at;
};

inline constexpr const char* WRITE_DENIED = "Kein Schreibrecht im aktuellen Datenbereich.";
inline constexpr const char* ADMIN_DENIED = "Adminrechte erforderlich.";

// Users.
bool valid_user_id(std::string_view id);
std::string hash_password(std::string_view password);
bool check_password(std::string_view stored_hash, std::string_view password);
bool users_exist();
// Throws UserError with the German message when refused.
void create_user(const std::string& username, const std::string& password, bool is_admin = false,
                 const std::optional<std::string>& email = std::nullopt, const std::optional<std::string>& display_name = std::nullopt);
// Also ends every session the user has (see end_sessions).
void set_password(const std::string& username, const std::string& password);
// Sessions carry the user's generation from their start; moving it on makes them all invalid.
void end_sessions(const std::string& username);
std::optional<UserRow> verify_login(const std::string& username, const std::string& password);
void touch_last_login(const std::string& username);
std::optional<UserRow> load_user_row(const std::string& user_id);
std::vector<UserRow> list_users();  // without password hashes, ordered by id
std::string user_display(const std::string& user_id);
bool is_onboarding_done(const std::optional<std::string>& user_id);
void mark_onboarding_done(const std::optional<std::string>& user_id);

// Grants.
std::vector<Share> list_shares_by_owner(const std::string& owner_id);
std::vector<Share> list_shares_for_grantee(const std::string& grantee_id);
std::vector<std::string> accessible_owner_ids(const std::string& user_id);
bool has_write_share(const std::string& owner_id, const std::string& grantee_id);

// The active owner for a user and the owner the session asks for. `drop_requested` is set when
// the session's choice is no longer allowed and must be removed.
std::string resolve_active_owner(const std::string& user_id, const std::optional<std::string>& requested, bool& drop_requested);

// Builds the context for a logged-in user whose row exists.
UserContext build_user_context(const UserRow& user, const std::optional<std::string>& requested_owner, bool& drop_requested);

}  // namespace zentavo::web::auth
