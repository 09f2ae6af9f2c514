/*
 * Keeps the user accounts, their passwords and the grants by which one user opens their data to
 * another. Passwords are stored as libsodium hashes; a login loads the user's row and checks the
 * password against its hash. Which owner's data a user works on is decided by
 * resolve_active_owner, which relies on accessible_owner_ids and through it on the stored grants.
 * Two further functions hand rows without an owner to a user and copy the reference data to the
 * users.
 */
#include "services/users.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>

#include "util/crypto.h"
#include "util/errors.h"

namespace zentavo::services {

namespace {

std::optional<std::string> optional_text(const db::Value& value) { return value.text_or_null(); }

// Null counts as false, so a column that was not filled reads as not set.
bool flag(const db::Value& value) { return !value.is_null() && value.as_int() != 0; }

// with_hash has to be false for rows of a statement that does not select password_hash, as in
// list_users. That also keeps the hashes out of user lists.
UserRow user_from(const db::Row& row, bool with_hash) {
    UserRow user;
    user.id = row["id"].as_text();
    user.email = optional_text(row["email"]);
    user.display_name = optional_text(row["display_name"]);
    if (with_hash) user.password_hash = optional_text(row["password_hash"]);
    user.is_admin = flag(row["is_admin"]);
    user.sharing_enabled = flag(row["sharing_enabled"]);
    user.last_login = optional_text(row["last_login"]);
    user.session_generation = row["session_generation"].is_null() ? 0 : row["session_generation"].as_int();
    return user;
}

// The values are given by position, so their order must follow the members of Share.
Share share_from(const db::Row& row) {
    return Share{row["id"].as_int(), row["owner_id"].as_text(), row["grantee_id"].as_text(), flag(row["can_write"]),
                 row["created_at"].as_text()};
}

}  // namespace

// ---- users --------------------------------------------------------------------------------

bool valid_user_id(std::string_view id) {
    // The length is counted in bytes, and 64 is still allowed.
    if (id.empty() || id.size() > 64) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        // Plain ASCII ranges, so the result does not depend on the locale. An umlaut is refused
        // because its UTF-8 bytes lie outside all of them.
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
    });
}

// The result is text that holds the salt and the cost settings along with the hash, so nothing
// else has to be stored. The salt is new on each call: hashing one password twice gives different
// texts, and only check_password can compare them.
std::string hash_password(std::string_view password) {
    util::ensure_sodium();
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
        throw std::runtime_error("Passwort-Hash konnte nicht berechnet werden (zu wenig Speicher)");
    }
    return hash;
}

