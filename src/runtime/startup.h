#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <spdlog/logger.h>

#include "runtime/backups.h"

// The steps of the backend's start-up, each usable on its own.
namespace zentavo::runtime {

inline constexpr const char* HOST = "127.0.0.1";
inline constexpr int PORT = 5001;
inline constexpr int PORT_SEARCH_LIMIT = 200;
inline constexpr const char* REBUILD_SUMS_OPTION = "--rebuild-sums";

// Start port from ZENTAVO_PORT; absent, empty or not a usable port number gives PORT (the
// latter with a warning).
int start_port(spdlog::logger& log);

// True when a fresh socket (without address reuse) binds HOST:port.
bool port_is_free(int port);

// First free port of start .. start + 199, else one the operating system assigns.
int choose_port(int start);

// Empty when SQLite offers the JSON functions, else SQLite's error text.
std::optional<std::string> json1_failure();

// Ends the process with status 0 within about a second once the parent process is gone;
// runs only when ZENTAVO_PARENT_WATCH is exactly "1".
void start_parent_watchdog(std::shared_ptr<spdlog::logger> log);

void write_port_file(const std::filesystem::path& file, int port);

// What the command line asks of a start.
struct StartOptions {
    bool restore_latest_backup = false;  // RESTORE_OPTION
    bool rebuild_sums = false;           // REBUILD_SUMS_OPTION
    bool show_help = false;              // --help
};

// The command line's options; an unknown argument gives nullopt and its German complaint.
struct ParsedArguments {
    std::optional<StartOptions> options;
    std::string complaint;
};
ParsedArguments parse_arguments(int argc, const char* const* argv);

// What --help prints.
std::string usage_text();

// The whole start-up sequence; returns the process exit status.
int run_backend(const StartOptions& options = {});

}  // namespace zentavo::runtime
