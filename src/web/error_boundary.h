#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <stdexcept>
#include <string>

#include "util/errors.h"
#include "web/http.h"

// The one place where a failure of a route becomes an answer, by its intent: a missing right
// 403, something not found 404, input or a file the user can mend 400 (a flash message for a
// form), a full disk 507 and a read-only folder or a busy database 503 with what happened,
// anything else a logged 500 whose details stay in the log. JSON clients get JSON. A route that
// declares its failure answer (RouteChecks::on_failure) gets that one instead.
namespace zentavo::web {

struct RequestContext;

// A failure a route answers with a status of its own choice and this public text (declared JSON
// failure answers only).
class StatusError : public std::runtime_error {
public:
    StatusError(int status, const std::string& text) : std::runtime_error(text), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

void answer_failure(RequestContext& context, Response& response, std::exception_ptr failure);

// A refusal with its status: {"error": description} for JSON clients, else the error page.
void answer_refused(RequestContext& context, Response& response, int code, std::string_view title, const std::string& description);

// The status of an answer to a write the storage refused.
int storage_status(StorageCondition condition);

}  // namespace zentavo::web