bool check_password(std::string_view stored_hash, std::string_view password) {
    util::ensure_sodium();
    // A hash fits into crypto_pwhash_STRBYTES together with its closing zero byte, so text of that
    // length or more cannot be one.
    if (stored_hash.empty() || stored_hash.size() >= crypto_pwhash_STRBYTES) return false;
    // libsodium expects a closing zero byte, which a string_view does not promise; the copy
    // supplies it.
    const std::string hash(stored_hash);
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

// Users without a password hash are not counted, so the answer can be false although the table has
// rows.
bool users_exist(db::Connection& c) {
    return db::transaction(c, [&](db::Connection&) {
        return c.execute("SELECT 1 FROM users WHERE password_hash IS NOT NULL LIMIT 1").fetchone().has_value();
    });
}

void create_user(db::Connection& c, const std::string& username, const std::string& password, bool is_admin, const std::optional<std::string>& email,
                 const std::optional<std::string>& display_name) {
    if (!valid_user_id(username)) throw UserError("Ungültiger Benutzername (erlaubt: Buchstaben, Ziffern, . _ -).");
    if (password.empty()) throw UserError("Passwort darf nicht leer sein.");
    // Hashing is slow on purpose and therefore done before the transaction begins, which keeps the
    // transaction short.
    const std::string hash = hash_password(password);
    db::transaction(c, [&](db::Connection&) {
        if (c.execute("SELECT 1 FROM users WHERE id = %s", {username}).fetchone()) throw UserError("Benutzername ist bereits vergeben.");
        try {
            // Without a display name the username is stored in its place; a missing email stays
            // empty.
            c.execute("INSERT INTO users (id, email, display_name, password_hash, is_admin) VALUES (%s, %s, %s, %s, %s)",
                      {username, email, display_name.value_or(username), hash, is_admin ? 1 : 0});
        } catch (const db::Error& e) {
            // Two creations of one name at the same moment: the second finds the key taken.
            if (e.is_unique_violation()) throw UserError("Benutzername ist bereits vergeben.");
            throw;
        }
        c.commit();
    });
}

void set_password(db::Connection& c, const std::string& username, const std::string& password) {
    if (password.empty()) throw UserError("Passwort darf nicht leer sein.");
    const std::string hash = hash_password(password);
    db::transaction(c, [&](db::Connection&) {
        // Hash and session_generation change in one statement, so no reader sees the new password
        // with the old number. It is the same counter that end_sessions raises.
        const auto changed =
            c.execute("UPDATE users SET password_hash = %s, session_generation = session_generation + 1 WHERE id = %s", {hash, username})
                .rowcount();
        // No changed row means that the name does not exist.
        if (changed == 0) throw UserError("Benutzer nicht gefunden.");
        c.commit();
    });
}

// Raises the counter without touching the password. An unknown name changes nothing and is not
// reported, unlike in set_password.
void end_sessions(db::Connection& c, const std::string& username) {
    db::transaction(c, [&](db::Connection&) {
        c.execute("UPDATE users SET session_generation = session_generation + 1 WHERE id = %s", {username});
        c.commit();
    });
}

// An unknown name, a user without a password and a wrong password all give the same empty result,
// so the caller cannot tell them apart. It only reads; the time of the login is stored separately
// by touch_last_login.
std::optional<UserRow> verify_login(db::Connection& c, const std::string& username, const std::string& password) {
    auto user = load_user_row(c, username);
    if (!user || !user->password_hash || user->password_hash->empty()) {
        // The same slow check as for a real user, so the answer's time does not tell whether
        // the name exists.
        static const std::string DUMMY_HASH = hash_password(util::random_hex(16));
        // The result is dropped on purpose: the login fails here whatever the check says.
        check_password(DUMMY_HASH, password);
        return std::nullopt;
    }
    if (!check_password(*user->password_hash, password)) return std::nullopt;
    return user;
}

void touch_last_login(db::Connection& c, const std::string& username) {
    db::transaction(c, [&](db::Connection&) {
        c.execute("UPDATE users SET last_login = NOW() WHERE id = %s", {username});
        c.commit();
    });
}

// The row includes the password hash, which verify_login needs, so it should not be passed on as a
// whole to where the hash does not belong.
std::optional<UserRow> load_user_row(db::Connection& c, const std::string& user_id) {
    return db::transaction(c, [&](db::Connection&) -> std::optional<UserRow> {
        auto row = c.execute("SELECT id, email, display_name, password_hash, is_admin, sharing_enabled, last_login, session_generation "
                             "FROM users WHERE id = %s",
                             {user_id})
                       .fetchone();
        if (!row) return std::nullopt;
        return user_from(*row, true);
    });
}

std::vector<UserRow> list_users(db::Connection& c) {
    return db::transaction(c, [&](db::Connection&) {
        std::vector<UserRow> users;
        for (const db::Row& row :
             c.execute("SELECT id, email, display_name, is_admin, sharing_enabled, last_login, session_generation FROM users ORDER BY id")
                 .fetchall()) {
            users.push_back(user_from(row, false));
        }
        return users;
    });
}

// Takes the first of display name and email that is set and not empty, otherwise the id, so a user
// with a non-empty id has something to show.
std::string user_display(const UserRow& user) {
    for (const auto& candidate : {user.display_name, user.email}) {
        if (candidate && !candidate->empty()) return *candidate;
    }
    return user.id;
}

std::string user_display(db::Connection& c, const std::string& user_id) {
    if (user_id.empty()) return "";
    auto user = load_user_row(c, user_id);
    // An id without a user is shown as it is, so data that still names such an id keeps a label.
    return user ? user_display(*user) : user_id;
}

// Without a user, or with an id that has no row, the answer is true, so onboarding is not offered
// to someone it could not be stored for. For an existing user a null counts as not done.
bool is_onboarding_done(db::Connection& c, const std::optional<std::string>& user_id) {
    if (!user_id || user_id->empty()) return true;
    return db::transaction(c, [&](db::Connection&) {
        auto row = c.execute("SELECT onboarding_done FROM users WHERE id = %s", {*user_id}).fetchone();
        return !row || flag((*row)[0]);
    });
}

void mark_onboarding_done(db::Connection& c, const std::optional<std::string>& user_id) {
    if (!user_id || user_id->empty()) return;
    db::transaction(c, [&](db::Connection&) {
        c.execute("UPDATE users SET onboarding_done = 1 WHERE id = %s", {*user_id});
        c.commit();
    });
}

// ---- grants -------------------------------------------------------------------------------

namespace {
// Grants by one side: `side` is one of the two fixed column names, never outside input.
std::vector<Share> list_shares(db::Connection& c, const char* side, const char* order, const std::string& user_id) {
    return db::transaction(c, [&](db::Connection&) {
        std::vector<Share> shares;
        // Column names cannot be bound as parameters, so side and order are joined into the text;
        // the user id is bound.
        const std::string sql = std::string("SELECT id, owner_id, grantee_id, can_write, created_at FROM data_shares WHERE ") + side +
                                " = %s ORDER BY " + order;
        for (const db::Row& row : c.execute(sql, {user_id}).fetchall()) shares.push_back(share_from(row));
        return shares;
    });
}
}  // namespace

// Sorted by the other side of the grant, here the grantee; list_shares_for_grantee sorts by owner.
std::vector<Share> list_shares_by_owner(db::Connection& c, const std::string& owner_id) { return list_shares(c, "owner_id", "grantee_id", owner_id); }

std::vector<Share> list_shares_for_grantee(db::Connection& c, const std::string& grantee_id) { return list_shares(c, "grantee_id", "owner_id", grantee_id); }

// The user's own id comes first and is there in every case. Where the user has sharing switched
// off, it is the only one, whatever grants exist.
std::vector<std::string> accessible_owner_ids(db::Connection& c, const std::string& user_id) {
    std::vector<std::string> owners{user_id};
    auto user = load_user_row(c, user_id);
    if (user && !user->sharing_enabled) return owners;
    for (const Share& share : list_shares_for_grantee(c, user_id)) {
        // Keeps an id from appearing twice, for example when a grant names the user as its own
        // owner.
        if (std::find(owners.begin(), owners.end(), share.owner_id) == owners.end()) owners.push_back(share.owner_id);
    }
    return owners;
}

// Owners may write to their own data without a grant. For others a missing grant and one for
// reading only both give false.
bool has_write_share(db::Connection& c, const std::string& owner_id, const std::string& grantee_id) {
    if (owner_id == grantee_id) return true;
    return db::transaction(c, [&](db::Connection&) {
        auto row = c.execute("SELECT can_write FROM data_shares WHERE owner_id = %s AND grantee_id = %s", {owner_id, grantee_id}).fetchone();
        return row && flag((*row)[0]);
    });
}

void save_share(db::Connection& c, const std::string& owner_id, const std::string& grantee_id, bool can_write) {
    db::transaction(c, [&](db::Connection&) {
        // A pair of owner and grantee has one grant. Saving it again changes only can_write and
        // keeps the row with its id; this needs a unique key over the two columns.
        c.execute("INSERT INTO data_shares (owner_id, grantee_id, can_write) VALUES (%s, %s, %s) "
                  "ON CONFLICT (owner_id, grantee_id) DO UPDATE SET can_write = excluded.can_write",
                  {owner_id, grantee_id, can_write ? 1 : 0});
    });
}

void delete_share(db::Connection& c, const std::string& owner_id, std::int64_t share_id) {
    // The owner is part of the condition, so the id of another owner's grant deletes nothing.
    db::transaction(c, [&](db::Connection&) { c.execute("DELETE FROM data_shares WHERE id = %s AND owner_id = %s", {share_id, owner_id}); });
}

void set_user_flag(db::Connection& c, const std::string& user_id, UserFlag which, bool value) {
    db::transaction(c, [&](db::Connection&) {
        if (which == UserFlag::sharing_enabled) {
            c.execute("UPDATE users SET sharing_enabled = %s WHERE id = %s", {value ? 1 : 0, user_id});
            return;
        }
        // Only taking the right away needs the check. It refuses when the user is an administrator
        // and the count of others is 0; for a user who is not an administrator the update goes
        // through and changes nothing.
        if (!value) {
            const auto others = c.execute("SELECT COUNT(*) FROM users WHERE is_admin = 1 AND id <> %s", {user_id}).fetchone();
            const auto self = c.execute("SELECT is_admin FROM users WHERE id = %s", {user_id}).fetchone();
            if (self && flag((*self)[0]) && (*others)[0].as_int() == 0) {
                throw UserError("Der letzte Administrator kann seine Adminrechte nicht verlieren.");
            }
        }
        c.execute("UPDATE users SET is_admin = %s WHERE id = %s", {value ? 1 : 0, user_id});
    });
}

// Takes only rows whose user_id is null, so rows that already have an owner stay with them and a
// second call finds nothing left by the first.
void claim_unowned_data(db::Connection& c, const std::string& user_id) {
    db::transaction(c, [&](db::Connection&) {
        for (const char* table : {"buchungen", "konten", "kategorie_budget"}) {
            c.execute(std::string("UPDATE ") + table + " SET user_id = %s WHERE user_id IS NULL", {user_id});
        }
    });
}

void seed_per_user_reference_data(db::Connection& c) {
    db::transaction(c, [&](db::Connection&) {
        std::vector<std::string> ids;
        for (const db::Row& row : c.execute("SELECT id FROM users").fetchall()) {
            if (!row[0].as_text().empty()) ids.push_back(row[0].as_text());
        }
        // OR IGNORE skips a row that would break a unique key, so what a user already has is kept
        // and the function can run again. The keywords are inserted in the order of position
        // because position itself is not copied.
        for (const std::string& id : ids) {
            c.execute("INSERT OR IGNORE INTO category (name, icon, user_id) SELECT name, icon, %s FROM category WHERE user_id = ''", {id});
            c.execute("INSERT OR IGNORE INTO subcategory (kategorie, name, icon, user_id) SELECT kategorie, name, icon, %s FROM subcategory WHERE user_id = ''",
                      {id});
            c.execute("INSERT OR IGNORE INTO keyword_category (schluesselwort, kategorie, unterkategorie, user_id) "
                      "SELECT schluesselwort, kategorie, unterkategorie, %s FROM keyword_category WHERE user_id = '' ORDER BY position, id",
                      {id});
            c.execute("INSERT OR IGNORE INTO keyword_subcategory (schluesselwort, kategorie, unterkategorie, user_id) "
                      "SELECT schluesselwort, kategorie, unterkategorie, %s FROM keyword_subcategory WHERE user_id = '' ORDER BY position, id",
                      {id});
        }
    });
}

// The grants are read anew on each call. If the requested owner is no longer accessible, the
// user's own id is returned and drop_requested tells the caller to forget the request. No request,
// or one for the user's own id, returns at once without a query.
std::string resolve_active_owner(db::Connection& c, const std::string& user_id, const std::optional<std::string>& requested, bool& drop_requested) {
    drop_requested = false;
    const std::string wanted = requested.value_or(user_id);
    if (wanted == user_id) return user_id;
    const auto owners = accessible_owner_ids(c, user_id);
    if (std::find(owners.begin(), owners.end(), wanted) != owners.end()) return wanted;
    drop_requested = true;
    return user_id;
}

}  // namespace zentavo::services
