#include "web/app.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "runtime/config.h"
#include "runtime/logging.h"
#include "util/crypto.h"
#include "web/http.h"

namespace zentavo::web {

namespace {

constexpr std::size_t WORKER_THREADS = 8;

// The shell tells this backend from any other program on the port by this exact answer.
const std::string HEALTH_ANSWER = nlohmann::ordered_json{{"app", "zentavo"}, {"status", "ok"}}.dump();

std::string resolve_session_key() {
    std::string key;
    try {
        const runtime::Config config = runtime::load_config();
        if (auto found = config.find("SECRET_KEY"); found != config.end() && found->is_string()) key = found->get<std::string>();
    } catch (const std::exception& e) {
        runtime::app_logger()->warn("Konfiguration nicht lesbar: {}", e.what());
    }
    if (key.empty()) {
        runtime::app_logger()->warn(
            "Kein SECRET_KEY konfiguriert – es wird ein temporärer Schlüssel verwendet; Sitzungen enden mit dem Prozess.");
        key = util::random_hex(32);
    }
    return key;
}

Request to_request(const httplib::Request& raw) {
    Request request;
    request.method = raw.method;
    request.path = raw.path;
    request.matches.assign(raw.matches.begin(), raw.matches.end());
    request.query.insert(raw.params.begin(), raw.params.end());
    request.headers.insert(raw.headers.begin(), raw.headers.end());
    request.body = raw.body;
    request.remote_addr = raw.remote_addr;
    return request;
}

void send(const Response& response, httplib::Response& raw) {
    raw.status = response.status;
    for (const auto& [name, value] : response.headers) raw.set_header(name, value);
    raw.set_content(response.body, response.content_type);
}

httplib::Server::Handler adapt(Handler handler) {
    return [handler = std::move(handler)](const httplib::Request& raw, httplib::Response& out) {
        Response response;
        handler(to_request(raw), response);
        send(response, out);
    };
}

void register_group(httplib::Server& server, const RouteGroup& group) {
    for (const Route& route : group.routes) {
        const std::string pattern = group.prefix + route.pattern;
        auto handler = adapt(route.handler);
        if (route.method == "GET") server.Get(pattern, handler);
        else if (route.method == "POST") server.Post(pattern, handler);
        else if (route.method == "PUT") server.Put(pattern, handler);
        else if (route.method == "PATCH") server.Patch(pattern, handler);
        else if (route.method == "DELETE") server.Delete(pattern, handler);
    }
}

RouteGroup health_route() {
    RouteGroup group{"healthz", "", {}};
    group.get("/healthz", [](const Request&, Response& response) { response.json(HEALTH_ANSWER); });
    return group;
}

// The route groups in the order they are registered. The page and API groups join this list as
// they are built: dashboard, actions, settings, upload, api (/api), help, context, auth,
// admin (/admin), then /healthz and the debug route.
std::vector<RouteGroup> route_groups() {
    std::vector<RouteGroup> groups;
    groups.push_back(health_route());
    return groups;
}

// Why binding host:port fails, in the operating system's words.
std::string bind_failure_reason(const std::string& host, int port) {
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    if (sock < 0) return std::strerror(errno);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    std::string reason = "Adresse konnte nicht gebunden werden";
    if (::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        reason = fmt::format("[Errno {}] {}", errno, std::strerror(errno));
    }
    ::close(sock);
    return reason;
}

}  // namespace

struct App::Impl {
    httplib::Server server;
    std::string session_key;
};

App::App() : impl_(std::make_unique<Impl>()) {}
App::~App() = default;

const std::string& App::session_key() const { return impl_->session_key; }

void App::listen(const std::string& host, int port) {
    httplib::Server& server = impl_->server;
    if (!server.bind_to_port(host, port)) throw ListenError(bind_failure_reason(host, port));
    if (!server.listen_after_bind()) throw ListenError("Der Server hat das Lauschen beendet");
}

void App::stop() { impl_->server.stop(); }

std::unique_ptr<App> create_app() {
    auto app = std::make_unique<App>();
    httplib::Server& server = app->impl_->server;

    runtime::setup_logging();
    app->impl_->session_key = resolve_session_key();

    server.new_task_queue = [] { return new httplib::ThreadPool(WORKER_THREADS); };
    // Plain SO_REUSEADDR: a restart may take a port with connections in TIME_WAIT, but a second
    // process can never listen on the same port (no SO_REUSEPORT).
    server.set_socket_options([](int sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server.set_exception_handler([](const httplib::Request& request, httplib::Response& response, std::exception_ptr failure) {
        runtime::log_with_trace(*runtime::app_logger(), fmt::format("Unbehandelter Fehler bei {} {}", request.method, request.path),
                                failure);
        response.status = 500;
        response.set_content("Internal Server Error", "text/plain; charset=utf-8");
    });

    for (const RouteGroup& group : route_groups()) register_group(server, group);
    return app;
}

}  // namespace zentavo::web
