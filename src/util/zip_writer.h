#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Writing a ZIP archive front to back into a sink, member by member, without holding the
// archive or a whole member in memory: each member's sizes and checksum follow its data (a data
// descriptor), the directory comes at the end. Members are deflated.
namespace zentavo::util::zip {

// The sink refused more bytes (the receiver is gone): the archive cannot be completed.
class SinkClosed : public std::runtime_error {
public:
    SinkClosed() : std::runtime_error("Der Empfänger des Archivs hat die Verbindung beendet") {}
};

class StreamWriter {
public:
    // `sink` takes the next bytes of the archive and returns false when it cannot take more.
    using Sink = std::function<bool(std::string_view bytes)>;
    explicit StreamWriter(Sink sink);

    // A member with the given bytes. Names use "/" between folders.
    void add(const std::string& name, std::string_view bytes);
    // A member read from `file` in pieces; false (and nothing written) when it cannot be opened.
    bool add_file(const std::string& name, const std::filesystem::path& file);
    // The directory; nothing may be added afterwards.
    void finish();

    std::uint64_t bytes_written() const { return offset_; }

    // The archive format used here keeps sizes and offsets below 4 GiB.
    static constexpr std::uint64_t MAX_ARCHIVE_BYTES = 0xFFFFFFFFull;

private:
    struct Entry {
        std::string name;
        std::uint32_t crc = 0;
        std::uint64_t packed = 0;
        std::uint64_t size = 0;
        std::uint64_t offset = 0;
    };
    class Deflater;

    void emit(std::string_view bytes);
    void begin_entry(const std::string& name);
    void end_entry(Deflater& deflater);

    Sink sink_;
    std::vector<Entry> entries_;
    std::uint64_t offset_ = 0;
    std::uint16_t dos_time_ = 0;
    std::uint16_t dos_date_ = 0;
    bool finished_ = false;
};

}  // namespace zentavo::util::zip
