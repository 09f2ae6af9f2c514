/*
 * Selects bookings with one ordered statement, then tests each row's date in code before passing
 * it to the visitor.
 */
#include "services/booking_scan.h"

#include "db/date_reader.h"

namespace zentavo::services {

void scan_bookings(db::Connection& c, const WhereFilter& filter, const std::string& columns, const BookingVisit& visit, const std::string& conditions,
                   const db::Params& params) {
    WhereClause where = build_range_where(filter);
    // Placeholders bind by position, so the extra values go last, just as their condition does.
    if (!conditions.empty()) {
        where.conditions.push_back(conditions);
        where.params.insert(where.params.end(), params.begin(), params.end());
    }
    const DateTest wanted = date_test(filter);
    db::DateReader dates(c);
    c.execute("SELECT CAST(datum AS TEXT), " + columns + " FROM buchungen WHERE " + where.text() + " ORDER BY datum, id", where.params)
        .for_each([&](const db::RowView& row) {
            // A null date is read as empty text; the date test decides whether it is visited.
            const auto& day = dates.day(row.text(0).value_or(""));
            if (wanted.matches(day)) visit(row, day);
        });
}

}  // namespace zentavo::services
