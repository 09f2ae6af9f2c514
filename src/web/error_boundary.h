#pragma once

#include <exception>

#include "util/errors.h"
#include "web/http.h"

// The one place where a failure of a route becomes an answer, by its intent: a missing right
// 403, something not found 404, input or a file the user can mend 400 (a flash message for a
// form), a full disk 507 and a read-only folder or a busy database 503 with what happened,
// anything else a logged 500 whose details stay in the log. JSON clients get JSON.
namespace zentavo::web {

struct RequestContext;

void answer_failure(RequestContext& context, Response& response, std::exception_ptr failure);

// The status of an answer to a write the storage refused.
int storage_status(StorageCondition condition);

}  // namespace zentavo::web
