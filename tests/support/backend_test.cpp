/*
 * Checks refusals from the backend and, on a mismatch, builds a failure message showing expected
 * and actual answers. Both public checks decide how the body must match and leave the status and
 * the report to one helper.
 */
#include "support/backend_test.h"

#include <nlohmann/json.hpp>

namespace zentavo::test {
namespace {

::testing::AssertionResult refusal(const WebAnswer& answer, int status, bool says_it, const std::string& expected) {
    if (answer.status == status && says_it) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "expected " << status << " with " << expected << ", got " << answer.status << " with "
                                         << answer.body.substr(0, 400);
}

}  // namespace

::testing::AssertionResult refused_with_error(const WebAnswer& answer, int status, const std::string& message) {
    // dump() writes compact JSON, so message "x" requires exactly {"error":"x"}; extra spaces or
    // keys fail.
    const std::string expected = nlohmann::json{{"error", message}}.dump();
    return refusal(answer, status, answer.body == expected, expected);
}

::testing::AssertionResult refused_with_page(const WebAnswer& answer, int status, const std::string& message) {
    return refusal(answer, status, answer.body.find(message) != std::string::npos, "\"" + message + "\"");
}

}  // namespace zentavo::test
