#include "services/ledger_overview.h"

namespace zentavo::services {

LedgerOverview fetch_ledger_overview(db::Connection& c, const std::optional<std::string>& owner) {
    return db::transaction(c, [&](db::Connection& c) {
        return LedgerOverview{fetch_ledger_totals(c, owner), fetch_available_years(c, owner), fetch_distinct_unterkategorien(c, owner)};
    });
}

LedgerOverview LedgerOverviewCache::get(const std::optional<std::string>& owner) {
    std::lock_guard lock(mutex_);
    if (!watcher_) watcher_.emplace(database_.connect());
    const std::int64_t version = watcher_->execute("PRAGMA data_version").fetchall().at(0)[0].as_int();
    if (version != version_) {
        entries_.clear();
        version_ = version;
    }
    const auto cached = entries_.find(owner);
    if (cached != entries_.end()) return cached->second;
    // A connection of its own, whose reads begin after the version was taken: a commit in between
    // is at worst read early and then read again, never missed.
    LedgerOverview overview = database_.with_connection([&](db::Connection& c) { return fetch_ledger_overview(c, owner); });
    entries_.emplace(owner, overview);
    return overview;
}

}  // namespace zentavo::services
