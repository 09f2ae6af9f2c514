#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace zentavo::util {

// Whole file as bytes; throws std::system_error when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Replaces `path` atomically: the content goes to a temporary file beside it, which is synced
// and renamed over the target, so readers never see a half-written file.
void write_file_atomic(const std::filesystem::path& path, std::string_view content, mode_t mode);

// Creates `path` with `content` only when it does not exist yet; false when it already existed.
bool create_file_exclusive(const std::filesystem::path& path, std::string_view content, mode_t mode);

// Directory that holds the running executable.
std::filesystem::path executable_dir();

}  // namespace zentavo::util
