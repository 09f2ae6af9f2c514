/*
 * Finds the two bookings that make up one transfer between an owner's accounts. The query turns
 * bookings into legs with whole cents and account ids, pair_transfers matches outgoing legs with
 * incoming ones, and the result is entered under both booking ids, each pointing to the other
 * side. Legs without a match are left out of the result.
 */
#include "services/transfers.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>

#include "services/accounts.h"

namespace zentavo::services {

namespace {

// Counts in calendar days without regard to direction, so an incoming leg may be dated before the
// outgoing one. From 31 January to 2 February it is 2.
long long days_apart(const util::Date& a, const util::Date& b) {
    return std::llabs((std::chrono::sys_days{a} - std::chrono::sys_days{b}).count());
}

// Both legs must name each other: -5000 cents from account 1 to account 2 fits only +5000 on
// account 2 that names account 1. The tests for 0 keep two unknown accounts from matching, and a
// difference of exactly MAX_PAIR_DAYS still counts.
bool legs_match(const TransferLeg& out, const TransferLeg& in) {
    return out.konto_id != 0 && out.gegen_konto_id != 0 && out.konto_id != out.gegen_konto_id && in.konto_id == out.gegen_konto_id &&
           in.gegen_konto_id == out.konto_id && in.cents == -out.cents && in.waehrung == out.waehrung && days_apart(out.datum, in.datum) <= MAX_PAIR_DAYS;
}

}  // namespace

// Greedy: outgoing legs choose in order of date, then id, and a choice is not revised later. The
// sort makes the result independent of the order in which the legs come in.
std::vector<TransferPair> pair_transfers(std::vector<TransferLeg> legs) {
    std::sort(legs.begin(), legs.end(), [](const TransferLeg& a, const TransferLeg& b) {
        return std::chrono::sys_days{a.datum} != std::chrono::sys_days{b.datum} ? std::chrono::sys_days{a.datum} < std::chrono::sys_days{b.datum} : a.id < b.id;
    });
    std::vector<bool> used(legs.size(), false);
    std::vector<TransferPair> pairs;
    for (std::size_t o = 0; o < legs.size(); ++o) {
        if (legs[o].cents >= 0 || used[o]) continue;
        std::optional<std::size_t> best;
        for (std::size_t i = 0; i < legs.size(); ++i) {
            if (used[i] || legs[i].cents <= 0 || !legs_match(legs[o], legs[i])) continue;
            // The strict comparison keeps the first candidate on a tie. As the legs are sorted,
            // that is the one with the earlier date, and on the same date the one with the lower
            // id.
            if (!best || days_apart(legs[o].datum, legs[i].datum) < days_apart(legs[o].datum, legs[*best].datum)) best = i;
        }
        if (!best) continue;
        used[o] = used[*best] = true;
        pairs.push_back({legs[o].id, legs[*best].id});
    }
    return pairs;
}

std::map<std::int64_t, TransferPartner> fetch_transfer_partners(db::Connection& c, const std::string& owner) {
    // Where no booking names one of the owner's accounts as its counterparty there is nothing to
    // pair: the kept groups (services/booking_sums.h) tell without going through the bookings.
    if (!kept_transfer_groups(c, owner)) return {};
    // The account of a booking and the account its counter IBAN names, among the owner's few.
    const auto rows =
        c.execute("SELECT b.id, strftime('%Y-%m-%d', b.datum), IFNULL(b.haben, 0) - IFNULL(b.soll, 0), "
                  "(SELECT k.id FROM konten AS k WHERE k.user_id = b.user_id AND (k.iban = b.konto OR k.name = b.konto) ORDER BY k.id LIMIT 1), "
                  "(SELECT k.id FROM konten AS k WHERE k.user_id = b.user_id AND (k.iban = b.gegen_iban "
                  "OR (k.waehrung <> 'EUR' AND k.iban = b.gegen_iban || ' ' || k.waehrung)) ORDER BY k.id LIMIT 1), "
                  "(SELECT k.waehrung FROM konten AS k WHERE k.user_id = b.user_id AND (k.iban = b.konto OR k.name = b.konto) ORDER BY k.id LIMIT 1), "
                  "(SELECT CASE WHEN k.name = '' THEN k.iban ELSE k.name END FROM konten AS k WHERE k.user_id = b.user_id "
                  "AND (k.iban = b.konto OR k.name = b.konto) ORDER BY k.id LIMIT 1) "
                  "FROM buchungen AS b WHERE b.user_id = %s AND " + transfer_condition_sql("%s", "b."),
                  {owner, owner, owner})
            .fetchall();
    // The columns are read by position, so the order of the SELECT matters. Its three lookups of
    // the booking's own account share one condition and one order, which makes id, currency and
    // name come from the same account.
    std::vector<TransferLeg> legs;
    std::map<std::int64_t, TransferPartner> shown;
    for (const auto& row : rows) {
        const auto datum = util::parse_iso_date(row[1].as_text());
        if (!datum) continue;
        // Rounding is needed because 19.99 * 100 is slightly below 1999 as a double and would be
        // cut to 1998. Whole cents let legs_match compare amounts exactly.
        legs.push_back({row[0].as_int(), *datum, std::llround(row[2].as_double() * 100.0), row[3].as_int(0), row[4].as_int(0),
                        row[5].is_null() ? std::string("EUR") : row[5].as_text()});
        shown[row[0].as_int()] = {row[0].as_int(), row[1].as_text(), row[6].as_text()};
    }
    std::map<std::int64_t, TransferPartner> partners;
    for (const TransferPair& pair : pair_transfers(std::move(legs))) {
        // Entered crosswise: the outgoing booking shows the incoming one and the other way round.
        // Both ids come from legs, so both have an entry in shown.
        partners[pair.out_id] = shown[pair.in_id];
        partners[pair.in_id] = shown[pair.out_id];
    }
    return partners;
}

}  // namespace zentavo::services
