#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "db/db.h"

// The SEPA references the import stored beside a booking, for its edit page.
namespace zentavo::services {

struct BookingReferences {
    std::string end_to_end_id;
    std::string mandatsreferenz;
    std::string glaeubiger_id;
};

// The references of booking `buchung_id` when it belongs to `owner` and has any; nothing
// otherwise (also on a database that predates the references).
std::optional<BookingReferences> booking_references(db::Connection& connection, std::int64_t buchung_id, const std::string& owner);

}  // namespace zentavo::services
