/*
 * Manages the one connection of a request and answers its questions about the user. finish takes
 * the connection out of its holder before committing or rolling back, so a later finish, including
 * the destructor's, finds nothing to do.
 */
#include "web/request_context.h"

#include "base/logging.h"
#include "util/errors.h"

namespace zentavo::web {

RequestDatabase::~RequestDatabase() {
    try {
        // Rolls back what no finish call has settled. An exception leaving a destructor would end
        // the process, so failures are only logged.
        finish(false);
    } catch (const std::exception& e) {
        base::app_logger()->error("Verbindung der Anfrage konnte nicht zurückgerollt werden: {}", e.what());
    } catch (...) {
        base::app_logger()->error("Verbindung der Anfrage konnte nicht zurückgerollt werden");
    }
}

db::Connection& RequestDatabase::connection() {
    if (!connection_) connection_.emplace(database_.connect());
    return *connection_;
}

void RequestDatabase::finish(bool success) {
    if (!connection_) return;
    db::Connection connection = std::move(*connection_);
    connection_.reset();
    try {
        if (success) {
            connection.commit();
        } else {
            connection.rollback();
        }
    } catch (...) {
        // The connection is closed after a failed commit or rollback too, and the caller still
        // gets the exception.
        connection.close();
        throw;
    }
    connection.close();
}

std::optional<std::string> RequestContext::current_owner() const {
    if (!user) return std::nullopt;
    return user->current_owner();
}

std::string RequestContext::ref_owner() const { return user ? user->ref_owner() : std::string(); }

void RequestContext::require_write() const {
    if (!user) throw AccessDenied(auth::WRITE_DENIED);
    user->require_write();
}

void RequestContext::require_admin() const {
    if (!user) throw AccessDenied(auth::ADMIN_DENIED);
    user->require_admin();
}

}  // namespace zentavo::web
