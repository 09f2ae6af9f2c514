#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"
#include "services/data_service.h"

// The bookings' sums per owner, month, category, subcategory and account, kept in the table
// buchung_summen by triggers on every write of a booking (migrations/019_booking_sums.sql).
// Amounts are whole millionths of a euro, so sums add without drift. The whole-ledger figures
// read from them cost the number of groups, not the number of bookings.
namespace zentavo::services {

// The owner's count, balance (euro accounts only) and investment total.
LedgerTotals kept_ledger_totals(db::Connection& c, const std::optional<std::string>& owner);
// The years that have bookings, newest first (a date strftime() reads no year of has none).
std::vector<std::string> kept_years(db::Connection& c, const std::optional<std::string>& owner);
// The subcategories in use, by their bytes; empty ones left out.
std::vector<std::string> kept_subcategories(db::Connection& c, const std::optional<std::string>& owner);

// Groups whose kept sums differ from the sums of the bookings themselves (missing and surplus
// groups included), as "owner | month | category | subcategory | account" lines; empty when
// every kept figure is right.
std::vector<std::string> booking_sums_differences(db::Connection& c);

// Makes every kept sum anew from the bookings, in the caller's transaction; the groups that
// were wrong before.
std::vector<std::string> rebuild_booking_sums(db::Connection& c);

}  // namespace zentavo::services
