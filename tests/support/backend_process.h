#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"

namespace zentavo::test {

// The real backend executable, started with a clean environment of our choosing. Its standard
// output and error go to files in `work_dir`; it is killed at the end of the scope.
class BackendProcess {
public:
    // `env` is added to a minimal environment (PATH, HOME=work_dir); the data directory defaults
    // to work_dir/data and the port file to work_dir/port.
    // `args` follow the program name on its command line.
    BackendProcess(const std::filesystem::path& work_dir, std::map<std::string, std::string> env = {}, std::vector<std::string> args = {});
    ~BackendProcess();
    BackendProcess(const BackendProcess&) = delete;
    BackendProcess& operator=(const BackendProcess&) = delete;

    // Waits until the health probe answers; false when the process ended or the time ran out.
    bool wait_until_serving(std::chrono::milliseconds limit = std::chrono::seconds(15));
    // Exit status once ended; nullopt when still running after `limit`.
    std::optional<int> wait_for_exit(std::chrono::milliseconds limit = std::chrono::seconds(15));
    void kill();

    pid_t pid() const { return pid_; }
    int port() const { return port_; }
    std::string stdout_text() const;
    std::string stderr_text() const;
    std::filesystem::path data_dir() const { return data_dir_; }
    // The ledger the process works on (zentavo.db in its data directory).
    db::Database database() const { return db::Database(data_dir_ / "zentavo.db"); }
    std::filesystem::path port_file() const { return port_file_; }

private:
    std::filesystem::path work_dir_;
    std::filesystem::path data_dir_;
    std::filesystem::path port_file_;
    pid_t pid_ = -1;
    int port_ = 0;
    std::optional<int> exit_status_;
};

// A free loopback port to hand to ZENTAVO_PORT; different on every call within this process.
int pick_test_port();

// GET on the loopback address: status and body (status 0 when nothing answers).
struct HttpAnswer {
    int status = 0;
    std::string body;
    std::string content_type;
};
HttpAnswer http_get(int port, const std::string& path);

// Spawns the backend, returning its pid (a helper for tests that need their own process tree).
pid_t spawn_backend(const std::map<std::string, std::string>& env, const std::filesystem::path& out, const std::filesystem::path& err,
                    const std::vector<std::string>& args = {});

}  // namespace zentavo::test
