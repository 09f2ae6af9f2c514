#pragma once

#include <spdlog/logger.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace zentavo::base {

// Start-up log "desktop": logs/desktop.log (appending, never rotated) and standard error, INFO,
// lines "2025-03-01 14:15:02,123 INFO message".
std::shared_ptr<spdlog::logger> make_desktop_logger(const std::filesystem::path& logs_folder);

// The application log "app": orvanta.log in LOG_DIR (or logs/ of the data directory), rolled at
// local midnight with 30 rolled files kept, level from LOG_LEVEL, plus standard error when the
// debug switch is on. Lines "2025-03-01 14:15:02 [INFO] app: message". Safe to call again: the
// previous outputs are replaced.
void setup_logging();

// The application logger; before setup_logging it writes nowhere.
std::shared_ptr<spdlog::logger> app_logger();

std::filesystem::path get_log_file_path();

// Level names as the log lines show them: DEBUG, INFO, WARNING, ERROR, CRITICAL.
std::string_view level_display_name(spdlog::level::level_enum level);

// Maps a LOG_LEVEL text (any case) to a level; unknown names give INFO.
spdlog::level::level_enum parse_log_level(std::string_view name);

// Logs `message` at ERROR followed by what is known of the failure (its type and text).
void log_with_trace(spdlog::logger& logger, std::string_view message, std::exception_ptr failure);

// Name of the rolled copy for the period that ended at `boundary`: "orvanta.log.2025-02-28".
std::string rolled_log_name(const std::string& base_name, std::chrono::system_clock::time_point boundary);

// The first local midnight strictly after `t`.
std::chrono::system_clock::time_point next_local_midnight(std::chrono::system_clock::time_point t);

}  // namespace zentavo::base
