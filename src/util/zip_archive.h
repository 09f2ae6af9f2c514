#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "util/errors.h"

struct zip;
struct zip_file;

// Reading ZIP archives member by member, in memory and streaming: nothing is unpacked to disk,
// and every member's unpacked size is checked while it is read, so a ZIP bomb stops early.
namespace zentavo::util::zip {

// An archive that cannot be read or that exceeds the limits; the text names the file kind
// given to the reader ("XLSX-Datei", "ZIP-Datei") and says why.
class ArchiveError : public UserError {
public:
    using UserError::UserError;
};

struct EntryLimits {
    std::size_t max_entry_bytes = 4ull * 1024 * 1024 * 1024;  // unpacked size of one member
    std::size_t max_compression_ratio = 200;                  // unpacked / packed, for larger members
    std::size_t ratio_check_from = 16 * 1024 * 1024;          // members below this size are not checked for ratio
};

class Archive {
public:
    // `kind` names the file in messages ("XLSX-Datei", "ZIP-Datei").
    static Archive open(const std::filesystem::path& file, std::string kind);

    Archive(Archive&&) noexcept;
    Archive& operator=(Archive&&) noexcept;
    ~Archive();

    const std::string& kind() const { return kind_; }
    // Names of the members that are files (folders left out), in the archive's order.
    std::vector<std::string> file_names() const;
    bool has(const std::string& name) const;
    // The unpacked size the archive states for a member (it may lie); 0 when it states none.
    std::uint64_t stated_size(const std::string& name) const;
    ::zip* handle() const { return archive_.get(); }

private:
    struct Closer {
        void operator()(::zip* archive) const;
    };
    Archive(::zip* archive, std::string kind);
    std::unique_ptr<::zip, Closer> archive_;
    std::string kind_;
};

// One member, read as a stream; its size is checked against the limits before and while reading.
class EntryStream {
public:
    EntryStream(const Archive& archive, const std::string& name, EntryLimits limits);

    // Up to `size` bytes; 0 at the end.
    std::size_t read(char* buffer, std::size_t size);
    std::string read_all();
    std::uint64_t bytes_read() const { return total_; }
    // The unpacked size the archive states (it may lie: reading checks the real one); 0 when
    // it states none.
    std::uint64_t stated_size() const { return stated_size_; }

private:
    struct Closer {
        void operator()(::zip_file* file) const;
    };
    std::string name_;
    std::string kind_;
    EntryLimits limits_;
    std::unique_ptr<::zip_file, Closer> file_;
    std::uint64_t total_ = 0;
    std::uint64_t stated_size_ = 0;
};

}  // namespace zentavo::util::zip
