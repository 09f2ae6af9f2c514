#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/dates.h"

// Receipt files of bookings: <receipts>/<year>/<month>/<uuid>_<booking id>_<name>, referenced
// from the booking by the relative path with forward slashes.
namespace zentavo::services {

inline constexpr std::uintmax_t MAX_BELEG_BYTES = 12582912;  // 12 MiB

// An uploaded receipt: its name as sent, its size, and how to put its bytes at a path.
struct BelegUpload {
    std::string filename;
    std::uintmax_t size = 0;
    std::function<void(const std::filesystem::path&)> store;
};

// Either a stored reference with its full path, or the German reason why nothing was stored.
struct SavedBeleg {
    std::optional<std::string> reference;
    std::optional<std::filesystem::path> full_path;
    std::optional<std::string> error;
};

// Whether the name's last extension is one of the accepted receipt types (any letter case).
bool is_beleg_file_name(std::string_view filename);
std::string beleg_content_type(const std::filesystem::path& file);

SavedBeleg save_beleg(const std::filesystem::path& receipts_dir, const BelegUpload& upload, const util::Date& datum,
                      std::optional<std::int64_t> buchung_id = std::nullopt);

// The file of a stored receipt reference when it exists inside `receipts_dir`.
std::optional<std::filesystem::path> get_beleg_path(const std::filesystem::path& receipts_dir, std::string_view beleg_pfad);

// Where a receipt reference leads, with symbolic links followed, when that is a place for a
// receipt file inside `receipts_dir` (existing or not); none for a reference that leads outside,
// to the folder itself or to a folder in it. Two references that name the same file give the
// same path.
std::optional<std::filesystem::path> resolve_beleg_reference(const std::filesystem::path& receipts_dir, std::string_view beleg_pfad);

// Removes a receipt file inside `receipts_dir`; true when it is gone afterwards (or never
// existed), false when it lies outside or cannot be removed. Never throws.
bool delete_beleg(const std::filesystem::path& receipts_dir, std::string_view beleg_pfad);

// The name a person gave the receipt: the stored file name without its "<uuid>_<id>_" prefix.
std::string beleg_display_name(std::string_view beleg_pfad);

// Whether `path` lies inside `base`, compared by whole path components after resolving
// "..", "." and symbolic links.
bool is_inside(const std::filesystem::path& base, const std::filesystem::path& path);

}  // namespace zentavo::services
