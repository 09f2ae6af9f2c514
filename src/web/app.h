#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "services/ledger.h"

// The one HTTP application of the backend, built once before the server listens.
namespace zentavo::web {

// The server could not listen; what() carries the operating system's reason.
class ListenError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class App {
public:
    explicit App(services::Ledger& ledger);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Serves on host:port (0: any free port) until the process ends or stop() is called. Only
    // requests naming the port actually bound (or a configured name) are answered.
    void listen(const std::string& host, int port);
    void stop();
    const std::string& session_key() const;

private:
    friend std::unique_ptr<App> create_app(services::Ledger& ledger);
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Builds the application over `ledger` (which must outlive it): application log, session key,
// hooks, route groups in their order.
std::unique_ptr<App> create_app(services::Ledger& ledger);

}  // namespace zentavo::web
