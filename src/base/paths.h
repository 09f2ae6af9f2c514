#pragma once

#include <filesystem>
#include <string_view>

// Where the writable data and the shipped resources live. Every directory accessor creates the
// folder it names (with missing parents) on each call, so callers never create them themselves.
namespace zentavo::base {

std::filesystem::path data_dir();
// Where data_dir() lies, without creating it: for a program that only looks (the desktop window
// reads the start-up log of the backend it starts).
std::filesystem::path data_dir_location();
std::filesystem::path db_path();      // not created: SQLite creates the file on first connection
std::filesystem::path config_path();  // not created: see ensure_default_config
std::filesystem::path backups_dir();
std::filesystem::path logs_dir();
std::filesystem::path belege_dir();
std::filesystem::path icons_dir();
std::filesystem::path import_dir();

// The folders of one installation's data, fixed at start-up and passed to whoever needs them.
// Accessors of folders create them (with missing parents) on each call.
struct DataPaths {
    std::filesystem::path root;      // the data directory
    std::filesystem::path database;  // the ledger file the application uses
    std::filesystem::path receipts;  // receipt files (created by receipts_dir)

    std::filesystem::path config_file() const { return root / "config.json"; }
    std::filesystem::path layouts_file() const { return root / "import_layouts.json"; }  // own import layouts
    std::filesystem::path import_dir() const;     // bank files waiting for their import
    std::filesystem::path paperless_dir() const;  // receipt images waiting for Paperless-ngx
    std::filesystem::path receipts_dir() const;
    std::filesystem::path icons_dir() const;
};

// Everything below one data directory: zentavo.db, belege/, import/, ...
DataPaths data_paths_under(const std::filesystem::path& root);

// The paths the environment asks for: ZENTAVO_DATA_DIR (else the platform's default), the
// database ZENTAVO_DB (else zentavo.db there) and receipts BELEG_BASE_DIR (else belege/ there).
DataPaths configured_data_paths();

// Read-only resources shipped with the program (templates, static, migrations).
std::filesystem::path resource_dir();
std::filesystem::path resource_path(std::string_view relative);

}  // namespace zentavo::base
