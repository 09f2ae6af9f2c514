#pragma once

#include <spdlog/details/file_helper.h>
#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <filesystem>
#include <mutex>

namespace zentavo::base {

// File output that rolls over at local midnight: the first entry after a boundary renames the
// file to "<name>.<date of the day before the boundary>" and starts a new one; rolled files
// beyond `keep` (newest by date) are deleted at each rollover.
class MidnightFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    MidnightFileSink(std::filesystem::path file, std::size_t keep);

    const std::filesystem::path& file() const { return file_; }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;

private:
    void roll_over(std::chrono::system_clock::time_point now);
    void prune_rolled_files();

    std::filesystem::path file_;
    std::size_t keep_;
    spdlog::details::file_helper helper_;
    std::chrono::system_clock::time_point rollover_at_;
};

}  // namespace zentavo::base
