#pragma once

#include <optional>
#include <string>

#include "db/db.h"
#include "services/ledger.h"
#include "services/login_throttle.h"
#include "web/auth.h"
#include "web/http.h"
#include "web/session.h"

namespace zentavo::web {

class Templates;
struct FailureAnswer;

// The one database connection of a request, opened when first asked for. The pipeline commits
// what a handler left open when it succeeds and rolls it back when it fails.
class RequestDatabase {
public:
    explicit RequestDatabase(const db::Database& database) : database_(database) {}
    RequestDatabase(const RequestDatabase&) = delete;
    RequestDatabase& operator=(const RequestDatabase&) = delete;
    ~RequestDatabase();

    db::Connection& connection();
    // Commits (success) or rolls back, then hands the connection back to the pool.
    void finish(bool success);

private:
    const db::Database& database_;
    std::optional<db::Connection> connection_;
};

// Everything one request carries through the pipeline; owned by the worker that handles it.
struct RequestContext {
    const Request& request;
    Session& session;
    const Templates& templates;
    services::Ledger& ledger;
    RequestDatabase& database;
    services::LoginThrottle& login_throttle;
    std::optional<auth::UserContext> user;
    // The route's declared failure answer; a handler that serves several forms narrows it to the
    // form it runs.
    const FailureAnswer* failure = nullptr;

    // The request's connection to the ledger's database.
    db::Connection& db() const { return database.connection(); }

    // Owner values for queries; null/empty without a logged-in user.
    std::optional<std::string> current_owner() const;
    std::string ref_owner() const;
    // The data owner as the services take it: "" without a logged-in user.
    std::string owner() const { return current_owner().value_or(""); }
    // Throw AccessDenied (403) unless the request may write / is an administrator's.
    void require_write() const;
    void require_admin() const;
};

}  // namespace zentavo::web
