/*
 * Reads, writes, renames and names files on POSIX calls, reporting their failures as
 * std::system_error. Writers create their file exclusively, then set the mode, write, sync and
 * close it in that order, and remove it again if a step fails. Moving a file aside rests on a
 * rename that refuses existing targets, so nothing is overwritten. The name functions at the end
 * work on text alone and never touch the disk.
 */
#include "util/files.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>
#include <unistd.h>

#include "util/crypto.h"
#include "util/dates.h"

namespace zentavo::util {

namespace fs = std::filesystem;

namespace {

// Call it directly after the failing call, before anything else can change errno. The generic
// category matters: storage_condition looks for it to recognise a full disk or a read-only folder.
[[noreturn]] void throw_errno(const std::string& what, const fs::path& path) {
    throw std::system_error(errno, std::generic_category(), what + " " + path.string());
}

void write_all(int fd, std::string_view content, const fs::path& path) {
    while (!content.empty()) {
        const ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            throw_errno("Schreiben fehlgeschlagen:", path);
        }
        // write may accept only part of the content; the rest goes out in the next round.
        content.remove_prefix(static_cast<std::size_t>(written));
    }
}

// Sole owner of a descriptor, closing it on every way out, exceptions included. An explicit close
// returns the result, which the destructor cannot report, and sets fd_ to -1 so that the number is
// not closed a second time after the system has reused it.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { close(); }
    int get() const { return fd_; }
    int close() {
        int rc = 0;
        if (fd_ >= 0) rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

}  // namespace

std::string read_file(const fs::path& path) {
    // One allocation of the file's size and one read: bank files can be large.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) throw_errno("Datei kann nicht gelesen werden:", path);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) throw_errno("Datei kann nicht gelesen werden:", path);
    std::string content;
    content.resize(static_cast<std::size_t>(info.st_size));
    std::size_t filled = 0;
    for (;;) {
        // A file of exactly its reported size passes here too, since only a read that returns 0
        // bytes proves the end.
        if (filled == content.size()) content.resize(content.size() + 65536);  // the file grew, or has no size (a pipe)
        const ssize_t got = ::read(fd.get(), content.data() + filled, content.size() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw_errno("Datei kann nicht gelesen werden:", path);
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    content.resize(filled);
    return content;
}

FileHead read_head(const fs::path& path, std::size_t min_lines, std::size_t max_bytes) {
    constexpr std::size_t STEP = 64 * 1024;
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) throw_errno("Datei kann nicht gelesen werden:", path);
    FileHead head;
    std::size_t lines = 0;
    while (lines < min_lines && head.bytes.size() < max_bytes) {
        const std::size_t filled = head.bytes.size();
        head.bytes.resize(filled + std::min(STEP, max_bytes - filled));
        std::size_t got = filled;
        // read may return less than asked for before the end, so the step is filled completely; a
        // gap that remains then means that the file has ended.
        while (got < head.bytes.size()) {
            const ssize_t n = ::read(fd.get(), head.bytes.data() + got, head.bytes.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw_errno("Datei kann nicht gelesen werden:", path);
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        const bool ended = got < head.bytes.size();
        head.bytes.resize(got);
        // A "\r" as the last byte read may be the first half of "\r\n": counted with the next step.
        for (std::size_t i = filled; i < got; ++i) {
            // "\r\n" is counted once, at its "\n": the "\r" counts only when another byte than
            // "\n" follows it.
            if (head.bytes[i] == '\n' || (head.bytes[i] == '\r' && i + 1 < got && head.bytes[i + 1] != '\n')) ++lines;
        }
        if (ended) {
            // Returns before the cut below, so the last line of a file that fits is kept even
            // without a line end.
            head.whole = true;
            return head;
        }
    }
    const std::size_t last_end = head.bytes.find_last_of("\r\n");
    // Without a single line end the bytes stay uncut, so one very long line still yields its
    // beginning.
    if (last_end != std::string::npos) head.bytes.resize(last_end + 1);
    return head;
}

void write_file_atomic(const fs::path& path, std::string_view content, mode_t mode) {
    // Has to lie in the target's folder, because rename cannot cross file systems. The random part
    // together with O_EXCL keeps two writers from sharing a temporary file.
    const fs::path temp = path.parent_path() / ("." + path.filename().string() + "." + random_hex(6) + ".tmp");
    FileDescriptor fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (fd.get() < 0) throw_errno("Datei kann nicht angelegt werden:", temp);
    try {
        // The umask may have narrowed the mode; the caller's mode is what it asked for.
        if (::fchmod(fd.get(), mode) != 0) throw_errno("Rechte können nicht gesetzt werden:", temp);
        write_all(fd.get(), content, temp);
        // Synced before the rename, so that after a crash the final name does not stand for
        // content that never reached the disk. close is checked as well, as it can still report a
        // failed write.
        if (::fsync(fd.get()) != 0) throw_errno("Synchronisieren fehlgeschlagen:", temp);
        if (fd.close() != 0) throw_errno("Schließen fehlgeschlagen:", temp);
        if (::rename(temp.c_str(), path.c_str()) != 0) throw_errno("Umbenennen fehlgeschlagen:", path);
    } catch (...) {
        std::error_code ignored;
        // The error code overload keeps a failed removal from replacing the exception that is
        // rethrown.
        fs::remove(temp, ignored);
        throw;
    }
}

bool create_file_exclusive(const fs::path& path, std::string_view content, mode_t mode) {
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (fd.get() < 0) {
        // Handled outside the try block: the clean-up there deletes path, which must only happen
        // to a file this call created. O_EXCL makes the check and the creation one step.
        if (errno == EEXIST) return false;
        throw_errno("Datei kann nicht angelegt werden:", path);
    }
    try {
        if (::fchmod(fd.get(), mode) != 0) throw_errno("Rechte können nicht gesetzt werden:", path);
        write_all(fd.get(), content, path);
        if (::fsync(fd.get()) != 0) throw_errno("Synchronisieren fehlgeschlagen:", path);
        if (fd.close() != 0) throw_errno("Schließen fehlgeschlagen:", path);
    } catch (...) {
        std::error_code ignored;
        fs::remove(path, ignored);
        throw;
    }
    return true;
}

bool rename_no_replace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) return false;
    // EINVAL comes from a file system that lacks the flag, ENOSYS from a kernel without the call;
    // only these two lead to the fallback.
    if (errno != EINVAL && errno != ENOSYS) throw_errno("Umbenennen fehlgeschlagen:", to);
    // File systems without RENAME_NOREPLACE: a hard link refuses an existing name just as well.
    if (::link(from.c_str(), to.c_str()) != 0) {
        if (errno == EEXIST) return false;
        throw_errno("Umbenennen fehlgeschlagen:", to);
    }
    // Until this succeeds the file has both names; if it fails, both remain and the content is
    // intact.
    if (::unlink(from.c_str()) != 0) throw_errno("Entfernen fehlgeschlagen:", from);
    return true;
}

fs::path set_aside(const fs::path& file, std::string_view label) {
    const std::string stem = file.filename().string() + "." + std::string(label) + "-" +
                             format_local(std::chrono::system_clock::now(), "%Y%m%d-%H%M%S");
    for (int attempt = 1; attempt <= 1000; ++attempt) {
        const fs::path target = file.parent_path() / (attempt == 1 ? stem : stem + "-" + std::to_string(attempt));
        // False means only that the name is taken, so the next number is tried; other failures
        // leave the loop as exceptions.
        if (rename_no_replace(file, target)) return target;
    }
    throw std::system_error(EEXIST, std::generic_category(), "Kein freier Name zum Beiseitelegen von " + file.string());
}

fs::path set_aside_damaged(const fs::path& file) { return set_aside(file, "beschaedigt"); }

TemporaryFile::TemporaryFile(std::string_view prefix, std::string_view suffix) {
    std::string name = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX" + std::string(suffix))).string();
    // mkstemps overwrites the six X in place, so name must be writable, and it needs the suffix
    // length to find them. The file exists from here on, which reserves the name once the
    // descriptor is closed.
    const int fd = ::mkstemps(name.data(), static_cast<int>(suffix.size()));
    if (fd < 0) throw_errno("Temporäre Datei konnte nicht angelegt werden:", name);
    ::close(fd);
    path_ = name;
}

TemporaryFile::~TemporaryFile() {
    std::error_code ignored;
    fs::remove(path_, ignored);
}

fs::path executable_dir() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    // Without a readable /proc the current folder stands in for the executable's.
    if (ec) return fs::current_path();
    return exe.parent_path();
}

}  // namespace zentavo::util

