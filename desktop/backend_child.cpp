/*
 * Runs the backend as a child process and reports to a listener when it is ready, failed or ended.
 * A watcher thread spawns it, waits for the port file, probes the health page on that port and
 * then polls for the process's end, while a second thread drains its standard error into a buffer
 * guarded by a mutex. The process state is polled and cached in one place, and stop() joins the
 * watcher before it touches that state itself. Failures pass through one function that ends the
 * process and gathers the last log lines. The free functions judge texts and status values and
 * need no running child.
 */
#include "backend_child.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <vector>

#include <fmt/format.h>

#include "runtime/startup.h"
#include "util/env.h"
#include "util/text.h"

extern char** environ;

namespace zentavo::desktop {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Bounds what is read of a log, however large it has grown.
constexpr std::size_t LOG_TAIL_BYTES = 64 * 1024;
// The share of the error output that is shown from; the buffer itself may grow to twice this
// before it is cut.
constexpr std::size_t ERROR_OUTPUT_BYTES = 16 * 1024;
constexpr std::size_t SHOWN_LINES = 20;
// Also the pause after which the watcher looks at stopping_ again, so it adds to the time stop()
// may take.
constexpr auto POLL_INTERVAL = 100ms;

// Drops a first line that a cut through the text left incomplete.
std::string_view from_first_whole_line(std::string_view text) {
    // Without any line end the whole text is one incomplete line, and nothing is left of it.
    const auto newline = text.find('\n');
    return newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
}

// A missing log counts as 0 bytes, so one that the backend creates during its start counts as
// grown.
std::uintmax_t file_size_or_zero(const fs::path& file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    return ec ? 0 : size;
}

// The environment of the window, with the two settings of this run in place of any inherited.
std::vector<std::string> child_environment(const fs::path& port_file) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        // Inherited entries must go, since with two entries of one name the reader might find the
        // old one. The '=' in the comparison spares variables whose names merely begin the same.
        if (text.starts_with("ZENTAVO_PARENT_WATCH=") || text.starts_with("ZENTAVO_PORT_FILE=")) continue;
        entries.emplace_back(text);
    }
    entries.push_back("ZENTAVO_PARENT_WATCH=1");
    entries.push_back("ZENTAVO_PORT_FILE=" + port_file.string());
    return entries;
}

fs::path temp_root() {
    if (auto tmp = util::env_value("TMPDIR")) return *tmp;
    return "/tmp";
}

}  // namespace

// The limit of five characters keeps the sum at 99999 or less, so it cannot overflow; the range
// check then refuses e.g. "70000" and "0". A line end or space is refused as well.
std::optional<int> parse_port_file(std::string_view text) {
    if (text.empty() || text.size() > 5) return std::nullopt;
    int port = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535) return std::nullopt;
    return port;
}

// Parameters after ';' are cut off, so "application/json; charset=utf-8" passes. Parsing does not
// throw: broken JSON gives a value that is no object, and that test must come first because
// value() throws on anything else.
bool is_health_answer(int status, std::string_view content_type, std::string_view body) {
    if (status != 200) return false;
    const std::string media_type = util::to_lower(util::trim(content_type.substr(0, content_type.find(';'))));
    if (media_type != "application/json") return false;
    const auto answer = nlohmann::json::parse(body, nullptr, false);
    return answer.is_object() && answer.size() == 2 && answer.value("app", nlohmann::json()) == "zentavo" &&
           answer.value("status", nlohmann::json()) == "ok";
}

// Walks back from the end, one line end at a time. For "a\nb\nc\n" and two lines, the last line
// end is dropped, those at 3 and 1 are counted, and the text from 2 on, "b\nc", is returned.
std::string last_lines(std::string_view text, std::size_t max_lines) {
    if (text.ends_with('\n')) text.remove_suffix(1);
    // The count below starts at 1 and would never equal 0, so the whole text would come back.
    if (max_lines == 0) return {};
    std::size_t start = text.size();
    std::size_t line_ends = 0;
    while (start > 0) {
        const auto newline = text.rfind('\n', start - 1);
        if (newline == std::string_view::npos) {
            start = 0;
        } else if (++line_ends == max_lines) {
            start = newline + 1;
        } else {
            // start now stands on the line end just counted; the next search begins one before it
            // and so finds an earlier one.
            start = newline;
            continue;
        }
        break;
    }
    return std::string(text.substr(start));
}

