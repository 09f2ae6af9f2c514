/*
 * Builds the program's spdlog loggers and supplies level names, log paths and the day boundaries
 * for rolled files. setup_logging creates the application logger and swaps it into a global that
 * app_logger hands out; until then the global has a null sink, so early messages are dropped.
 * make_desktop_logger is independent of this and leaves its logger to the caller.
 */
#include "util/dates.h"
#include "base/logging.h"

#include <cxxabi.h>
#include <fmt/format.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <ctime>
#include <typeinfo>

#include "base/midnight_file_sink.h"
#include "base/paths.h"
#include "util/env.h"

namespace zentavo::base {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

namespace {

constexpr std::size_t ROLLED_LOGS_KEPT = 30;
constexpr const char* APP_LOG_FILE = "orvanta.log";

// Fills the `*` flag of the patterns below with level_display_name, so a warning reads "WARNING"
// where spdlog itself would print "warning".
class LevelNameFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        const std::string_view name = level_display_name(msg.level);
        dest.append(name.data(), name.data() + name.size());
    }
    // A logger with several sinks clones its formatter, and the custom flags are cloned along with
    // it.
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelNameFlag>(); }
};

std::unique_ptr<spdlog::formatter> formatter_for(const std::string& pattern) {
    auto formatter = std::make_unique<spdlog::pattern_formatter>();
    // The flag must be added before the pattern is set, because set_pattern compiles the text and
    // looks up custom flags then.
    formatter->add_flag<LevelNameFlag>('*').set_pattern(pattern);
    return formatter;
}

const std::string DESKTOP_PATTERN = "%Y-%m-%d %H:%M:%S,%e %* %v";
const std::string APP_PATTERN = "%Y-%m-%d %H:%M:%S [%*] %n: %v";

std::shared_ptr<spdlog::logger> g_app_logger = std::make_shared<spdlog::logger>("app", std::make_shared<spdlog::sinks::null_sink_mt>());
// Guards the pointer, not the logger: copying a shared_ptr while another thread replaces it would
// be a data race.
std::mutex g_app_logger_mutex;

std::string upper(std::string_view text) {
    std::string result(text);
    // The lambda takes an unsigned char, because toupper is undefined for negative values, which a
    // plain char may have.
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return result;
}

std::string demangled(const char* name) {
    int status = 0;
    // The demangler allocates with malloc, hence std::free as the deleter. If it fails, the raw
    // name is returned.
    std::unique_ptr<char, void (*)(void*)> readable(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 && readable ? std::string(readable.get()) : std::string(name);
}

fs::path app_log_dir() {
    if (auto configured = util::env_value("LOG_DIR")) return *configured;
    return logs_dir();
}

}  // namespace

std::string_view level_display_name(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace:
        case spdlog::level::debug: return "DEBUG";
        case spdlog::level::info: return "INFO";
        case spdlog::level::warn: return "WARNING";
        case spdlog::level::err: return "ERROR";
        case spdlog::level::critical: return "CRITICAL";
        default: return "NOTSET";
    }
}

// Ignores case, and falls back to info for a name it does not know: "debug" gives debug, "verbose"
// gives info.
spdlog::level::level_enum parse_log_level(std::string_view name) {
    const std::string key = upper(name);
    if (key == "DEBUG") return spdlog::level::debug;
    if (key == "WARNING") return spdlog::level::warn;
    if (key == "ERROR") return spdlog::level::err;
    if (key == "CRITICAL") return spdlog::level::critical;
    return spdlog::level::info;
}

std::shared_ptr<spdlog::logger> make_desktop_logger(const fs::path& logs_folder) {
    // The false means no truncation, so earlier runs stay in the file.
    auto file = std::make_shared<spdlog::sinks::basic_file_sink_mt>((logs_folder / "desktop.log").string(), false);
    auto console = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    auto logger = std::make_shared<spdlog::logger>("desktop", spdlog::sinks_init_list{file, console});
    logger->set_formatter(formatter_for(DESKTOP_PATTERN));
    logger->set_level(spdlog::level::info);
    // Trace is the lowest level, so each message is flushed at once and the last lines before a
    // crash are not left in a buffer.
    logger->flush_on(spdlog::level::trace);
    return logger;
}

fs::path get_log_file_path() { return app_log_dir() / APP_LOG_FILE; }

void setup_logging() {
    const std::string level_name = upper(util::env_value("LOG_LEVEL").value_or("INFO"));
    const auto level = parse_log_level(level_name);

    const fs::path folder = app_log_dir();
    fs::create_directories(folder);
    auto file = std::make_shared<MidnightFileSink>(folder / APP_LOG_FILE, ROLLED_LOGS_KEPT);
    file->set_level(level);
    std::vector<spdlog::sink_ptr> sinks{file};
    if (util::debug_enabled()) {
        auto console = std::make_shared<spdlog::sinks::stderr_sink_mt>();
        console->set_level(spdlog::level::debug);
        sinks.push_back(console);
    }
    auto logger = std::make_shared<spdlog::logger>("app", sinks.begin(), sinks.end());
    logger->set_formatter(formatter_for(APP_PATTERN));
    // Applies before the sinks' own levels: at INFO a debug message is dropped here and reaches
    // neither file nor console.
    logger->set_level(level);
    logger->flush_on(spdlog::level::trace);
    {
        std::lock_guard lock(g_app_logger_mutex);
        // Threads still using the previous logger keep it alive through their own shared_ptr.
        g_app_logger = logger;
    }
    logger->info("Logging initialisiert. Log-Datei: {}", (folder / APP_LOG_FILE).string());
    logger->info("Log-Level: {}", level_name);
}

std::shared_ptr<spdlog::logger> app_logger() {
    std::lock_guard lock(g_app_logger_mutex);
    return g_app_logger;
}

void log_with_trace(spdlog::logger& logger, std::string_view message, std::exception_ptr failure) {
    // Passed as an argument, so braces in the message are not read as placeholders.
    logger.error("{}", message);
    if (!failure) return;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        // e is a reference, so typeid yields the type actually thrown, such as std::runtime_error,
        // and not std::exception.
        logger.error("Traceback: {}: {}", demangled(typeid(e).name()), e.what());
    } catch (...) {
        logger.error("Traceback: unbekannte Ausnahme");
    }
}

Clock::time_point next_local_midnight(Clock::time_point t) {
    const std::time_t seconds = Clock::to_time_t(t);
    std::tm local{};
    localtime_r(&seconds, &local);
    local.tm_hour = 0;
    local.tm_min = 0;
    local.tm_sec = 0;
    // mktime normalises the overflow: 32 January becomes 1 February.
    local.tm_mday += 1;
    // -1 lets mktime work out whether summer time applies at that midnight. Days of 23 or 25 hours
    // come out right, which adding 24 hours would not achieve.
    local.tm_isdst = -1;
    return Clock::from_time_t(std::mktime(&local));
}

std::string rolled_log_name(const std::string& base_name, Clock::time_point boundary) {
    // One second before the boundary lies in the day that has just ended: midnight at the start of
    // 1 March gives the last day of February, whose lines the file holds.
    return base_name + "." + util::format_local(boundary - std::chrono::seconds(1), "%Y-%m-%d");
}

}  // namespace zentavo::base
