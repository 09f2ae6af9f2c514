#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "base/logging.h"
#include "util/errors.h"

namespace zentavo::base {

// Runs `work`, a part a page can do without (a list to offer, a stale reference to clear). A
// failure is logged at ERROR as "<what>: <reason>" and answered with its public text, so the
// caller opens its page without that part instead of failing the request.
template <class Work>
std::optional<std::string> best_effort(std::string_view what, Work&& work) {
    try {
        work();
        return std::nullopt;
    } catch (const std::exception& failure) {
        app_logger()->error("{}: {}", what, failure.what());
        return public_message(failure);
    }
}

}  // namespace zentavo::base
