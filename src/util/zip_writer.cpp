/*
 * Produces a ZIP archive as one forward stream. A member runs through begin_entry(), a Deflater
 * fed in pieces, and end_entry(); finish() then writes the directory from the entries collected on
 * the way. Headers, packed data, descriptors and directory all pass through emit(), which keeps
 * `offset_` equal to the position in the archive, and the directory relies on that. Members must
 * be written one after another, since end_entry() completes the last entry.
 */
#include "util/zip_writer.h"

#include <zlib.h>

#include <array>
#include <chrono>
#include <ctime>
#include <fstream>

namespace zentavo::util::zip {

namespace {

// Used for input pieces, for the compressor's output buffer and as the threshold for flushing the
// directory, so these buffers stay small.
constexpr std::size_t PIECE = 64 * 1024;
constexpr std::uint16_t FLAG_DESCRIPTOR = 1u << 3;  // sizes and checksum follow the data
constexpr std::uint16_t FLAG_UTF8 = 1u << 11;
constexpr std::uint16_t METHOD_DEFLATE = 8;
constexpr std::uint16_t VERSION = 20;

// Low byte first, as ZIP wants it: 0x1234 becomes 34 12. Higher bits are dropped silently, so a
// range check has to happen before.
void put16(std::string& out, std::uint64_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

void put32(std::string& out, std::uint64_t value) {
    put16(out, value & 0xFFFF);
    put16(out, (value >> 16) & 0xFFFF);
}

// The limit itself is refused too: in a 32-bit ZIP field, 0xFFFFFFFF marks a value kept in a ZIP64
// record, which this writer does not produce.
void require_small(std::uint64_t value) {
    if (value >= StreamWriter::MAX_ARCHIVE_BYTES) throw std::length_error("ZIP-Archiv über 4 GiB");
}

}  // namespace

// Raw deflate of one member, handing its output to the writer as it comes.
class StreamWriter::Deflater {
public:
    explicit Deflater(StreamWriter& writer) : writer_(writer) {
        // Negative window bits select raw deflate; a zlib header and trailer have no place inside
        // a ZIP member.
        if (deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            throw std::runtime_error("Kompression konnte nicht beginnen");
        }
    }
    ~Deflater() { deflateEnd(&stream_); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // Checksum and size cover the unpacked bytes. Callers pass at most PIECE bytes, which keeps
    // the length within zlib's `uInt` in run().
    void feed(std::string_view bytes) {
        crc_ = crc32_z(crc_, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size());
        size_ += bytes.size();
        run(bytes, Z_NO_FLUSH);
    }
    // Flushes what zlib still holds back, so packed() is final only after this call.
    void close() { run({}, Z_FINISH); }

    std::uint32_t crc() const { return static_cast<std::uint32_t>(crc_); }
    std::uint64_t size() const { return size_; }
    std::uint64_t packed() const { return packed_; }

private:
    void run(std::string_view bytes, int flush) {
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
        stream_.avail_in = static_cast<uInt>(bytes.size());
        std::array<char, PIECE> out{};
        int result = Z_OK;
        do {
            stream_.next_out = reinterpret_cast<Bytef*>(out.data());
            stream_.avail_out = static_cast<uInt>(out.size());
            result = deflate(&stream_, flush);
            // Z_BUF_ERROR is let through on purpose: it only says that a round had nothing left to
            // do, as can happen after an exactly filled buffer.
            if (result == Z_STREAM_ERROR) throw std::runtime_error("Kompression fehlgeschlagen");
            const std::size_t produced = out.size() - stream_.avail_out;
            packed_ += produced;
            // A full buffer may mean more output is waiting, so the loop goes on: 150000 packed
            // bytes leave as 65536, 65536 and 18928. When finishing, it also runs until zlib
            // reports the end of the stream.
            writer_.emit({out.data(), produced});
        } while (stream_.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
    }

    StreamWriter& writer_;
    z_stream stream_{};
    uLong crc_ = crc32_z(0, nullptr, 0);
    std::uint64_t size_ = 0;
    std::uint64_t packed_ = 0;
};

// The time is taken once, so all members carry the same stamp.
StreamWriter::StreamWriter(Sink sink) : sink_(std::move(sink)) {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    localtime_r(&now, &local);
    // DOS time counts in steps of two seconds: 14:30:45 becomes 14, 30 and 22, packed to 29654.
    dos_time_ = static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
    // DOS years start at 1980 and `tm_year` at 1900, hence the 80; `tm_mon` starts at 0. 15 March
    // 2024 packs 44, 3 and 15 to 22639.
    dos_date_ = static_cast<std::uint16_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
}

// The sink is never called with an empty piece. `offset_` advances only once the sink has accepted
// the bytes, and the size limit is checked after that.
void StreamWriter::emit(std::string_view bytes) {
    if (bytes.empty()) return;
    if (!sink_(bytes)) throw SinkClosed();
    offset_ += bytes.size();
    require_small(offset_);
}

void StreamWriter::begin_entry(const std::string& name) {
    if (finished_) throw std::logic_error("ZIP-Archiv ist schon abgeschlossen");
    if (entries_.size() >= 0xFFFF) throw std::length_error("ZIP-Archiv mit zu vielen Dateien");
    // `offset_` is recorded before the header goes out, because the directory must point at the
    // header's first byte.
    entries_.push_back(Entry{name, 0, 0, 0, offset_});
    std::string header;
    put32(header, 0x04034b50);
    put16(header, VERSION);
    put16(header, FLAG_DESCRIPTOR | FLAG_UTF8);
    put16(header, METHOD_DEFLATE);
    put16(header, dos_time_);
    put16(header, dos_date_);
    put32(header, 0);  // checksum and sizes: in the descriptor
    put32(header, 0);
    put32(header, 0);
    put16(header, name.size());
    put16(header, 0);
    header += name;
    emit(header);
}

void StreamWriter::end_entry(Deflater& deflater) {
    // Must come first: closing still emits packed data, which belongs before the descriptor, and
    // it completes the packed size.
    deflater.close();
    Entry& entry = entries_.back();
    entry.crc = deflater.crc();
    entry.size = deflater.size();
    entry.packed = deflater.packed();
    // The unpacked size needs its own check, since emit() sees only packed bytes: well-compressing
    // data can pass 4 GiB while the archive is still small.
    require_small(entry.size);
    std::string descriptor;
    put32(descriptor, 0x08074b50);
    put32(descriptor, entry.crc);
    put32(descriptor, entry.packed);
    put32(descriptor, entry.size);
    emit(descriptor);
}

void StreamWriter::add(const std::string& name, std::string_view bytes) {
    begin_entry(name);
    Deflater deflater(*this);
    // Empty `bytes` skip the loop; closing the deflater alone then yields a valid empty member.
    for (std::size_t at = 0; at < bytes.size(); at += PIECE) deflater.feed(bytes.substr(at, PIECE));
    end_entry(deflater);
}

bool StreamWriter::add_file(const std::string& name, const std::filesystem::path& file) {
    // Opened before begin_entry(), so a failure here leaves neither a header nor an entry behind.
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    begin_entry(name);
    Deflater deflater(*this);
    std::array<char, PIECE> buffer{};
    while (in) {
        in.read(buffer.data(), buffer.size());
        // The last read usually comes up short and sets the fail state, yet its bytes count: they
        // are fed before the loop condition is tested again.
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got > 0) deflater.feed({buffer.data(), got});
    }
    // A file that fails while being read would leave a member that lies about its content.
    if (in.bad()) throw std::runtime_error("Datei für das ZIP-Archiv nicht lesbar: " + file.string());
    end_entry(deflater);
    return true;
}

// A repeated call does nothing, so the directory is not written twice.
void StreamWriter::finish() {
    if (finished_) return;
    const std::uint64_t directory_start = offset_;
    std::string directory;
    for (const Entry& entry : entries_) {
        put32(directory, 0x02014b50);
        put16(directory, (3u << 8) | VERSION);  // made on Unix
        put16(directory, VERSION);
        put16(directory, FLAG_DESCRIPTOR | FLAG_UTF8);
        put16(directory, METHOD_DEFLATE);
        put16(directory, dos_time_);
        put16(directory, dos_date_);
        put32(directory, entry.crc);
        put32(directory, entry.packed);
        put32(directory, entry.size);
        put16(directory, entry.name.size());
        put16(directory, 0);  // extra
        put16(directory, 0);  // comment
        put16(directory, 0);  // disk
        put16(directory, 0);  // internal attributes
        // The upper half holds the Unix mode: a regular file, readable by all and writable by its
        // owner.
        put32(directory, 0100644u << 16);
        put32(directory, entry.offset);
        directory += entry.name;
        // Passing the directory on in portions keeps memory low with many members; the emit()
        // after the loop sends the remainder.
        if (directory.size() >= PIECE) {
            emit(directory);
            directory.clear();
        }
    }
    emit(directory);
    std::string end;
    put32(end, 0x06054b50);
    put16(end, 0);
    put16(end, 0);
    put16(end, entries_.size());
    put16(end, entries_.size());
    // Correct only because the whole directory has been emitted by now: with a start at 1000 and
    // `offset_` at 1150, its size is 150.
    put32(end, offset_ - directory_start);
    put32(end, directory_start);
    put16(end, 0);
    emit(end);
    finished_ = true;
}

}  // namespace zentavo::util::zip
