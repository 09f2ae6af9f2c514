#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "db/db.h"
#include "support/backend_process.h"
#include "support/temp_dir.h"
#include "support/web_client.h"

namespace zentavo::test {

// HTTP tests against the real backend on a fresh data directory, with the first user (anna,
// an administrator, password "pw") logged in.
class BackendTest : public ::testing::Test {
protected:
    TempDir dir;
    std::unique_ptr<BackendProcess> backend;
    std::unique_ptr<WebClient> anna;

    void SetUp() override {
        backend = std::make_unique<BackendProcess>(dir.path());
        ASSERT_TRUE(backend->wait_until_serving()) << backend->stderr_text();
        anna = std::make_unique<WebClient>(setup_first_user(backend->port(), "anna", "pw"));
    }

    // A statement on the backend's ledger, committed at once.
    void sql(const std::string& statement, const db::Params& params = {}) {
        backend->database().with_connection([&](db::Connection& c) { c.execute(statement, params); });
    }
};

}  // namespace zentavo::test
