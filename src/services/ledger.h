#pragma once

#include "base/config.h"
#include "base/paths.h"
#include "db/db.h"
#include "services/contracts.h"
#include "services/ledger_overview.h"

namespace zentavo::services {

// One installation's data: its database, folders and configuration. Made once at start-up (or
// by a test) and passed down; nothing below looks them up on its own.
class Ledger {
public:
    explicit Ledger(base::DataPaths data_paths) : paths(std::move(data_paths)), database(paths.database), config(paths.config_file()) {}
    Ledger(const Ledger&) = delete;
    Ledger& operator=(const Ledger&) = delete;

    const base::DataPaths paths;
    const db::Database database;
    base::ConfigStore config;
    LedgerOverviewCache overview{database};
    ContractCache contracts;
};

}  // namespace zentavo::services
