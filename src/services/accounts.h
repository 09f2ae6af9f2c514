#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "db/db.h"
#include "services/data_service.h"

// The accounts (konten) of a data owner: names, descriptions and IBANs the user keeps.
namespace zentavo::services {

struct AccountFields {
    std::string name, beschreibung, iban;
};

std::int64_t add_account(db::Connection& c, const std::string& owner, const AccountFields& fields);
// An id the owner does not have changes nothing.
void update_account(db::Connection& c, const std::string& owner, std::int64_t id, const AccountFields& fields);
// Bookings keep their account text.
void delete_account(db::Connection& c, const std::string& owner, std::int64_t id);
std::optional<Account> find_account(db::Connection& c, const std::string& owner, std::int64_t id);

}  // namespace zentavo::services
