/*
 * Writes log entries to one file and moves that file aside under a dated name when the first entry
 * at or after local midnight arrives. The base class takes its mutex before calling sink_it_ or
 * flush_, so rolling and pruning run under that lock. No timer is involved: a day without entries
 * gets no rolled file of its own.
 */
#include "base/midnight_file_sink.h"

#include <sys/stat.h>

#include <algorithm>
#include <regex>
#include <vector>

#include "base/logging.h"

namespace zentavo::base {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

MidnightFileSink::MidnightFileSink(fs::path file, std::size_t keep) : file_(std::move(file)), keep_(keep) {
    // Like a fresh process that finds yesterday's file: its entries belong to the day it was
    // last written, so the boundary is counted from its modification time.
    Clock::time_point reference = Clock::now();
    struct stat info {};
    if (::stat(file_.c_str(), &info) == 0) reference = Clock::from_time_t(info.st_mtime);
    rollover_at_ = next_local_midnight(reference);
    helper_.open(file_.string(), false);
}

void MidnightFileSink::sink_it_(const spdlog::details::log_msg& msg) {
    // The boundary is checked before the write, so an entry stamped exactly midnight goes into the
    // new file.
    if (msg.time >= rollover_at_) roll_over(msg.time);
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    helper_.write(formatted);
}

void MidnightFileSink::flush_() { helper_.flush(); }

void MidnightFileSink::roll_over(Clock::time_point now) {
    helper_.close();
    const fs::path rolled = file_.parent_path() / rolled_log_name(file_.filename().string(), rollover_at_);
    std::error_code ec;
    fs::remove(rolled, ec);
    // Errors land in ec and are dropped: if the rename fails, the reopen below appends to the old
    // file and logging goes on.
    fs::rename(file_, rolled, ec);
    prune_rolled_files();
    rollover_at_ = next_local_midnight(now);
    helper_.open(file_.string(), false);
}

void MidnightFileSink::prune_rolled_files() {
    const std::regex rolled_pattern(std::regex_replace(file_.filename().string(), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                                    R"(\.\d{4}-\d{2}-\d{2})");
    std::vector<fs::path> rolled;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(file_.parent_path(), ec)) {
        if (std::regex_match(entry.path().filename().string(), rolled_pattern)) rolled.push_back(entry.path());
    }
    if (rolled.size() <= keep_) return;
    std::sort(rolled.begin(), rolled.end());  // the date suffix sorts chronologically
    // With keep_ 30 and 32 rolled files, the loop removes indexes 0 and 1, the oldest.
    for (std::size_t i = 0; i + keep_ < rolled.size(); ++i) fs::remove(rolled[i], ec);
}

}  // namespace zentavo::base
