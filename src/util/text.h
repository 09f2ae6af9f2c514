#pragma once

#include <string>
#include <string_view>

namespace zentavo::util {

// Without leading and trailing whitespace (blanks, tabs, line ends).
std::string trim(std::string_view text);

}  // namespace zentavo::util
