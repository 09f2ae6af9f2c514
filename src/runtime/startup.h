#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <spdlog/logger.h>

// The steps of the backend's start-up, each usable on its own.
namespace zentavo::runtime {

inline constexpr const char* HOST = "127.0.0.1";
inline constexpr int PORT = 5001;
inline constexpr int PORT_SEARCH_LIMIT = 200;
inline constexpr std::size_t BACKUP_RETENTION = 5;

// Start port from ZENTAVO_PORT; absent, empty or not a usable port number gives PORT (the
// latter with a warning).
int start_port(spdlog::logger& log);

// True when a fresh socket (without address reuse) binds HOST:port.
bool port_is_free(int port);

// First free port of start .. start + 199, else one the operating system assigns.
int choose_port(int start);

// Empty when SQLite offers the JSON functions, else SQLite's error text.
std::optional<std::string> json1_failure();

// Highest applied migration of a database file as decimal text, "unknown" when unreadable.
std::string backup_version(const std::filesystem::path& database);

// Online backup of zentavo.db into backups/ and pruning to BACKUP_RETENTION files. Logs its
// outcome; a failed backup removes nothing. Returns the backup file when one was made.
std::optional<std::filesystem::path> backup_database(spdlog::logger& log);

void prune_backups(const std::filesystem::path& folder, std::size_t keep);

// Ends the process with status 0 within about a second once the parent process is gone;
// runs only when ZENTAVO_PARENT_WATCH is exactly "1".
void start_parent_watchdog(std::shared_ptr<spdlog::logger> log);

void write_port_file(const std::filesystem::path& file, int port);

// The whole start-up sequence; returns the process exit status.
int run_backend();

}  // namespace zentavo::runtime
