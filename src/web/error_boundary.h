#pragma once

#include <exception>

#include "web/http.h"

// The one place where a failure of a route becomes an answer, by its intent: a missing right
// 403, something not found 404, input or a file the user can mend 400 (a flash message for a
// form), anything else a logged 500 whose details stay in the log. JSON clients get JSON.
namespace zentavo::web {

struct RequestContext;

void answer_failure(RequestContext& context, Response& response, std::exception_ptr failure);

}  // namespace zentavo::web
