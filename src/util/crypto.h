#pragma once

#include <cstddef>
#include <string>

namespace zentavo::util {

// `byte_count` bytes from the operating system's secure random source, as lowercase hex.
std::string random_hex(std::size_t byte_count);

}  // namespace zentavo::util
