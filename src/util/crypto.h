#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace zentavo::util {

// Initialises libsodium once; every user of its functions calls this first.
void ensure_sodium();

// Compares in time that does not depend on where the texts differ.
bool constant_time_equal(std::string_view a, std::string_view b);

// `byte_count` bytes from the operating system's secure random source, as lowercase hex.
std::string random_hex(std::size_t byte_count);

// The SHA-256 digest of `bytes`, as 64 lowercase hex digits.
std::string sha256_hex(std::string_view bytes);
// The same of a file's bytes, read piece by piece; throws std::runtime_error when it cannot be read.
std::string file_sha256_hex(const std::filesystem::path& file);

// A random UUID (version 4) in its canonical form: 8-4-4-4-12 lower-case hex digits.
std::string uuid4();

}  // namespace zentavo::util
