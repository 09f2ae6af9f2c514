#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

// Named column assignments for the import wizard: the built-in layouts and the installation's
// own ones, kept as a JSON list in the layouts file of the data directory.
namespace zentavo::importing {

// A layout is a few dozen column names; the bounds keep one installation-wide file small.
inline constexpr std::size_t LAYOUT_SIZE_LIMIT = 32 * 1024;
inline constexpr std::size_t LAYOUT_COUNT_LIMIT = 200;

// Own layouts in the order stored; a missing or unreadable file gives an empty list.
nlohmann::ordered_json load_custom_layouts(const std::filesystem::path& layouts_file);

// Gives `layout` a new id ("custom_" + 8 hex digits), `builtin` false and `created` (local time),
// appends it and rewrites the file; returns the stored record. A layout above LAYOUT_SIZE_LIMIT, or
// one more than LAYOUT_COUNT_LIMIT, is refused (ValidationError) and nothing is written.
nlohmann::ordered_json save_custom_layout(const std::filesystem::path& layouts_file, nlohmann::ordered_json layout);

// True when a layout with that id existed and the file was rewritten without it.
bool delete_custom_layout(const std::filesystem::path& layouts_file, const std::string& layout_id);

// The built-in layouts, then the own ones.
nlohmann::ordered_json all_layouts(const std::filesystem::path& layouts_file);

// The layout with that id among all; nullopt when there is none.
std::optional<nlohmann::ordered_json> find_layout(const std::filesystem::path& layouts_file, const std::string& layout_id);

// A layout as an export file holds it: without `id`, `builtin` and `created`.
nlohmann::ordered_json exported_layout(nlohmann::ordered_json layout);
// "<name>.json" with every character other than a letter, digit, "_" or "-" as "_".
std::string layout_file_name(const nlohmann::ordered_json& layout);

}  // namespace zentavo::importing
