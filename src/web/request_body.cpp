/*
 * Receives a body through callbacks and stores it in the request: plain bodies and form fields in
 * memory, file parts through a buffered writer in staging files. In a multipart form one part is
 * current at a time, and the start of the next part or the end of reading closes it. Sizes are
 * added up as the bytes arrive, and a callback that returns false refuses the rest. The reason is
 * kept in flags, which are judged only after reading, because a refused read otherwise looks like
 * a broken one.
 */
#include "web/request_body.h"

#include <fcntl.h>
#include <cerrno>
#include <unistd.h>

#include <optional>
#include <string>

#include "util/crypto.h"
#include "util/errors.h"

namespace zentavo::web {

namespace fs = std::filesystem;

namespace {

// Deletes the staged file when the last owner of the shared pointer goes. The error_code form
// keeps the destructor from throwing, and a file that is already gone is no error.
struct StagedRemoval {
    fs::path path;
    ~StagedRemoval() {
        std::error_code ignored;
        fs::remove(path, ignored);
    }
};

// The file part being received: written as it arrives, in pieces of a few hundred kilobytes
// (the HTTP library hands over 4 KB at a time), synced when the part ends. The system starts
// writing each piece out at once, so the final sync finds little left to do.
class StagedWriter {
public:
    bool open(const fs::path& folder, UploadedFile& file) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        file.staged = folder / (util::random_hex(16) + ".part");
        // Must stand before the open: the temporary StagedRemoval is destroyed at the end of this
        // statement and deletes the path, which would remove a file just created.
        file.removal = std::make_shared<StagedRemoval>(StagedRemoval{file.staged});
        // O_EXCL makes the open fail rather than reuse an existing file, and 0600 leaves reading
        // and writing to the owner alone.
        fd_ = ::open(file.staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        // A folder that could not be made says more than the missing folder the open then meets.
        if (fd_ < 0) error_ = ec ? ec.value() : errno;
        written_ = 0;
        buffer_.clear();
        buffer_.reserve(PIECE_BYTES);
        return fd_ >= 0;
    }
    bool write(const char* data, std::size_t size) {
        buffer_.append(data, size);
        // True may only mean that the bytes are buffered; a disk error can surface at a later
        // write or at finish.
        return buffer_.size() < PIECE_BYTES || flush();
    }
    bool finish() {
        // Makes a second call harmless, as when the destructor runs after the part was already
        // finished.
        if (fd_ < 0) return true;
        const bool flushed = flush();
        const bool synced = ::fsync(fd_) == 0;
        // Only the first error is kept, so that a follow-up failure does not hide its cause.
        if (!synced && error_ == 0) error_ = errno;
        const bool closed = ::close(fd_) == 0;
        if (!closed && error_ == 0) error_ = errno;
        fd_ = -1;
        return flushed && synced && closed;
    }
    ~StagedWriter() { finish(); }
    // The system's reason for the first failed open or write (0: none).
    int error() const { return error_; }

private:
    static constexpr std::size_t PIECE_BYTES = 256 * 1024;

    bool flush() {
        const char* data = buffer_.data();
        std::size_t size = buffer_.size();
        while (size > 0) {
            // write may take fewer bytes than offered; the loop goes on with the remainder and
            // repeats a call interrupted by a signal.
            const ssize_t written = ::write(fd_, data, size);
            if (written < 0) {
                if (errno == EINTR) continue;
                if (error_ == 0) error_ = errno;
                return false;
            }
            data += written;
            size -= static_cast<std::size_t>(written);
        }
        ::sync_file_range(fd_, static_cast<off_t>(written_), static_cast<off_t>(buffer_.size()), SYNC_FILE_RANGE_WRITE);
        // written_ is the file offset of the next piece: after a first piece of 262144 bytes the
        // next range starts at 262144.
        written_ += buffer_.size();
        buffer_.clear();
        return true;
    }

