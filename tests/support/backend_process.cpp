/*
 * Starts the backend executable as a child process for tests, tracks its life and sends it HTTP
 * requests. The constructor completes the environment and spawns the child, which reports its port
 * through a file. wait_until_serving polls that file and then the health path, so port() stays 0
 * until a port has been read. kill and wait_for_exit share exit_status_: once it is set, the child
 * has been reaped and its pid must not be used again.
 */
#include "support/backend_process.h"

#include <httplib.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

#include "runtime/startup.h"
#include "support/temp_dir.h"

extern char** environ;

namespace zentavo::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

pid_t spawn_backend(const std::map<std::string, std::string>& env, const fs::path& out, const fs::path& err, const std::vector<std::string>& args) {
    std::vector<std::string> entries;
    for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
    // Pointers are taken only after entries is complete, because a growing vector moves its
    // strings and would leave earlier pointers dangling. The same holds for words and argv below.
    std::vector<char*> envp;
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string exe = ZENTAVO_BACKEND_EXE;
    std::vector<std::string> words{exe};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("posix_spawn failed");
    return pid;
}

BackendProcess::BackendProcess(const fs::path& work_dir, std::map<std::string, std::string> env, std::vector<std::string> args)
    : work_dir_(work_dir), data_dir_(work_dir / "data"), port_file_(work_dir / "port") {
    // try_emplace leaves existing keys alone, so values given by the caller win over these
    // defaults.
    env.try_emplace("PATH", "/usr/bin:/bin");
    env.try_emplace("HOME", work_dir.string());
    env.try_emplace("ZENTAVO_DATA_DIR", data_dir_.string());
    env.try_emplace("ZENTAVO_PORT_FILE", port_file_.string());
    env.try_emplace("ZENTAVO_PORT", std::to_string(pick_test_port()));
    // The child sees only the variables in env, so the time zone of the test run has to be handed
    // over explicitly.
    if (const char* tz = std::getenv("TZ")) env.try_emplace("TZ", tz);
    // Read back from env, since the caller may have overridden either path.
    data_dir_ = env["ZENTAVO_DATA_DIR"];
    port_file_ = env["ZENTAVO_PORT_FILE"];
    pid_ = spawn_backend(env, work_dir / "stdout.txt", work_dir / "stderr.txt", args);
}

BackendProcess::~BackendProcess() { kill(); }

void BackendProcess::kill() {
    if (pid_ > 0 && !exit_status_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // Marks a child ended by kill(), so a second call, such as the one from the destructor,
        // does nothing.
        exit_status_ = -1;
    }
}

std::optional<int> BackendProcess::wait_for_exit(std::chrono::milliseconds limit) {
    if (exit_status_) return exit_status_;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // A signal death follows the shell convention: SIGKILL (9) gives 137.
            exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return exit_status_;
        }
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

bool BackendProcess::wait_until_serving(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (wait_for_exit(0ms)) return false;
        std::error_code ec;
        if (fs::exists(port_file_, ec)) {
            const std::string text = read_text(port_file_);
            // The file can exist before its content is written, and std::stoi would throw on empty
            // text.
            if (!text.empty()) {
                port_ = std::stoi(text);
                if (http_get(port_, "/healthz").status == 200) return true;
            }
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

std::string BackendProcess::stdout_text() const { return read_text(work_dir_ / "stdout.txt"); }
std::string BackendProcess::stderr_text() const { return read_text(work_dir_ / "stderr.txt"); }

// The start depends on the pid, in steps of 16: pid 2601 gives 2601 % 1300 = 1 and so 10016, while
// the highest start is 10000 + 1299 * 16 = 30784. Ports that are taken are skipped.
int pick_test_port() {
    // Spread test processes over a range away from the default 5001, then step per call. The
    // range stays below the kernel's ephemeral ports (32768 and up): a client connection of any
    // test may take such a port between the probe and the backend's bind.
    static std::atomic<int> next{10000 + static_cast<int>(::getpid() % 1300) * 16};
    for (;;) {
        const int port = next.fetch_add(1);
        if (port > 32000) next = 10000;
        if (runtime::port_is_free(port)) return port;
    }
}

HttpAnswer http_get(int port, const std::string& path) {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(1s);
    client.set_read_timeout(5s);
    auto result = client.Get(path);
    // A failed connection or timeout yields status 0, which lets wait_until_serving treat it as
    // not ready yet and try again.
    if (!result) return {};
    return HttpAnswer{result->status, result->body, result->get_header_value("Content-Type")};
}

}  // namespace zentavo::test
