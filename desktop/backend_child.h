#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// The backend as a child process of the desktop window: started with a port file in a fresh
// private folder and the parent watchdog on, watched until its health probe answers, and stopped
// again. Free of GTK, so that it can be tested without a display.
namespace zentavo::desktop {

// The port the backend wrote into its port file, when the text is a port number and nothing else.
std::optional<int> parse_port_file(std::string_view text);

// True only for the backend's own health answer: status 200, JSON, exactly
// {"app":"zentavo","status":"ok"}. Another program on the port never passes.
bool is_health_answer(int status, std::string_view content_type, std::string_view body);

// The last `max_lines` lines of a text (a trailing line end does not count as an empty line).
std::string last_lines(std::string_view text, std::size_t max_lines);

// The last lines of a log file, reading at most its final 64 KiB; empty when it cannot be read.
std::string log_tail(const std::filesystem::path& file, std::size_t max_lines);

// True when `uri` addresses the backend itself (http://127.0.0.1:port/...), the only site the
// window shows.
bool is_backend_uri(std::string_view uri, int port);

// German description of how the backend ended (`wait_status` as waitpid gives it).
std::string exit_reason(int wait_status);

struct BackendEvent {
    enum class Kind { Ready, Failed };
    Kind kind = Kind::Failed;
    int port = 0;         // Ready: where the backend answers
    std::string url;      // Ready: the backend's start page
    std::string reason;   // Failed: what happened, in German
    std::string details;  // Failed: the last lines of the start-up log (or the backend's error output)
};

struct BackendOptions {
    std::filesystem::path executable;
    std::filesystem::path start_log;  // the backend's desktop.log, shown when it fails
    std::chrono::milliseconds start_limit{std::chrono::seconds(30)};
    std::chrono::milliseconds stop_grace{std::chrono::seconds(1)};
    std::vector<std::string> arguments;  // after the program name, e.g. runtime::RESTORE_OPTION
};

// True when the backend refused a damaged ledger and named a backup to restore: its last line
// carries the restore option then, and only then.
bool offers_restore(const BackendEvent& event);

// One run of the backend. start() spawns it and watches it on a thread of its own; the listener
// hears once that it is ready or failed, and again should a ready backend end. stop() (also run
// by the destructor) ends it: SIGTERM, SIGKILL after the grace period, then the port file's
// folder is removed. No event is delivered after stop() returns.
class BackendChild {
public:
    using Listener = std::function<void(const BackendEvent&)>;  // called on the watching thread

    BackendChild(BackendOptions options, Listener listener);
    ~BackendChild();
    BackendChild(const BackendChild&) = delete;
    BackendChild& operator=(const BackendChild&) = delete;

    void start();
    void stop();

    pid_t pid() const { return pid_; }

private:
    void watch();
    std::optional<BackendEvent> wait_until_ready();
    BackendEvent failure(std::string reason);
    bool reap(bool block);
    void end_process();
    void remove_port_folder();
    void read_error_output();
    std::string error_output_tail() const;

    BackendOptions options_;
    Listener listener_;
    std::filesystem::path port_folder_;
    pid_t pid_ = -1;
    std::optional<int> wait_status_;
    int error_pipe_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> child_ended_{false};
    std::thread watcher_;
    std::thread error_reader_;
    mutable std::mutex error_mutex_;
    std::string error_output_;  // the end of what the backend wrote to its standard error
};

}  // namespace zentavo::desktop
