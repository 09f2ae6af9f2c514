/*
 * Sets up a migrated ledger below a temporary directory and opens one connection to it.
 * Construction follows the member order: directory, ledger, connection.
 */
#include "support/temp_ledger.h"

#include <gtest/gtest.h>

#include "db/migrate.h"

namespace zentavo::test {

namespace {

std::unique_ptr<services::Ledger> migrated_ledger(const std::filesystem::path& root) {
    std::filesystem::create_directories(root);  // SQLite creates the file, not its folder
    auto ledger = std::make_unique<services::Ledger>(base::data_paths_under(root));
    ::testing::internal::CaptureStdout();
    // The capture must end on the failing path too, since GoogleTest allows only one stdout
    // capture at a time.
    try {
        db::migrate::run_pending(ledger->database);
    } catch (...) {
        ::testing::internal::GetCapturedStdout();
        throw;
    }
    ::testing::internal::GetCapturedStdout();
    return ledger;
}

}  // namespace

TempLedger::TempLedger() : ledger_(migrated_ledger(dir_.path() / "data")), c(ledger_->database.connect()) {}

// Closes the connection before the members go, and with them the directory holding the database.
TempLedger::~TempLedger() { c.close(); }

void TempLedger::exec(const std::string& script) {
    c.executescript(script);
    c.commit();
}

}  // namespace zentavo::test
