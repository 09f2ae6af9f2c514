#include "services/ledger_overview.h"

#include <fmt/format.h>

#include "services/booking_sums.h"

namespace zentavo::services {

LedgerOverview fetch_ledger_overview(db::Connection& c, const std::optional<std::string>& owner) {
    return db::transaction(c, [&](db::Connection&) {
        return LedgerOverview{kept_ledger_totals(c, owner), kept_years(c, owner), kept_subcategories(c, owner)};
    });
}

namespace {

constexpr std::size_t FILTERS_KEPT = 32;

// A filter's key: its statement and each value with its kind (1 and "1" select differently).
std::string filter_key(const WhereFilter& filter) {
    const WhereClause where = build_indexed_where(filter);
    std::string key = where.text();
    for (const db::Value& value : where.params) {
        key += '\0';
        key += value.is_null() ? 'n' : value.is_int() ? 'i' : value.is_real() ? 'r' : 't';
        key += value.is_real() ? fmt::format("{}", value.as_double()) : value.as_text();
    }
    return key;
}

}  // namespace

void LedgerOverviewCache::follow_commits() {
    if (!watcher_) watcher_.emplace(database_.connect());
    const std::int64_t version = watcher_->execute("PRAGMA data_version").fetchall().at(0)[0].as_int();
    if (version != version_) {
        entries_.clear();
        sums_.clear();
        version_ = version;
    }
}

DashboardSums LedgerOverviewCache::dashboard_sums(const WhereFilter& filter) {
    std::lock_guard lock(mutex_);
    follow_commits();
    const std::string key = filter_key(filter);
    if (const auto cached = sums_.find(key); cached != sums_.end()) return cached->second;
    DashboardSums sums = database_.with_connection([&](db::Connection& c) {
        c.begin();  // the kept groups' statements from one snapshot
        if (std::optional<DashboardSums> kept = kept_dashboard_sums(c, filter)) return *std::move(kept);
        return fetch_dashboard_sums(c, filter);
    });
    if (sums_.size() >= FILTERS_KEPT) sums_.clear();
    sums_.emplace(key, sums);
    return sums;
}

LedgerOverview LedgerOverviewCache::get(const std::optional<std::string>& owner) {
    std::lock_guard lock(mutex_);
    follow_commits();
    const auto cached = entries_.find(owner);
    if (cached != entries_.end()) return cached->second;
    // A connection of its own, whose reads begin after the version was taken: a commit in between
    // is at worst read early and then read again, never missed.
    LedgerOverview overview = database_.with_connection([&](db::Connection& c) { return fetch_ledger_overview(c, owner); });
    entries_.emplace(owner, overview);
    return overview;
}

}  // namespace zentavo::services
