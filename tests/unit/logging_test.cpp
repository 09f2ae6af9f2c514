/*
 * Tests the logging set-up and a file sink that starts a new file at local midnight. Messages get
 * a time chosen by the test, so a day change happens without waiting, and the files in a temporary
 * directory are then read back. The last test configures the application log through environment
 * variables and compares its lines word for word.
 */
#include <gtest/gtest.h>

#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>

#include <ctime>
#include <regex>

#include "base/logging.h"
#include "base/midnight_file_sink.h"
#include "support/temp_dir.h"

namespace zentavo::base {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;
using test::read_text;
using test::ScopedEnv;
using test::TempDir;

Clock::time_point local_time(int year, int month, int day, int hour, int minute = 0) {
    std::tm parts{};
    // std::tm counts years from 1900 and months from 0, so March 2025 is 125 and 2. The -1 in
    // tm_isdst lets mktime work out whether daylight saving time applies.
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_isdst = -1;
    return Clock::from_time_t(std::mktime(&parts));
}

void log_at(MidnightFileSink& sink, Clock::time_point when, const std::string& text) {
    spdlog::details::log_msg msg("app", spdlog::level::info, text);
    // Replaces the time of the message, since the sink is to judge the day by it. The flush lets
    // the test read the file straight away.
    msg.time = when;
    sink.log(msg);
    sink.flush();
}

TEST(LogLevels, ParsesKnownNamesAndDefaultsToInfo) {
    EXPECT_EQ(parse_log_level("debug"), spdlog::level::debug);
    EXPECT_EQ(parse_log_level("WARNING"), spdlog::level::warn);
    EXPECT_EQ(parse_log_level("Error"), spdlog::level::err);
    EXPECT_EQ(parse_log_level("CRITICAL"), spdlog::level::critical);
    EXPECT_EQ(parse_log_level("verbose"), spdlog::level::info);
    EXPECT_EQ(level_display_name(spdlog::level::warn), "WARNING");
}

TEST(MidnightRollover, RenamesToThePreviousDayAndKeepsThirty) {
    TempDir dir;
    const fs::path file = dir / "orvanta.log";
    for (int day = 1; day <= 31; ++day) test::write_text(dir / fmt::format("orvanta.log.2020-01-{:02d}", day), "alt");

    MidnightFileSink sink(file, 30);
    sink.set_formatter(std::make_unique<spdlog::pattern_formatter>("%v"));
    const auto now = Clock::now();
    log_at(sink, now, "heute");
    // Five minutes past the next midnight, so the second message has to trigger the rollover.
    const auto tomorrow = next_local_midnight(now) + std::chrono::minutes(5);
    log_at(sink, tomorrow, "morgen");

    const fs::path rolled = dir / rolled_log_name("orvanta.log", next_local_midnight(now));
    EXPECT_EQ(read_text(rolled), "heute\n");
    EXPECT_EQ(read_text(file), "morgen\n");
    // Builds the expected name separately from the date of `now`. As `now` was taken once, a real
    // midnight during the test changes nothing.
    const std::time_t today = Clock::to_time_t(now);
    std::tm parts{};
    localtime_r(&today, &parts);
    char expected[32];
    std::strftime(expected, sizeof expected, "orvanta.log.%Y-%m-%d", &parts);
    EXPECT_EQ(rolled.filename().string(), expected);

    int rolled_count = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        // The dot at the end of the prefix leaves the active file out of the count.
        if (entry.path().filename().string().rfind("orvanta.log.", 0) == 0) ++rolled_count;
    }
    // 31 old files and the one just rolled make 32; keeping 30 removes the two oldest, 1 and 2
    // January.
    EXPECT_EQ(rolled_count, 30);
    EXPECT_FALSE(fs::exists(dir / "orvanta.log.2020-01-01"));
    EXPECT_FALSE(fs::exists(dir / "orvanta.log.2020-01-02"));
    EXPECT_TRUE(fs::exists(dir / "orvanta.log.2020-01-03"));
}

TEST(MidnightRollover, RolledNameIsTheDayBeforeTheBoundary) {
    EXPECT_EQ(rolled_log_name("orvanta.log", local_time(2025, 3, 1, 0)), "orvanta.log.2025-02-28");
    EXPECT_EQ(next_local_midnight(local_time(2024, 12, 31, 23, 59)), local_time(2025, 1, 1, 0));
}

TEST(ApplicationLog, WritesItsLineFormatAndTheLevelAsConfigured) {
    TempDir dir;
    ScopedEnv log_dir{"LOG_DIR", (dir / "logs").string()};
    // Both variables must be set before setup_logging. "verbose" is no known level, so info
    // applies and the debug line is missing, yet the log shows the name as configured.
    ScopedEnv level{"LOG_LEVEL", "verbose"};
    setup_logging();
    app_logger()->debug("unsichtbar");
    app_logger()->warn("Achtung {}", 1);
    EXPECT_EQ(get_log_file_path(), dir / "logs" / "orvanta.log");
    const std::string text = read_text(get_log_file_path());
    const std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[(INFO|WARNING)\] app: .*)");
    std::istringstream lines(text);
    std::vector<std::string> all;
    for (std::string l; std::getline(lines, l);) {
        EXPECT_TRUE(std::regex_match(l, line)) << l;
        // Drops the 19 characters of the time stamp and the blank after them.
        all.push_back(l.substr(20));
    }
    EXPECT_EQ(all, (std::vector<std::string>{"[INFO] app: Logging initialisiert. Log-Datei: " + (dir / "logs" / "orvanta.log").string(),
                                             "[INFO] app: Log-Level: VERBOSE", "[WARNING] app: Achtung 1"}));
}

}  // namespace
}  // namespace zentavo::base
