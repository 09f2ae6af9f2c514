#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "services/ledger.h"
#include "web/router.h"

// The one HTTP application of the backend, built once before the server listens.
namespace zentavo::web {

// The server could not listen; what() carries the operating system's reason.
class ListenError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The port could not be bound, most often because another process took it first.
class PortTakenError : public ListenError {
public:
    using ListenError::ListenError;
};

class App {
public:
    explicit App(services::Ledger& ledger);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Serves on host:port (0: any free port) until the process ends or stop() is called. Only
    // requests naming the port actually bound (or a configured name) are answered. `on_bound`
    // hears the port once it is this process's own, before the first request is served: what
    // tells others where to connect must wait for it, or they may reach another process.
    void listen(const std::string& host, int port, const std::function<void(int)>& on_bound = {});
    void stop();
    const std::string& session_key() const;

private:
    friend std::unique_ptr<App> create_app(services::Ledger& ledger, std::vector<RouteGroup> groups);
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Builds the application over `ledger` (which must outlive it): application log, session key,
// hooks, the given route groups in their order (the start-up hands them in: this folder knows no
// route of its own but /healthz).
std::unique_ptr<App> create_app(services::Ledger& ledger, std::vector<RouteGroup> groups);

}  // namespace zentavo::web
