#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

namespace httplib {
class Server;
}

// Serves the connections of an HTTP server so that slow or idle clients cannot hold it up:
// every connection gets its own worker (up to a cap), and a reaper ends a connection whose
// request does not arrive whole in time.
namespace zentavo::web {

struct ConnectionLimits {
    std::size_t max_connections = 256;
    // From the end of one answer (or the accept) until the request's header is complete.
    std::chrono::seconds header_time{10};
    // A body must arrive at least this fast, on top of the header time.
    std::size_t min_body_bytes_per_second = 64 * 1024;
};

class ConnectionGuard {
public:
    ConnectionGuard(httplib::Server& server, ConnectionLimits limits);
    ~ConnectionGuard();
    ConnectionGuard(const ConnectionGuard&) = delete;
    ConnectionGuard& operator=(const ConnectionGuard&) = delete;

    // Accepts on the server's bound socket until stop(); false when accepting failed for good.
    bool serve();
    void stop();

    // Called on the worker thread that handles a request. The header is complete; the body of
    // `body_bytes` (unknown: 0) is about to be read.
    static void header_received(std::size_t body_bytes);
    // The request is whole; the handler runs for as long as it needs.
    static void request_received();
    // The answer of `answer_bytes` goes out; the next request may follow.
    static void answer_ready(std::size_t answer_bytes);
    // The rest of this request (a refused body) is not wanted: the connection ends shortly
    // after the answer, whatever the client goes on sending.
    static void refuse_rest_of_request();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zentavo::web
