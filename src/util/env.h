#pragma once

#include <optional>
#include <string>

namespace zentavo::util {

// Value of an environment variable; a variable that is set but empty counts as absent.
std::optional<std::string> env_value(const char* name);

// The debug switch ZENTAVO_DEBUG: on for "1", "true" or "yes" in any letter case.
bool debug_enabled();

}  // namespace zentavo::util
