/*
 * Fills the bookings table with pseudo-random rows inside one transaction. Each column is derived
 * from draws of one small generator whose state starts at the seed. The order and number of draws
 * are therefore part of the data: adding or moving one changes the rows after it.
 */
#include "support/random_bookings.h"

#include <fmt/format.h>

#include <cstdint>
#include <vector>

namespace zentavo::test {

void insert_random_bookings(db::Connection& c, const std::string& owner, int count, unsigned seed) {
    const std::vector<std::string> dates{"2025-01-31", "2025-02-30", "2025-03-15", "2025-03-15 10:00:00", "2025-13-01", "2025-12-31", "2024-12-31", "2024-02-29"};
    std::uint32_t state = seed;
    // Unsigned arithmetic wraps at 32 bits on every platform. The shift drops the low bits, which
    // repeat quickly in such a generator; `below` must not be zero.
    const auto next = [&](std::uint32_t below) {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % below;
    };
    c.begin();
    for (int i = 0; i < count; ++i) {
        const std::uint32_t kind = next(10);
        // A draw of 12345 becomes 12.345.
        const double soll_amount = static_cast<double>(next(100000)) / 1000.0;
        const double haben_amount = kind < 5 ? 0.0 : static_cast<double>(next(100000)) / 1000.0;
        db::Params amounts{soll_amount, haben_amount};
        if (kind == 0) amounts[0] = db::Value();
        if (kind == 1) amounts[1] = db::Value();
        // Kind 2 stores NULL and kind 3 an empty text, so both forms of "no category" occur.
        const db::Value kategorie = kind == 2 ? db::Value() : db::Value(kind == 3 ? std::string() : fmt::format("K{}", next(7)));
        const db::Value kategorie2 = next(3) == 0 ? db::Value() : db::Value(fmt::format("U{}", next(4)));
        const std::uint32_t iban = next(30);
        const db::Value gegen_iban = iban == 0 ? db::Value() : db::Value(iban == 1 ? std::string() : fmt::format("DE{:02}", iban));
        const db::Value konto = next(5) == 0 ? db::Value() : db::Value(next(2) == 0 ? "Giro" : "Karte");
        c.execute("INSERT INTO buchungen (datum, soll, haben, kategorie, kategorie2, gegen_iban, konto, user_id) VALUES (%s, %s, %s, %s, %s, %s, %s, %s)",
                  {dates[next(static_cast<std::uint32_t>(dates.size()))], amounts[0], amounts[1], kategorie, kategorie2, gegen_iban, konto, owner});
    }
    c.commit();
}

}  // namespace zentavo::test
