// How long a request waits while other clients hold connections open: idle keep-alive
// connections and clients that send their header one byte per second. Reports the time to the
// health answer and to the login page (median and worst of 20) for each load.
//
//   build/bench/zentavo-bench-connections
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "runtime/startup.h"

namespace fs = std::filesystem;
using namespace zentavo;
using Clock = std::chrono::steady_clock;

namespace {

// Returns a blocking socket that the caller has to close. Nothing is sent yet, so a connection
// left as it is counts as an idle client.
int connect_to(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    return fd;
}

// Milliseconds until the whole answer to GET `path` arrived (the server closes the connection).
double timed_get(int port, const std::string& path) {
    // Started before connecting, so the time spent waiting for the server to take up the
    // connection is part of the figure.
    const auto started = Clock::now();
    const int fd = connect_to(port);
    // Without "Connection: close" the server could keep the connection open after its answer, and
    // the loop below would go on waiting for more data.
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[8192];
    for (;;) {
        pollfd waiting{fd, POLLIN, 0};
        // The 30 seconds apply to the wait for the next piece, not to the whole answer. A stalled
        // request therefore ends with at least 30,000 ms in its figure instead of hanging the
        // benchmark.
        if (::poll(&waiting, 1, 30000) <= 0 || ::recv(fd, buffer, sizeof buffer, 0) <= 0) break;
    }
    ::close(fd);
    return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
}

}  // namespace

int main(int, char** argv) {
    const fs::path work = fs::path(argv[0]).parent_path() / "out" / "connections";
    // Removes what an earlier run left, so the backend starts on an empty data directory.
    fs::remove_all(work);
    fs::create_directories(work);
    const bench::Backend backend = bench::start_backend(
        work, {{"ZENTAVO_DATA_DIR", (work / "data").string()}, {"ZENTAVO_PORT", std::to_string(runtime::choose_port(33000))}});
    if (backend.port == 0) {
        std::printf("the backend did not start\n");
        return 1;
    }

    std::printf("%-34s %14s %14s %14s %14s\n", "other connections", "health median", "health worst", "page median", "page worst");
    // Pairs of idle and slow connections. The first pair, without other clients, is the baseline;
    // the last opens 80.
    for (const auto& [idle_count, slow_count] : {std::pair{0, 0}, std::pair{8, 0}, std::pair{64, 0}, std::pair{0, 8}, std::pair{64, 16}}) {
        std::vector<int> held;
        // The list is complete before the thread starts and is not changed while it runs, so the
        // thread can read it without a lock.
        for (int i = 0; i < idle_count + slow_count; ++i) held.push_back(connect_to(backend.port));
        std::atomic<bool> stop{false};
        std::thread trickle([&, slow = slow_count] {
            while (!stop) {
                // The first entries are the slow clients: with 64 idle and 16 slow, indexes 0 to
                // 15 send and 16 to 79 stay silent. A row of "G" has no line end, so the header is
                // never finished. MSG_NOSIGNAL keeps a connection the server has closed from
                // ending the benchmark with SIGPIPE.
                for (int i = 0; i < slow; ++i) ::send(held[static_cast<std::size_t>(i)], "G", 1, MSG_NOSIGNAL);
                std::this_thread::sleep_for(std::chrono::seconds(1));
            }
        });
        // Gives the server time to take up the held connections before the first measurement.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::vector<double> health;
        std::vector<double> page;
        for (int i = 0; i < 20; ++i) {
            // Both pages are measured in turn, so they meet the same load.
            health.push_back(timed_get(backend.port, "/healthz"));
            page.push_back(timed_get(backend.port, "/setup"));
        }
        // The order matters: the thread must have ended before the sockets are closed, or it could
        // send on a closed or reused descriptor. The join takes up to about a second, the thread's
        // sleep.
        stop = true;
        trickle.join();
        for (const int fd : held) ::close(fd);
        // Sorted for the figures below: index 10 of 20 values is the upper middle one, the last
        // the worst. Index and loop count belong together.
        std::sort(health.begin(), health.end());
        std::sort(page.begin(), page.end());
        const std::string label = std::to_string(idle_count) + " idle, " + std::to_string(slow_count) + " sending 1 byte/s";
        std::printf("%-34s %11.1f ms %11.1f ms %11.1f ms %11.1f ms\n", label.c_str(), health[10], health.back(), page[10], page.back());
    }
    bench::stop_backend(backend);
    return 0;
}
