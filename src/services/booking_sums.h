#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/db.h"
#include "services/data_service.h"
#include "services/filters.h"
#include "util/dates.h"

// The bookings' sums kept by triggers on every write of a booking: per owner, month, category,
// subcategory and account in buchung_summen (migrations/019_booking_sums.sql), per owner, month,
// category, account and counterparty IBAN in buchung_gegen_summen (020), and with the subcategory
// beside the counterparty in buchung_paar_summen (023), and per owner, day, account and
// counterparty IBAN in buchung_tag_summen (023). Amounts are whole
// millionths of a euro, so sums add without drift. Figures read from them cost the number of
// groups, not the number of bookings.
namespace zentavo::services {

// The owner's count, balance (euro accounts only) and investment total.
LedgerTotals kept_ledger_totals(db::Connection& c, const std::optional<std::string>& owner);
// The years that have bookings, newest first (a date strftime() reads no year of has none).
std::vector<std::string> kept_years(db::Connection& c, const std::optional<std::string>& owner);
// The subcategories in use, by their bytes; empty ones left out.
std::vector<std::string> kept_subcategories(db::Connection& c, const std::optional<std::string>& owner);

// The dashboard's sums of `filter` (fetch_dashboard_sums) from the kept sums, exact where the
// bookings' own addition may drift in the last bits; none when the filter asks what the groups do
// not hold (no year, a day, a period, a subcategory, a text, an amount, the business flag). Its
// statements read one snapshot when the caller has begun a transaction.
std::optional<DashboardSums> kept_dashboard_sums(db::Connection& c, const WhereFilter& filter);

// The number of `filter`'s bookings from the kept groups; none as above.
std::optional<std::int64_t> kept_booking_count(db::Connection& c, const WhereFilter& filter);

// The sums of `filter`'s bookings per month (none for a date strftime() reads no month of) and
// category ('' for none), by month and category; none as above.
struct MonthCategorySums {
    std::optional<int> month;
    std::string kategorie;
    double haben = 0.0, soll = 0.0, cashflow = 0.0;  // cashflow: of bookings with both amounts
};
std::optional<std::vector<MonthCategorySums>> kept_month_category_sums(db::Connection& c, const WhereFilter& filter);

// Whether the years of a filter that names none (every year) may be read from the groups: the
// dashboard's figures of every year are another page, a chart's or budget's are the same sums.
enum class AllYears { refused, read };

// Which kept table a reading adds up: by month (user_id, monat, kategorie, konto, gegen_iban), by
// month with the subcategory (and kategorie2), or by day (user_id, tag, konto, gegen_iban).
enum class KeptBy { month, subcategory, day };

// What kept_groups adds up: `keys`, fixed SQL over the table's columns, comma separated, grouped
// and ordered by; `conditions` narrows the groups further (fixed SQL, values bound from `params`).
struct KeptGrouping {
    std::string keys;
    std::string conditions;
    db::Params params;
    KeptBy by = KeptBy::month;
};
struct KeptGroup {
    std::vector<db::Value> keys;  // in the order of the grouping's keys
    double soll = 0.0, haben = 0.0;  // sums of IFNULL(soll, 0) and IFNULL(haben, 0)
    std::int64_t count = 0;
};
// The sums of `filter`'s bookings by `grouping`, every year included when the filter names none;
// none for a filter the groups cannot answer (as kept_dashboard_sums).
std::optional<std::vector<KeptGroup>> kept_groups(db::Connection& c, const WhereFilter& filter, const KeptGrouping& grouping);

// Where a page's sums come from: the kept groups when its filter allows, or always the bookings
// (a check of the first against the second).
enum class SumsFrom { kept_groups, bookings };

// Groups whose kept sums differ from the sums of the bookings themselves (missing and surplus
// groups included), as "owner | month | category | subcategory | account" lines; empty when
// every kept figure is right.
std::vector<std::string> booking_sums_differences(db::Connection& c);

// For a unit of work that inserts many bookings and changes none (an import's rows): pause stops
// the triggers of the sums and of the contracts' stamp on inserted bookings and references inside
// the caller's transaction and gives the last booking id; resume, in the same transaction, adds
// the bookings above that id to the sums, group by group, moves the stamp of each owner they
// belong to once, and lets the triggers work again. A rollback in between takes the pause with it.
std::int64_t pause_booking_sums(db::Connection& c);
void resume_booking_sums(db::Connection& c, std::int64_t after_id);

// The triggers a pause stops on inserted bookings and references, as name and definition:
// while the pause holds, all each of them does is ask, once per row, whether it holds. A
// writer that changes the ledger's schema for its rows anyway may drop them once paused, and
// makes them again before it resumes.
std::vector<std::pair<std::string, std::string>> paused_insert_triggers(db::Connection& c);

// The sums of bookings as they are stored during a pause, added up by the writer instead of read
// back: exactly what the grouped statement over the stored rows gives (the same rounding of each
// amount to millionths, the month as strftime() reads a valid date). A booking it cannot be sure
// of (a date outside the years 1 to 9999, an amount too large to round) makes it `usable()` no
// more, and resume reads the rows back instead.
class StoredBookingSums {
public:
    // One stored booking with the values as bound to its insert (owner null for none).
    void add(const std::optional<std::string>& owner, const util::Date& datum, std::string_view kategorie, std::string_view kategorie2,
             std::string_view konto, std::string_view gegen_iban, double soll, double haben);
    void clear();
    bool usable() const { return usable_; }

    // A group of every kept table's keys: owner, month, category, subcategory, account,
    // counterparty, day; then the sums in the order the tables name them.
    struct Group {
        std::array<std::optional<std::string>, 7> keys;
        std::array<std::int64_t, 7> sums{};
    };
    const std::vector<Group>& groups() const { return groups_; }

private:
    std::vector<Group> groups_;
    std::unordered_map<std::string, std::size_t> found_;
    std::string key_;
    bool usable_ = true;
};

// As above, with the new bookings' sums added up by their writer (read back when not usable).
void resume_booking_sums(db::Connection& c, std::int64_t after_id, const StoredBookingSums& stored);

// A stored amount in whole millionths as SQLite's CAST(ROUND(x * 1000000) AS INTEGER) gives it;
// none where SQLite would round another way (beyond 2^52 millionths).
std::optional<std::int64_t> micro_amount(double amount);

// Makes every kept sum anew from the bookings, in the caller's transaction; the groups that
// were wrong before.
std::vector<std::string> rebuild_booking_sums(db::Connection& c);

}  // namespace zentavo::services