    int fd_ = -1;
    int error_ = 0;
    std::size_t written_ = 0;
    std::string buffer_;
};

bool is_urlencoded(const Request& request) {
    return request.header("Content-Type").value_or("").rfind("application/x-www-form-urlencoded", 0) == 0;
}

}  // namespace

std::size_t declared_body_limit(bool multipart, std::size_t limit) {
    // With a limit of 64 MB a multipart form may declare 65 MB, any other body only 1 MB.
    return multipart ? limit + FORM_BODY_LIMIT : std::min(limit, FORM_BODY_LIMIT);
}

// The division rounds down, so a limit below one megabyte would show as "0 MB".
std::string size_text(std::size_t bytes) { return std::to_string(bytes / (1024 * 1024)) + " MB"; }

BodyOutcome read_request_body(const BodyParts& parts, std::size_t limit, const fs::path& staging, Request& request) {
    const std::size_t field_limit = std::min(limit, FORM_BODY_LIMIT);
    bool too_large = false;
    bool write_failed = false;

    if (!parts.multipart) {
        std::string body;
        const bool read = parts.read_plain([&](const char* data, std::size_t size) {
            // Checked before appending, so the body in memory stays within the limit. The
            // assignment sets the flag, and its negation is the false that refuses further data.
            if (body.size() + size > field_limit) return !(too_large = true);
            body.append(data, size);
            return true;
        });
        if (too_large) return BodyOutcome::too_large;
        if (!read) return BodyOutcome::broken;
        if (is_urlencoded(request)) {
            request.form = parse_urlencoded(body);
        } else {
            request.body = std::move(body);
        }
        return BodyOutcome::complete;
    }

    // Both counts run over all parts: two files of 40 MB together exceed a limit of 64 MB.
    std::size_t field_bytes = 0;
    std::size_t file_bytes = 0;
    std::optional<std::pair<std::string, std::string>> field;  // name, value of the part being read
    std::optional<std::pair<std::string, UploadedFile>> file;
    StagedWriter writer;
    // Moves the current part into the request and does nothing if there is none. The writer is
    // finished first, so a file is flushed and closed before it is handed over.
    const auto finish_part = [&] {
        if (field) request.form.emplace(std::move(field->first), std::move(field->second));
        if (file) {
            if (!writer.finish()) write_failed = true;
            request.files.emplace(std::move(file->first), std::move(file->second));
        }
        field.reset();
        file.reset();
    };
    const bool read = parts.read_multipart(
        [&](const std::string& name, const std::string& filename, const std::string& content_type) {
            finish_part();
            if (write_failed) return false;
            // A part counts as a field only if it has neither a filename nor a content type;
            // either of them makes it a file.
            if (filename.empty() && content_type.empty()) {
                field.emplace(name, std::string());
                return true;
            }
            file.emplace(name, UploadedFile{filename, content_type, {}, 0, nullptr});
            // open fills in the staged path and the removal guard, so even a file that fails later
            // is cleaned up with the request.
            if (!writer.open(staging, file->second)) return !(write_failed = true);
            return true;
        },
        [&](const char* data, std::size_t size) {
            if (field) {
                if ((field_bytes += size) > field_limit) return !(too_large = true);
                field->second.append(data, size);
            } else if (file) {
                if ((file_bytes += size) > limit) return !(too_large = true);
                file->second.size += size;
                if (!writer.write(data, size)) return !(write_failed = true);
            }
            return true;
        });
    // The last part has no successor to close it, and its final flush can still fail, so
    // write_failed must be read after this. After a refusal the incomplete part lands in the
    // request too; only the outcome complete makes its contents usable.
    finish_part();
    if (too_large) return BodyOutcome::too_large;
    if (write_failed) {
        const auto condition = storage_condition_of_errno(writer.error());
        if (condition == StorageCondition::full) return BodyOutcome::no_space;
        if (condition == StorageCondition::read_only) return BodyOutcome::read_only;
        return BodyOutcome::not_stored;
    }
    if (!read) return BodyOutcome::broken;
    return BodyOutcome::complete;
}

}  // namespace zentavo::web
