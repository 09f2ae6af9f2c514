#pragma once

#include <filesystem>
#include <string_view>

// Where the writable data and the shipped resources live. Every directory accessor creates the
// folder it names (with missing parents) on each call, so callers never create them themselves.
namespace zentavo::base {

std::filesystem::path data_dir();
std::filesystem::path db_path();      // not created: SQLite creates the file on first connection
std::filesystem::path config_path();  // not created: see ensure_default_config
std::filesystem::path backups_dir();
std::filesystem::path logs_dir();
std::filesystem::path belege_dir();
std::filesystem::path icons_dir();
std::filesystem::path import_dir();

// Read-only resources shipped with the program (templates, static, migrations).
std::filesystem::path resource_dir();
std::filesystem::path resource_path(std::string_view relative);

}  // namespace zentavo::base
