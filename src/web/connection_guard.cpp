/*
 * Runs the HTTP library's per-connection loop from an accept loop of its own, with a deadline on
 * each connection. serve() registers an accepted socket and hands it to a detached worker thread;
 * a reaper thread shuts down connections whose deadline has passed, which ends the worker's
 * blocked read. The static calls move the deadline of the connection the calling worker is on,
 * found through a thread-local pointer. The registry with its limits and its count of active
 * workers is process-wide, and stop() waits on that count.
 */
#include "web/connection_guard.h"

#include <httplib.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

namespace zentavo::web {

namespace {

using Clock = std::chrono::steady_clock;

// The HTTP library accepts connections into a fixed pool of workers and offers no bound on how
// long a request may take to arrive; its per-connection loop and listening socket are not
// public. Serving from our own accept loop needs both, reached through the one legal way to
// name a private member (an explicit instantiation).
using ProcessSocket = bool (httplib::Server::*)(socket_t);
using ListeningSocket = std::atomic<socket_t> httplib::Server::*;
struct ProcessSocketTag {
    using type = ProcessSocket;
    // Declared here so that a call with the tag finds the function by its argument type;
    // ExposeMember supplies the body.
    friend type member_of(ProcessSocketTag);
};
struct ListeningSocketTag {
    using type = ListeningSocket;
    friend type member_of(ListeningSocketTag);
};
template <typename Tag, typename Tag::type Member>
struct ExposeMember {
    friend typename Tag::type member_of(Tag) { return Member; }
};
// Instantiating the template also defines member_of for the tag, which then returns the pointer to
// the private member.
template struct ExposeMember<ProcessSocketTag, &httplib::Server::process_and_close_socket>;
template struct ExposeMember<ListeningSocketTag, &httplib::Server::svr_sock_>;

struct Connection {
    int watch_fd = -1;  // a duplicate of the socket: shutting it down ends the worker's reads
    Clock::time_point deadline;
    bool cut = false;
    bool refused = false;  // the rest of the request is not wanted: cut soon after the answer
};

// The mutex guards the list, the count and the deadlines. A list is needed because workers keep
// pointers to their entries, which must stay valid while others are added and removed.
struct Registry {
    std::mutex mutex;
    std::condition_variable changed;
    std::list<Connection> connections;
    std::size_t active = 0;
    ConnectionLimits limits;
};

Registry g_registry;
constexpr auto REFUSED_GRACE = std::chrono::seconds(2);
// Null on threads that serve no connection, where the static calls then leave all deadlines alone.
thread_local Connection* t_connection = nullptr;

// A refused request's short deadline stays: nothing that follows on its connection is wanted.
void set_deadline(Clock::time_point deadline) {
    if (t_connection == nullptr) return;
    const std::lock_guard lock(g_registry.mutex);
    if (!t_connection->refused) t_connection->deadline = deadline;
}

// Whole seconds, rounded down: at 65536 bytes per second, 1 MiB gives 16 s and 1000 bytes give 0
// s, so callers add the header time. A configured rate of 0 counts as 1 to avoid dividing by zero.
Clock::duration transfer_time(std::size_t bytes) {
    const auto rate = std::max<std::size_t>(1, g_registry.limits.min_body_bytes_per_second);
    return std::chrono::seconds(bytes / rate);
}

void set_timeouts(int sock, time_t seconds) {
    timeval tv{seconds, 0};
    ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace

struct ConnectionGuard::Impl {
    httplib::Server& server;
    std::atomic<bool> stopping{false};
    std::thread reaper;

    explicit Impl(httplib::Server& s) : server(s) {}

    void reap() {
        std::unique_lock lock(g_registry.mutex);
        while (!stopping) {
            // The wait releases the mutex, so workers can move deadlines meanwhile; the timeout
            // bounds how late an expired deadline or the stop flag is noticed.
            g_registry.changed.wait_for(lock, std::chrono::milliseconds(200));
            const auto now = Clock::now();
            for (Connection& connection : g_registry.connections) {
                if (!connection.cut && now > connection.deadline) {
                    ::shutdown(connection.watch_fd, SHUT_RDWR);
                    connection.cut = true;
                }
            }
        }
    }

    void run_connection(int sock, Connection* connection) {
        t_connection = connection;
        (server.*member_of(ProcessSocketTag{}))(sock);
        t_connection = nullptr;
        // The library has closed its own descriptor by now. The duplicate is closed and its entry
        // removed under one lock, so the reaper cannot shut down a descriptor number that has
        // since been reused.
        const std::lock_guard lock(g_registry.mutex);
        ::close(connection->watch_fd);
        g_registry.connections.remove_if([&](const Connection& c) { return &c == connection; });
        --g_registry.active;
        g_registry.changed.notify_all();
    }
};

ConnectionGuard::ConnectionGuard(httplib::Server& server, ConnectionLimits limits) : impl_(std::make_unique<Impl>(server)) {
    const std::lock_guard lock(g_registry.mutex);
    g_registry.limits = limits;
}

ConnectionGuard::~ConnectionGuard() { stop(); }

bool ConnectionGuard::serve() {
    auto& listening = impl_->server.*member_of(ListeningSocketTag{});
    const int listener = listening.load();
    if (listener == INVALID_SOCKET) return false;
    ::fcntl(listener, F_SETFL, ::fcntl(listener, F_GETFL) | O_NONBLOCK);
    if (!impl_->reaper.joinable()) impl_->reaper = std::thread([this] { impl_->reap(); });

    while (!impl_->stopping) {
        pollfd waiting{listener, POLLIN, 0};
        // Waits at most 200 ms, so the loop sees the stop flag even when no client connects.
        if (::poll(&waiting, 1, 200) <= 0) continue;
        // Held from the accept until the entry is registered, so stop() never finds an accepted
        // connection that is missing from the list.
        std::unique_lock lock(g_registry.mutex);
        const int sock = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (sock < 0) {
            lock.unlock();
            // Out of descriptors or memory, the pending connection stays queued and poll() returns
            // at once; the pause keeps the loop from spinning.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            continue;
        }
        // Above the cap the client is disconnected without an answer, and no thread is started for
        // it.
        if (g_registry.active >= g_registry.limits.max_connections) {
            lock.unlock();
            ::close(sock);
            continue;
        }
        const int watch = ::fcntl(sock, F_DUPFD_CLOEXEC, 0);
        if (watch < 0) {
            lock.unlock();
            ::close(sock);
            continue;
        }
        set_timeouts(sock, CPPHTTPLIB_READ_TIMEOUT_SECOND);
        Connection& connection = g_registry.connections.emplace_back();
        connection.watch_fd = watch;
        connection.deadline = Clock::now() + g_registry.limits.header_time;
        ++g_registry.active;
        lock.unlock();
        try {
            std::thread([this, sock, &connection] { impl_->run_connection(sock, &connection); }).detach();
        } catch (const std::system_error&) {
            // No worker started, so nobody else will release this connection: both descriptors,
            // the entry and the count are undone here.
            const std::lock_guard relock(g_registry.mutex);
            ::close(watch);
            ::close(sock);
            g_registry.connections.remove_if([&](const Connection& c) { return &c == &connection; });
            --g_registry.active;
        }
    }
    return true;
}

void ConnectionGuard::stop() {
    // Only the first call does the work; the destructor's call after an explicit stop() returns
    // here.
    if (impl_->stopping.exchange(true)) return;
    auto& listening = impl_->server.*member_of(ListeningSocketTag{});
    const int listener = listening.exchange(INVALID_SOCKET);
    if (listener != INVALID_SOCKET) {
        ::shutdown(listener, SHUT_RDWR);
        ::close(listener);
    }
    {
        std::unique_lock lock(g_registry.mutex);
        // Shutting the sockets down wakes workers blocked on them; each then removes its entry and
        // signals the wait below, which lasts at most five seconds.
        for (Connection& connection : g_registry.connections) ::shutdown(connection.watch_fd, SHUT_RDWR);
        g_registry.changed.notify_all();
        g_registry.changed.wait_for(lock, std::chrono::seconds(5), [] { return g_registry.active == 0; });
    }
    if (impl_->reaper.joinable()) impl_->reaper.join();
}

void ConnectionGuard::header_received(std::size_t body_bytes) {
    // With the default limits, a body of 640 KiB gets 10 s plus 10 s from now.
    set_deadline(Clock::now() + g_registry.limits.header_time + transfer_time(body_bytes));
}

// No clock reading exceeds this maximum, so the reaper leaves the connection alone while the
// handler works.
void ConnectionGuard::request_received() { set_deadline(Clock::time_point::max()); }

void ConnectionGuard::answer_ready(std::size_t answer_bytes) {
    set_deadline(Clock::now() + g_registry.limits.header_time + transfer_time(answer_bytes));
}

void ConnectionGuard::refuse_rest_of_request() {
    if (t_connection == nullptr) return;
    // Not at once: the answer must still go out on this connection.
    const std::lock_guard lock(g_registry.mutex);
    t_connection->deadline = Clock::now() + REFUSED_GRACE;
    t_connection->refused = true;
}

}  // namespace zentavo::web
