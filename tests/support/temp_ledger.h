#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "db/db.h"
#include "services/ledger.h"
#include "support/temp_dir.h"

namespace zentavo::test {

// A ledger in a fresh temporary data directory, migrated to the shipped schema (the migration
// runner's progress lines are kept off the test output). `c` is a connection for the test's
// own statements and for the services under test.
class TempLedger {
public:
    TempLedger();
    ~TempLedger();
    TempLedger(const TempLedger&) = delete;
    TempLedger& operator=(const TempLedger&) = delete;

    services::Ledger& ledger() { return *ledger_; }
    const db::Database& database() const { return ledger_->database; }
    const base::DataPaths& paths() const { return ledger_->paths; }
    const std::filesystem::path& dir() const { return dir_.path(); }

    // Runs fixed SQL (several statements) and commits.
    void exec(const std::string& script);

private:
    TempDir dir_;
    std::unique_ptr<services::Ledger> ledger_;

public:
    db::Connection c;
};

}  // namespace zentavo::test
