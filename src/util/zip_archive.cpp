/*
 * Reads ZIP archives through libzip and turns its failures into ArchiveError messages in German.
 * An Archive owns the open handle; an EntryStream borrows that handle to find and open one member,
 * so the archive has to stay open while the stream is read. Limits are applied twice: the
 * constructor judges the sizes the archive states, then read() counts the bytes that really come
 * out. read_all() is a loop over read() and so keeps the same limit.
 */
#include "util/zip_archive.h"

#include <zip.h>

#include <fmt/format.h>

#include <algorithm>

namespace zentavo::util::zip {

// The archive is opened read-only, so there is nothing to write back: discarding just releases the
// handle.
void Archive::Closer::operator()(::zip* archive) const { zip_discard(archive); }
void EntryStream::Closer::operator()(::zip_file* file) const { zip_fclose(file); }

Archive::Archive(::zip* archive, std::string kind) : archive_(archive), kind_(std::move(kind)) {}
Archive::Archive(Archive&&) noexcept = default;
Archive& Archive::operator=(Archive&&) noexcept = default;
Archive::~Archive() = default;

Archive Archive::open(const std::filesystem::path& file, std::string kind) {
    int error = 0;
    ::zip* archive = zip_open(file.c_str(), ZIP_RDONLY, &error);
    if (archive == nullptr) {
        zip_error_t info;
        zip_error_init_with_code(&info, error);
        // Copied into a string before zip_error_fini, because the text belongs to `info`.
        const std::string reason = zip_error_strerror(&info);
        zip_error_fini(&info);
        throw ArchiveError(fmt::format("Datei ist keine gültige {}: {}", kind, reason));
    }
    // `kind` is moved only here, since the error path above still needs it for its message.
    return Archive(archive, std::move(kind));
}

std::vector<std::string> Archive::file_names() const {
    std::vector<std::string> names;
    const zip_int64_t count = zip_get_num_entries(archive_.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        // Index 0 with flags 0 addresses the members in stored order; one whose name libzip cannot
        // give is left out.
        const char* name = zip_get_name(archive_.get(), static_cast<zip_uint64_t>(i), 0);
        if (name == nullptr) continue;
        const std::string text(name);
        if (!text.empty() && text.back() != '/') names.push_back(text);
    }
    return names;
}

// The result is an index, so 0 is a hit (the first member) and a negative value means absent.
bool Archive::has(const std::string& name) const { return zip_name_locate(archive_.get(), name.c_str(), 0) >= 0; }

// A member that does not exist also gives 0, so 0 alone does not tell missing, empty and unstated
// apart.
std::uint64_t Archive::stated_size(const std::string& name) const {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat(archive_.get(), name.c_str(), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) return 0;
    return stat.size;
}

EntryStream::EntryStream(const Archive& archive, const std::string& name, EntryLimits limits)
    : name_(name), kind_(archive.kind()), limits_(limits) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat(archive.handle(), name.c_str(), 0, &stat) != 0) throw ArchiveError(fmt::format("{} unvollständig: {} fehlt", kind_, name));
    if (stat.valid & ZIP_STAT_SIZE) stated_size_ = stat.size;
    // Without a stated size both checks here are passed over, and the count in read() is what
    // enforces the limit.
    if ((stat.valid & ZIP_STAT_SIZE) && stat.size > limits.max_entry_bytes) {
        throw ArchiveError(fmt::format("{} abgelehnt: {} wäre entpackt zu groß ({} Bytes)", kind_, name, stat.size));
    }
    // Whole-number division: with the default limits, 20 MiB packed into 100 KiB gives 204 and is
    // refused, while anything below 201 passes. The max() keeps a stated packed size of 0 from
    // dividing by zero.
    if ((stat.valid & ZIP_STAT_SIZE) && (stat.valid & ZIP_STAT_COMP_SIZE) && stat.size > limits.ratio_check_from &&
        stat.size / std::max<zip_uint64_t>(stat.comp_size, 1) > limits.max_compression_ratio) {
        throw ArchiveError(fmt::format("{} abgelehnt: {} ist verdächtig stark komprimiert (Zip-Bombe?)", kind_, name));
    }
    file_.reset(zip_fopen(archive.handle(), name.c_str(), 0));
    if (!file_) throw ArchiveError(fmt::format("{} beschädigt: {} kann nicht gelesen werden", kind_, name));
}

// A total exactly at the limit still passes. The call that crosses it throws, so its bytes are
// never reported to the caller.
std::size_t EntryStream::read(char* buffer, std::size_t size) {
    const zip_int64_t got = zip_fread(file_.get(), buffer, size);
    if (got < 0) throw ArchiveError(fmt::format("{} beschädigt: {} kann nicht entpackt werden", kind_, name_));
    total_ += static_cast<std::uint64_t>(got);
    // The stored size may lie: the bytes really unpacked count.
    if (total_ > limits_.max_entry_bytes) throw ArchiveError(fmt::format("{} abgelehnt: {} ist entpackt zu groß", kind_, name_));
    return static_cast<std::size_t>(got);
}

// Starts where earlier read() calls stopped. The whole remainder is held in memory, bounded by
// max_entry_bytes alone.
std::string EntryStream::read_all() {
    std::string content;
    char chunk[65536];
    for (std::size_t got; (got = read(chunk, sizeof chunk)) > 0;) content.append(chunk, got);
    return content;
}

}  // namespace zentavo::util::zip
