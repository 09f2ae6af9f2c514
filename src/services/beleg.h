#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

// Receipt files of bookings.
namespace zentavo::services {

// BELEG_BASE_DIR when set, else belege/ in the data directory (created when missing).
std::filesystem::path beleg_base_dir();

// The file of a stored receipt reference when it exists inside the receipts directory.
std::optional<std::filesystem::path> get_beleg_path(std::string_view beleg_pfad);

// Whether `path` lies inside `base`, compared by whole path components after resolving
// "..", "." and symbolic links.
bool is_inside(const std::filesystem::path& base, const std::filesystem::path& path);

}  // namespace zentavo::services
