/*
 * Reads settings from the process environment; debug_enabled goes through env_value, so an unset
 * or empty switch becomes an empty text that matches none of the accepted words and leaves
 * debugging off.
 */
#include "util/env.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace zentavo::util {

std::optional<std::string> env_value(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

bool debug_enabled() {
    std::string value = env_value("ZENTAVO_DEBUG").value_or("");
    std::transform(value.begin(), value.end(), value.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return value == "1" || value == "true" || value == "yes";
}

}  // namespace zentavo::util