std::string log_tail(const fs::path& file, std::size_t max_lines) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size <= 0) return {};
    // A log of 100,000 bytes is read from 34,464 on; one of up to 64 KiB is read from its
    // beginning.
    const std::streamoff start = std::max<std::streamoff>(0, size - static_cast<std::streamoff>(LOG_TAIL_BYTES));
    in.seekg(start);
    std::string text(static_cast<std::size_t>(size - start), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // Keeps only what was really read, in case the file became shorter after its size was taken.
    text.resize(static_cast<std::size_t>(in.gcount()));
    // The first line is dropped only when reading began inside the file; otherwise it is whole.
    return last_lines(start > 0 ? from_first_whole_line(text) : std::string_view(text), max_lines);
}

bool is_backend_uri(std::string_view uri, int port) {
    const std::string origin = fmt::format("http://{}:{}", runtime::HOST, port);
    if (!uri.starts_with(origin)) return false;
    // The same beginning is not enough: with port 3300, a URI on port 33001 also starts with the
    // origin, but its rest begins with '1' and is refused.
    const std::string_view rest = uri.substr(origin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::string exit_reason(int wait_status) {
    // The signal case comes first because WEXITSTATUS has a meaning only for a process that exited
    // by itself.
    if (WIFSIGNALED(wait_status)) {
        return fmt::format("Das Backend wurde durch Signal {} beendet.", WTERMSIG(wait_status));
    }
    switch (const int code = WEXITSTATUS(wait_status)) {
        case 1:
            return "Das Backend konnte nicht starten (Exit-Status 1).";
        case 2:
            return "Das Backend konnte seinen Server nicht starten, der Port ist belegt (Exit-Status 2).";
        default:
            return fmt::format("Das Backend wurde unerwartet beendet (Exit-Status {}).", code);
    }
}

bool offers_restore(const BackendEvent& event) {
    // The refusal is the backend's last line; an older one further up belongs to an earlier run.
    return event.kind == BackendEvent::Kind::Failed && last_lines(event.details, 1).find(runtime::RESTORE_OPTION) != std::string::npos;
}

BackendChild::BackendChild(BackendOptions options, Listener listener)
    : options_(std::move(options)), listener_(std::move(listener)) {}

// The threads must be joined before their members are destroyed; destroying a joinable std::thread
// ends the program.
BackendChild::~BackendChild() { stop(); }

// To be called once per object: assigning to a watcher_ that is still joinable would end the
// program.
void BackendChild::start() {
    watcher_ = std::thread([this] { watch(); });
}

// The order matters: the flag lets the watcher leave its loops, and after the join no other thread
// changes the process state. Ending the process lets the reader finish, and the folder goes last.
// A second call finds nothing left to do. The listener must not call this, since it runs on the
// watcher thread, which cannot join itself.
void BackendChild::stop() {
    stopping_ = true;
    if (watcher_.joinable()) watcher_.join();
    end_process();
    if (error_reader_.joinable()) error_reader_.join();
    remove_port_folder();
}

void BackendChild::watch() {
    std::optional<BackendEvent> outcome = wait_until_ready();
    if (!outcome) return;  // stopped while starting
    const bool ready = outcome->kind == BackendEvent::Kind::Ready;
    listener_(*outcome);
    if (!ready) return;
    while (!stopping_) {
        // Polling without blocking keeps the loop able to notice stopping_.
        if (reap(false)) {
            listener_(failure(exit_reason(*wait_status_)));
            return;
        }
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
}

// Returns nothing only when stop() interrupts the wait; otherwise the event is Ready or Failed.
std::optional<BackendEvent> BackendChild::wait_until_ready() {
    std::string folder_template = (temp_root() / "zentavo-XXXXXX").string();
    // mkdtemp replaces the X characters in the string itself, so folder_template holds the real
    // path afterwards.
    if (::mkdtemp(folder_template.data()) == nullptr) {
        return failure(fmt::format("Der temporäre Ordner für die Port-Datei konnte nicht angelegt werden ({}).", temp_root().string()));
    }
    port_folder_ = folder_template;
    const fs::path port_file = port_folder_ / "port";
    // Must be taken before the spawn, or lines the backend writes at once would count as old.
    const std::uintmax_t log_size_before = file_size_or_zero(options_.start_log);
    const auto describe = [&](std::string reason) {
        BackendEvent event = failure(std::move(reason));
        // The backend's own log speaks for this run only when it grew since the start.
        if (file_size_or_zero(options_.start_log) <= log_size_before) event.details = error_output_tail();
        return event;
    };

    int pipe_ends[2];
    // Both ends close on exec, so the backend keeps just the copy that dup2 puts on its standard
    // error.
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return describe("Das Backend konnte nicht gestartet werden (keine Pipe).");
    std::vector<std::string> environment = child_environment(port_file);
    // These pointers lead into the strings of environment, which must stay alive and unchanged
    // until posix_spawn returns. The same holds for words and argv.
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string exe = options_.executable.string();
    std::vector<std::string> words{exe};
    words.insert(words.end(), options_.arguments.begin(), options_.arguments.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDERR_FILENO);
    // The window ignores SIGPIPE and may block signals on its threads; the backend starts with
    // the ordinary dispositions, so that SIGTERM ends it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigset_t defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (const int signal_number : {SIGPIPE, SIGTERM, SIGINT, SIGHUP}) sigaddset(&defaults, signal_number);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Without these flags posix_spawn ignores the mask and the default signals set above.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const int rc = ::posix_spawn(&pid_, exe.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_ends[1]);
    // The window's own write end is closed by now; while it was open, the reader could never see
    // the end of the output.
    error_pipe_ = pipe_ends[0];
    if (rc != 0) {
        // The value of pid_ is unspecified after a failed spawn; -1 makes reap() and end_process()
        // leave it alone. No reader thread exists yet, so the pipe is closed here.
        pid_ = -1;
        ::close(error_pipe_);
        error_pipe_ = -1;
        return describe(fmt::format("Das Backend {} konnte nicht gestartet werden (fehlt es oder ist es nicht ausführbar?).", exe));
    }
    // From here on the reader thread owns the pipe's read end and closes it.
    error_reader_ = std::thread([this] { read_error_output(); });

    const auto deadline = std::chrono::steady_clock::now() + options_.start_limit;
    std::optional<int> port;
    while (!stopping_) {
        // Looking for an early exit first reports its real reason at once instead of waiting for
        // the time limit.
        if (reap(false)) return describe(exit_reason(*wait_status_));
        if (!port) {
            std::ifstream in(port_file, std::ios::binary);
            const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            if (!text.empty()) {  // written whole (renamed into place), so never half a number
                port = parse_port_file(text);
                if (!port) return describe("Die Port-Datei des Backends enthält keine gültige Portnummer.");
            }
        }
        // The port can be known before the server answers, so a missing answer just leads to
        // another round. A wrong answer ends the wait, as another program holds the port.
        if (port) {
            httplib::Client client(runtime::HOST, *port);
            client.set_connection_timeout(300ms);
            client.set_read_timeout(1s);
            if (auto answer = client.Get("/healthz")) {
                if (is_health_answer(answer->status, answer->get_header_value("Content-Type"), answer->body)) {
                    return BackendEvent{BackendEvent::Kind::Ready, *port, fmt::format("http://{}:{}/", runtime::HOST, *port), {}, {}};
                }
                return describe(fmt::format("Auf Port {} antwortet ein anderes Programm als das Zentavo-Backend.", *port));
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return describe(fmt::format("Das Backend hat nicht innerhalb von {} Sekunden geantwortet.",
                                        std::chrono::duration_cast<std::chrono::seconds>(options_.start_limit).count()));
        }
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
    return std::nullopt;
}

// The process must end and the reader be joined before the texts are read, so that its last words
// are included.
BackendEvent BackendChild::failure(std::string reason) {
    end_process();
    if (error_reader_.joinable()) error_reader_.join();
    remove_port_folder();
    std::string details = log_tail(options_.start_log, SHOWN_LINES);
    if (details.empty()) details = error_output_tail();
    return BackendEvent{BackendEvent::Kind::Failed, 0, {}, std::move(reason), std::move(details)};
}

// waitpid hands out a status just once, so it is kept for later calls. Without a child the
// function must return early, because waitpid(-1) would wait for any child of the window.
bool BackendChild::reap(bool block) {
    if (wait_status_) return true;
    if (pid_ <= 0) return false;
    int status = 0;
    const pid_t result = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    if (result < 0 && errno == ECHILD) status = 0;  // reaped elsewhere: gone all the same
    else if (result != pid_) return false;
    wait_status_ = status;
    // Tells the reader thread that it may stop once the pipe falls silent.
    child_ended_ = true;
    return true;
}

void BackendChild::end_process() {
    // kill(-1) would signal every process the user may signal, hence the test of pid_. A child
    // already reaped is not signalled either, since its number may belong to another process by
    // now.
    if (pid_ <= 0 || reap(false)) return;
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + options_.stop_grace;
    while (std::chrono::steady_clock::now() < deadline) {
        if (reap(false)) return;
        std::this_thread::sleep_for(10ms);
    }
    ::kill(pid_, SIGKILL);
    // SIGKILL cannot be caught or ignored, so a blocking wait is acceptable here.
    reap(true);
}

void BackendChild::remove_port_folder() {
    if (port_folder_.empty()) return;
    std::error_code ec;
    fs::remove_all(port_folder_, ec);
    // An empty path marks the folder as removed and makes further calls do nothing.
    port_folder_.clear();
}

void BackendChild::read_error_output() {
    char buffer[4096];
    for (;;) {
        pollfd entry{error_pipe_, POLLIN, 0};
        // The time limit of 100 ms wakes the thread regularly so that it can look at child_ended_.
        const int ready = ::poll(&entry, 1, 100);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) {
            // A stray holder of the pipe must not keep us reading once the backend is gone.
            if (child_ended_) break;
            continue;
        }
        const ssize_t count = ::read(error_pipe_, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        // 0 means that the last writer has closed its end.
        if (count <= 0) break;
        // Whoever started the window from a terminal still sees what the backend reports.
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, buffer, static_cast<std::size_t>(count));
        std::lock_guard lock(error_mutex_);
        error_output_.append(buffer, static_cast<std::size_t>(count));
        // Cutting only beyond 32 KiB avoids moving the text on each read: at 33,000 bytes the
        // first 16,616 go and 16,384 stay.
        if (error_output_.size() > 2 * ERROR_OUTPUT_BYTES) error_output_.erase(0, error_output_.size() - ERROR_OUTPUT_BYTES);
    }
    ::close(error_pipe_);
    error_pipe_ = -1;
}

// The buffer may hold more than 16 KiB between two cuts; only its end is used then, without the
// line the cut went through.
std::string BackendChild::error_output_tail() const {
    std::lock_guard lock(error_mutex_);
    const std::string_view text = error_output_.size() > ERROR_OUTPUT_BYTES
                                      ? from_first_whole_line(std::string_view(error_output_).substr(error_output_.size() - ERROR_OUTPUT_BYTES))
                                      : std::string_view(error_output_);
    return last_lines(text, SHOWN_LINES);
}

}  // namespace zentavo::desktop
