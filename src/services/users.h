#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"

// Users, their passwords and the grants between them.
namespace zentavo::services {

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

// Users.
bool valid_user_id(std::string_view id);
std::string hash_password(std::string_view password);
bool check_password(std::string_view stored_hash, std::string_view password);
bool users_exist(db::Connection& c);
// Throws UserError with the German message when refused.
void create_user(db::Connection& c, const std::string& username, const std::string& password, bool is_admin = false,
                 const std::optional<std::string>& email = std::nullopt, const std::optional<std::string>& display_name = std::nullopt);
// Also ends every session the user has (see end_sessions).
void set_password(db::Connection& c, const std::string& username, const std::string& password);
// Sessions carry the user's generation from their start; moving it on makes them all invalid.
void end_sessions(db::Connection& c, const std::string& username);
std::optional<UserRow> verify_login(db::Connection& c, const std::string& username, const std::string& password);
void touch_last_login(db::Connection& c, const std::string& username);
std::optional<UserRow> load_user_row(db::Connection& c, const std::string& user_id);
std::vector<UserRow> list_users(db::Connection& c);  // without password hashes, ordered by id
// Display name, else e-mail, else the id; the id itself for an unknown user, "" for "".
std::string user_display(const UserRow& user);
std::string user_display(db::Connection& c, const std::string& user_id);
bool is_onboarding_done(db::Connection& c, const std::optional<std::string>& user_id);
void mark_onboarding_done(db::Connection& c, const std::optional<std::string>& user_id);

// Grants.
std::vector<Share> list_shares_by_owner(db::Connection& c, const std::string& owner_id);
std::vector<Share> list_shares_for_grantee(db::Connection& c, const std::string& grantee_id);
std::vector<std::string> accessible_owner_ids(db::Connection& c, const std::string& user_id);
bool has_write_share(db::Connection& c, const std::string& owner_id, const std::string& grantee_id);

// The owner's grant to `grantee`; an existing grant of the pair gets the new write right.
void save_share(db::Connection& c, const std::string& owner_id, const std::string& grantee_id, bool can_write);
// Only a grant the owner gave; none matching changes nothing.
void delete_share(db::Connection& c, const std::string& owner_id, std::int64_t share_id);

enum class UserFlag { is_admin, sharing_enabled };
// Throws UserError when the change would leave the installation without an administrator.
void set_user_flag(db::Connection& c, const std::string& user_id, UserFlag flag, bool value);
// Gives the user every booking, account and budget that has no owner (user_id IS NULL).
void claim_unowned_data(db::Connection& c, const std::string& user_id);
// Copies the shared categories, subcategories and category rules into every user's own set,
// leaving out what a user already has under the table's unique key.
void seed_per_user_reference_data(db::Connection& c);

// The active owner for a user and the owner the session asks for. `drop_requested` is set when
// the session's choice is no longer allowed and must be removed.
std::string resolve_active_owner(db::Connection& c, const std::string& user_id, const std::optional<std::string>& requested, bool& drop_requested);

}  // namespace zentavo::services