namespace zentavo::util {

std::string secure_filename(std::string_view name) {
    const std::string base = upload_basename(name);
    std::string out;
    for (const char c : base) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-') {
            out += c;
        } else if (c == ' ') {
            out += '_';
        }
    }
    // Leading underscores go along with the dots, including those made from blanks: "../ü x.csv"
    // becomes "ü x.csv", then "_x.csv", then "x.csv". If nothing is left the result is empty,
    // which the caller has to handle.
    const auto first = out.find_first_not_of("._");
    return first == std::string::npos ? std::string() : out.substr(first);
}

std::string upload_basename(std::string_view name) {
    const auto slash = name.find_last_of("/\\");
    std::string base(slash == std::string_view::npos ? name : name.substr(slash + 1));
    // Zero bytes go before the comparison, so a "." followed by one is still recognised as a
    // folder name.
    base.erase(std::remove(base.begin(), base.end(), '\0'), base.end());
    if (base == "." || base == "..") return {};
    return base;
}

std::string shorten_file_name(std::string_view name, std::size_t max_bytes) {
    if (name.size() <= max_bytes) return std::string(name);
    const std::size_t dot = name.rfind('.');
    // A dot in first place marks a hidden file, not an extension.
    std::string_view extension = dot == std::string_view::npos || dot == 0 ? std::string_view() : name.substr(dot);
    // An extension that would take more than half the space is given up, so that the name keeps a
    // recognisable beginning.
    if (extension.size() * 2 > max_bytes) extension = {};
    // Stays below name.size(), as the name is longer than max_bytes, so name[keep] is a valid
    // read. "kontoauszug.csv" cut to 10 bytes keeps 10 - 4 = 6 and becomes "kontoa.csv".
    std::size_t keep = max_bytes - extension.size();
    // Never end inside a UTF-8 sequence: back up over continuation bytes.
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    return std::string(name.substr(0, keep)) + std::string(extension);
}

}  // namespace zentavo::util
