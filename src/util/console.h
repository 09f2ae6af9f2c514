#pragma once

#include <fmt/format.h>

#include <cstdio>

namespace zentavo::util {

// One progress line on standard output, flushed at once (a console may watch it live).
template <class... Args>
void say(fmt::format_string<Args...> format, Args&&... args) {
    fmt::print(stdout, format, std::forward<Args>(args)...);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace zentavo::util
