#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "db/db.h"
#include "support/backend_process.h"
#include "support/temp_dir.h"
#include "support/web_client.h"

namespace zentavo::test {

// HTTP tests against the real backend on a fresh data directory, nobody logged in yet.
class BackendFixture : public ::testing::Test {
protected:
    TempDir dir;
    std::unique_ptr<BackendProcess> backend;

    void SetUp() override { start(); }

    // Starts the backend (again) on the fixture's data directory; `env` as BackendProcess takes it.
    void start(std::map<std::string, std::string> env = {}) {
        backend = std::make_unique<BackendProcess>(dir.path(), std::move(env));
        ASSERT_TRUE(backend->wait_until_serving()) << backend->stderr_text();
    }

    // A statement on the backend's ledger, committed at once.
    void sql(const std::string& statement, const db::Params& params = {}) {
        backend->database().with_connection([&](db::Connection& c) { c.execute(statement, params); });
    }

    // How many bookings of the backend's ledger match `where`.
    std::int64_t count_bookings(const std::string& where) {
        return backend->database().with_connection(
            [&](db::Connection& c) { return c.execute("SELECT COUNT(*) FROM buchungen WHERE " + where).fetchone()->at(0).as_int(); });
    }
};

// The same with the first user (anna, an administrator, password "pw") logged in.
class BackendTest : public BackendFixture {
protected:
    std::unique_ptr<WebClient> anna;

    void SetUp() override {
        BackendFixture::SetUp();
        if (HasFatalFailure()) return;
        anna = std::make_unique<WebClient>(setup_first_user(backend->port(), "anna", "pw"));
    }
};

// A refusal as the server sends it to scripts: `status`, and exactly {"error": message} as body.
::testing::AssertionResult refused_with_error(const WebAnswer& answer, int status, const std::string& message);
// A refusal as the server shows it to people: `status`, and a page (or text) that says `message`.
::testing::AssertionResult refused_with_page(const WebAnswer& answer, int status, const std::string& message);

}  // namespace zentavo::test
