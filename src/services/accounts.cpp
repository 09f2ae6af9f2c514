#include "services/accounts.h"

namespace zentavo::services {

std::int64_t add_account(db::Connection& c, const std::string& owner, const AccountFields& fields) {
    return db::transaction(c, [&](db::Connection& c) {
        auto cursor = c.execute("INSERT INTO konten (name, beschreibung, iban, user_id) VALUES (%s, %s, %s, %s)",
                                {fields.name, fields.beschreibung, fields.iban, owner});
        return cursor.lastrowid();
    });
}

void update_account(db::Connection& c, const std::string& owner, std::int64_t id, const AccountFields& fields) {
    db::transaction(c, [&](db::Connection& c) {
        c.execute("UPDATE konten SET name = %s, beschreibung = %s, iban = %s WHERE id = %s AND user_id = %s",
                  {fields.name, fields.beschreibung, fields.iban, id, owner});
    });
}

void delete_account(db::Connection& c, const std::string& owner, std::int64_t id) {
    db::transaction(c, [&](db::Connection& c) { c.execute("DELETE FROM konten WHERE id = %s AND user_id = %s", {id, owner}); });
}

std::optional<Account> find_account(db::Connection& c, const std::string& owner, std::int64_t id) {
    auto row = c.execute("SELECT id, name, beschreibung, iban FROM konten WHERE id = %s AND user_id = %s", {id, owner}).fetchone();
    if (!row) return std::nullopt;
    return Account{(*row)[0].as_int(), (*row)[1].as_text(), (*row)[2].as_text(), (*row)[3].as_text()};
}

}  // namespace zentavo::services
