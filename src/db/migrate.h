#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "db/db.h"

// The migration runner: applies the numbered SQL files of the migrations folder that the
// database has not seen yet and records each in schema_migrations. Progress goes to stdout.
namespace zentavo::db::migrate {

struct Migration {
    std::string version;      // digits as written in the file name, leading zeros kept
    std::string description;  // file name without ".sql" and "{version}_"
    std::filesystem::path path;
};

// Creates schema_migrations when missing and commits.
void get_migration_table(Connection& connection);
std::set<std::string> get_applied_migrations(Connection& connection);
// Every migration file directly in `migrations_dir`, by numeric version, then file name.
std::vector<Migration> get_pending_migrations(const std::filesystem::path& migrations_dir);
void apply_migration(Connection& connection, const Migration& migration);

// Runs all pending migrations of `migrations_dir` (default: the shipped folder) on
// `database`. The first failure is thrown after the connection is closed.
void run_pending(const Database& database, const std::filesystem::path& migrations_dir = {});

}  // namespace zentavo::db::migrate
