#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"
#include "services/data_service.h"

// What pages show about an owner's whole ledger whatever their filters: totals, the years that
// have bookings and the subcategories in use, read from the sums the database keeps per group
// (services/booking_sums.h). They are kept here until anything is committed to the database
// again; so are the dashboard's sums of the filters last shown (paging through the list or
// coming back to the page reads them once).
namespace zentavo::services {

struct LedgerOverview {
    LedgerTotals totals;
    std::vector<std::string> years;
    std::vector<std::string> unterkategorien;
};

LedgerOverview fetch_ledger_overview(db::Connection& c, const std::optional<std::string>& owner);

class LedgerOverviewCache {
public:
    explicit LedgerOverviewCache(const db::Database& database) : database_(database) {}
    LedgerOverviewCache(const LedgerOverviewCache&) = delete;
    LedgerOverviewCache& operator=(const LedgerOverviewCache&) = delete;

    // The owner's overview as of the last commit to the database.
    LedgerOverview get(const std::optional<std::string>& owner);
    // fetch_dashboard_sums of `filter` as of the last commit to the database.
    DashboardSums dashboard_sums(const WhereFilter& filter);

private:
    const db::Database& database_;
    std::mutex mutex_;
    // A connection that never writes: SQLite moves its data_version on every commit of any other
    // connection, in this process or another.
    std::optional<db::Connection> watcher_;
    std::int64_t version_ = -1;
    std::map<std::optional<std::string>, LedgerOverview> entries_;
    std::map<std::string, DashboardSums> sums_;  // by the filter's statement and values

    // Forgets everything kept when the database has seen a commit since.
    void follow_commits();
};

}  // namespace zentavo::services
