#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace zentavo::util {

// Whole file as bytes; throws std::system_error when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// The beginning of a text file, for a look at its first lines without reading all of it: read in
// steps of 64 KiB until it holds `min_lines` line ends or `max_bytes` bytes, then cut after its
// last line end (a line end is "\n", "\r\n" or a lone "\r"). `whole`: the file ended within it.
struct FileHead {
    std::string bytes;
    bool whole = false;
};
FileHead read_head(const std::filesystem::path& path, std::size_t min_lines, std::size_t max_bytes);

// Replaces `path` atomically: the content goes to a temporary file beside it, which is synced
// and renamed over the target, so readers never see a half-written file.
void write_file_atomic(const std::filesystem::path& path, std::string_view content, mode_t mode);

// Creates `path` with `content` only when it does not exist yet; false when it already existed.
bool create_file_exclusive(const std::filesystem::path& path, std::string_view content, mode_t mode);

// Renames `from` to `to` only when nothing exists at `to`: false then, and both stay as they
// are. Other failures throw std::system_error.
bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves `file` out of the way under a new name beside it, "<name>.<label>-YYYYMMDD-HHMMSS" in local
// time ("-2", "-3", ... appended when that name is taken), and returns the new path. For a file
// that cannot be read as what it should be: whatever is written in its place next must not
// destroy what the user may still recover from it. Throws std::system_error when it cannot move.
std::filesystem::path set_aside(const std::filesystem::path& file, std::string_view label);
std::filesystem::path set_aside_damaged(const std::filesystem::path& file);  // label "beschaedigt"

// A private file in the system's temporary folder for a library that writes only to files, removed
// with the object. `suffix` keeps the name's ending (".xlsx"). Throws std::system_error when it
// cannot be made.
class TemporaryFile {
public:
    TemporaryFile(std::string_view prefix, std::string_view suffix);
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Directory that holds the running executable.
std::filesystem::path executable_dir();

}  // namespace zentavo::util

namespace zentavo::util {

// A file name that is safe to use inside one of our folders: ASCII letters, digits, "_", "."
// and "-" only (other characters dropped, blanks become "_"), no leading dots. May be empty.
std::string secure_filename(std::string_view name);

// The last component of an uploaded name ("C:\\x\\bank.csv" -> "bank.csv"); empty when that is
// "." or "..", so that nothing can address a folder.
std::string upload_basename(std::string_view name);

// `name` cut to at most `max_bytes` bytes at a character boundary, its extension kept: file
// systems refuse names longer than 255 bytes.
std::string shorten_file_name(std::string_view name, std::size_t max_bytes);

}  // namespace zentavo::util
