/*
 * Fetches one booking's SEPA references with a single query, once the table is known to exist.
 */
#include "services/booking_references.h"

namespace zentavo::services {

std::optional<BookingReferences> booking_references(db::Connection& connection, std::int64_t buchung_id, const std::string& owner) {
    if (!db::has_column(connection, "buchung_id", "buchung_referenzen")) return std::nullopt;
    // Ownership is tested on the joined booking, so another owner's id gives no row, the same
    // result as a booking without references.
    db::Cursor cursor = connection.execute(
        "SELECT r.end_to_end_id, r.mandatsreferenz, r.glaeubiger_id FROM buchung_referenzen r "
        "JOIN buchungen b ON b.id = r.buchung_id WHERE r.buchung_id = %s AND b.user_id = %s",
        {buchung_id, owner});
    const std::optional<db::Row> row = cursor.fetchone();
    if (!row) return std::nullopt;
    return BookingReferences{(*row)[0].as_text(), (*row)[1].as_text(), (*row)[2].as_text()};
}

}  // namespace zentavo::services
