#include "web/app.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>

#include "base/config.h"
#include "base/logging.h"
#include "base/paths.h"
#include "util/crypto.h"
#include "util/env.h"
#include "util/errors.h"
#include "util/files.h"
#include "web/connection_guard.h"
#include "web/error_boundary.h"
#include "web/http.h"
#include "web/own_hosts.h"
#include "web/pipeline.h"
#include "web/render.h"
#include "web/request_body.h"
#include "services/ledger.h"
#include "web/request_context.h"
#include "web/router.h"
#include "web/security_headers.h"
#include "web/session.h"
#include "services/login_throttle.h"

namespace zentavo::web {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

namespace {

constexpr time_t KEEP_ALIVE_SECONDS = 5;

// The shell tells this backend from any other program on the port by this exact answer.
const std::string HEALTH_ANSWER = nlohmann::ordered_json{{"app", "zentavo"}, {"status", "ok"}}.dump();

std::string resolve_session_key(const base::ConfigStore& store) {
    std::string key;
    if (store.load_failure()) base::app_logger()->warn("Konfiguration nicht lesbar: {}", *store.load_failure());
    const base::Config config = store.current();
    if (auto found = config.find("SECRET_KEY"); found != config.end() && found->is_string()) key = found->get<std::string>();
    if (key.empty()) {
        base::app_logger()->warn(
            "Kein SECRET_KEY konfiguriert – es wird ein temporärer Schlüssel verwendet; Sitzungen enden mit dem Prozess.");
        key = util::random_hex(32);
    }
    return key;
}

// Everything but the body, which the pipeline reads only once it wants it.
Request request_head(const httplib::Request& raw) {
    Request request;
    request.method = raw.method;
    request.path = raw.path;
    if (const auto mark = raw.target.find('?'); mark != std::string::npos) request.query_string = raw.target.substr(mark + 1);
    request.query = parse_urlencoded(request.query_string);
    request.headers.insert(raw.headers.begin(), raw.headers.end());
    request.remote_addr = raw.remote_addr;
    return request;
}

BodyParts body_parts(const httplib::Request& raw, const httplib::ContentReader& reader) {
    BodyParts parts;
    parts.multipart = raw.is_multipart_form_data();
    parts.read_multipart = [&reader](const BodyParts::PartStart& start, const BodyParts::PartData& data) {
        return reader([&](const httplib::MultipartFormData& part) { return start(part.name, part.filename, part.content_type); },
                      [&](const char* bytes, std::size_t size) { return data(bytes, size); });
    };
    parts.read_plain = [&reader](const BodyParts::PartData& data) {
        return reader([&](const char* bytes, std::size_t size) { return data(bytes, size); });
    };
    return parts;
}

std::size_t declared_length(const Request& request) {
    const std::string text = request.header("Content-Length").value_or("");
    if (text.empty()) return 0;
    try {
        return static_cast<std::size_t>(std::stoull(text));
    } catch (const std::exception&) {
        // A length that is no number counts as too large: the body is refused unread.
        return std::numeric_limits<std::size_t>::max();
    }
}

std::string content_type_for(const fs::path& file) {
    static const std::map<std::string, std::string> TYPES{
        {".css", "text/css; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"}, {".mjs", "text/javascript; charset=utf-8"},
        {".json", "application/json"},       {".map", "application/json"},             {".svg", "image/svg+xml"},
        {".png", "image/png"},               {".jpg", "image/jpeg"},                   {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},               {".webp", "image/webp"},                  {".ico", "image/x-icon"},
        {".woff", "font/woff"},              {".woff2", "font/woff2"},                 {".ttf", "font/ttf"},
        {".txt", "text/plain; charset=utf-8"}, {".html", "text/html; charset=utf-8"},
    };
    const auto found = TYPES.find(file.extension().string());
    return found == TYPES.end() ? "application/octet-stream" : found->second;
}

// Files below the static folder only; anything that would leave it is not found.
bool serve_static(const fs::path& root, std::string_view relative, Response& response) {
    const fs::path wanted = fs::path(relative).lexically_normal();
    if (relative.empty() || wanted.is_absolute() || wanted.empty() || *wanted.begin() == "..") return false;
    std::error_code ec;
    const fs::path file = root / wanted;
    if (!fs::is_regular_file(file, ec)) return false;
    response.status = 200;
    response.content_type = content_type_for(file);
    response.body = util::read_file(file);
    response.set_header("Cache-Control", "public, max-age=300");
    return true;
}

// The library asks for the body once the header is out; the stream writes it all in that one
// call. What fails in it is logged: the client sees the answer cut off.
void send_stream(httplib::Response& out, Response response) {
    ConnectionGuard::answer_ready(static_cast<std::size_t>(response.stream_bytes));
    out.set_chunked_content_provider(response.content_type, [stream = std::move(response.stream)](std::size_t, httplib::DataSink& sink) {
        try {
            stream([&sink](std::string_view piece) { return sink.write(piece.data(), piece.size()); });
            sink.done();
        } catch (const std::exception&) {
            base::log_with_trace(*base::app_logger(), "Download abgebrochen", std::current_exception());
            return false;
        }
        return true;
    });
}

void plain_status(Response& response, int code, const char* text) {
    response.html(fmt::format("<!doctype html>\n<html lang=\"de\"><title>{0} {1}</title><h1>{1}</h1></html>\n", code, text), code);
}

RouteGroup health_routes() {
    RouteGroup group("healthz");
    group.get("/healthz", [](RequestContext&, Response& response) { response.json(HEALTH_ANSWER); });
    return group;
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
    explicit Impl(services::Ledger& served) : ledger(served) {}

    services::Ledger& ledger;
    httplib::Server server;
    std::string session_key;
    std::unique_ptr<SessionCodec> codec;
    Templates templates;
    Router router;
    fs::path static_dir;
    bool secure_cookie = false;

    fs::path staging_dir;
    std::unique_ptr<ConnectionGuard> guard;
    std::vector<std::string> configured_hosts;
    // Set once the port is bound, before the first request is served.
    OwnHosts own_hosts;
    services::LoginThrottle login_throttle;

    void dispatch(const httplib::Request& raw, httplib::Response& out, const httplib::ContentReader* reader);
    void send(const httplib::Request& raw, httplib::Response& out, Response response);
    void handle(Request& request, Session& session, Response& response, const BodyParts* body);
    void drop_body(const BodyParts* body, const Request& request, Response& response);
    // Reads the body within the route's limit; false when the request was answered instead.
    bool receive_body(RequestContext& context, const BodyParts& body, std::size_t limit, Request& request, Response& response);
};

// The rest of the request stays unread: the connection closes after this answer.
void refuse_rest(Response& response) {
    ConnectionGuard::refuse_rest_of_request();
    response.set_header("Connection", "close");
}

bool App::Impl::receive_body(RequestContext& context, const BodyParts& body, std::size_t limit, Request& request, Response& response) {
    BodyOutcome outcome = BodyOutcome::too_large;
    if (declared_length(request) <= declared_body_limit(body.multipart, limit)) {
        outcome = read_request_body(body, limit, staging_dir, request);
    }
    if (outcome == BodyOutcome::complete) return true;
    response = Response{};
    if (outcome == BodyOutcome::too_large) {
        const std::string text = fmt::format("Die Anfrage ist zu groß (höchstens {}).", size_text(body.multipart ? limit : std::min(limit, FORM_BODY_LIMIT)));
        answer_refused(context, response, 413, "Anfrage zu groß", text);
    } else if (outcome == BodyOutcome::no_space || outcome == BodyOutcome::read_only) {
        const StorageCondition condition = outcome == BodyOutcome::no_space ? StorageCondition::full : StorageCondition::read_only;
        base::app_logger()->error("Hochgeladene Datei konnte nicht zwischengespeichert werden ({} {}): {}", request.method, request.path,
                                  storage_text(condition));
        answer_refused(context, response, storage_status(condition), "Nicht gespeichert", storage_text(condition));
    } else if (outcome == BodyOutcome::not_stored) {
        base::app_logger()->error("Hochgeladene Datei konnte nicht zwischengespeichert werden ({} {})", request.method, request.path);
        plain_status(response, 500, "Interner Fehler");
    } else {
        plain_status(response, 400, "Bad Request");
    }
    refuse_rest(response);
    return false;
}

void App::Impl::drop_body(const BodyParts* body, const Request& request, Response& response) {
    if (body == nullptr) return;
    // A small body is read and dropped, so that the connection stays usable; a large one is not
    // read at all.
    std::size_t seen = 0;
    const BodyParts::PartData count = [&](const char*, std::size_t size) { return (seen += size) <= FORM_BODY_LIMIT; };
    // The library reads a multipart body only part by part: its plain reader is unset then.
    const auto any_part = [](const std::string&, const std::string&, const std::string&) { return true; };
    const bool drained = declared_length(request) <= FORM_BODY_LIMIT && (body->multipart ? body->read_multipart(any_part, count) : body->read_plain(count));
    if (!drained) refuse_rest(response);
}

void App::Impl::handle(Request& request, Session& session, Response& response, const BodyParts* body) {
    static const std::string STATIC_PREFIX = "/static/";
    if (request.path.rfind(STATIC_PREFIX, 0) == 0 && (request.method == "GET" || request.method == "HEAD")) {
        if (!serve_static(static_dir, std::string_view(request.path).substr(STATIC_PREFIX.size()), response)) plain_status(response, 404, "Not Found");
        return;
    }

    RequestDatabase database(ledger.database);
    // Who asks is settled from the header alone: a body nobody may send is never read.
    HookOutcome hook = load_user_context(request, session, database);
    if (hook.answer) {
        response = std::move(*hook.answer);
        drop_body(body, request, response);
        return;
    }

    const Router::Match match = router.match(request.method, request.path);
    if (match.route == nullptr) {
        if (request.method == "OPTIONS" && match.path_known) {
            response.status = 200;
            std::string allow;
            for (const auto& method : match.allowed) allow += (allow.empty() ? "" : ", ") + method;
            response.set_header("Allow", allow + ", HEAD, OPTIONS");
        } else {
            // The app's own German page (JSON for scripts), as the error boundary answers.
            RequestContext context{request, session, templates, ledger, database, login_throttle, std::move(hook.user), nullptr};
            if (match.path_known) {
                answer_refused(context, response, 405, "Methode nicht erlaubt", "Diese Adresse nimmt keine Anfrage dieser Art an.");
            } else {
                answer_refused(context, response, 404, "Seite nicht gefunden", "Diese Seite gibt es nicht. Vielleicht hilft der Weg über das Menü.");
            }
        }
        drop_body(body, request, response);
        return;
    }

    request.matches = match.captures;
    RequestContext context{request, session, templates, ledger, database, login_throttle, std::move(hook.user), &match.route->checks.on_failure};
    if (body != nullptr && !receive_body(context, *body, match.route->checks.max_body, request, response)) return;
    ConnectionGuard::request_received();
    try {
        run_route_checks(match.route->checks, context);
        match.route->handler(context, response);
        database.finish(true);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        // Nothing of a failed request stays; the answer may read with a fresh connection.
        try {
            database.finish(false);
        } catch (const std::exception& e) {
            base::app_logger()->error("Zurückrollen nach einem Fehler bei {} {} fehlgeschlagen: {}", request.method, request.path, e.what());
        }
        answer_failure(context, response, failure);
    }
}

void App::Impl::dispatch(const httplib::Request& raw, httplib::Response& out, const httplib::ContentReader* reader) {
    const auto now = Clock::now();
    Request request = request_head(raw);
    // Before anything else, so that a page of another site reaches no route, no session and no
    // body reading.
    if (!own_hosts.accepts(request)) {
        Response refused = misdirected_request();
        if (reader != nullptr) {
            refuse_rest(refused);
        } else {
            ConnectionGuard::request_received();
        }
        return send(raw, out, std::move(refused));
    }
    std::optional<BodyParts> body;
    if (reader != nullptr) {
        const std::size_t length = declared_length(request);
        ConnectionGuard::header_received(length > 0 ? length : UPLOAD_BODY_LIMIT);
        body = body_parts(raw, *reader);
    } else {
        ConnectionGuard::request_received();
    }
    Session session = codec->decode(cookie_value(request.header("Cookie").value_or(""), SESSION_COOKIE_NAME).value_or(""), now);

    // Every answer renews the cookie: the session expires 24 hours after the last request.
    session.permanent = true;
    session.modified = true;
    if (request.method == "POST" || request.method == "PUT" || request.method == "DELETE") {
        base::app_logger()->debug("{} {} von {}", request.method, request.path, request.remote_addr);
    }

    Response response;
    try {
        handle(request, session, response, body ? &*body : nullptr);
    } catch (const std::exception&) {
        base::log_with_trace(*base::app_logger(), fmt::format("Unbehandelter Fehler bei {} {}", request.method, request.path),
                                std::current_exception());
        response = Response{};
        plain_status(response, 500, "Interner Fehler");
    }

    const auto expires = now + SESSION_LIFETIME;
    response.set_header("Set-Cookie", session_cookie_header(codec->encode(session, expires), expires, secure_cookie));
    send(raw, out, std::move(response));
}

void App::Impl::send(const httplib::Request& raw, httplib::Response& out, Response response) {
    add_security_headers(response);
    out.status = response.status;
    for (const auto& [name, value] : response.headers) out.set_header(name, value);
    const std::string content_type = response.content_type;
    if (response.stream) {
        send_stream(out, std::move(response));
    } else {
        ConnectionGuard::answer_ready(response.body.size());
        // The body is moved, not copied: the grid's answer holds every booking of a ledger.
        out.body = std::move(response.body);
    }
    out.headers.erase("Content-Type");
    out.set_header("Content-Type", content_type);
    // cpp-httplib compresses every text, script and JSON answer for a client that accepts it, with
    // brotli at its slowest setting: 90 ms more for a page, a second for a vendored script, minutes
    // for the grid's answer of a large ledger. Over the loopback that saves nothing, and the library
    // has no switch for it: the request (its own object, not a constant one) forgets what the
    // client accepts before the answer is written.
    const_cast<httplib::Request&>(raw).headers.erase("Accept-Encoding");
}

App::App(services::Ledger& ledger) : impl_(std::make_unique<Impl>(ledger)) {}
App::~App() = default;

const std::string& App::session_key() const { return impl_->session_key; }

void App::listen(const std::string& host, int port, const std::function<void(int)>& on_bound) {
    httplib::Server& server = impl_->server;
    const int bound = port == 0 ? server.bind_to_any_port(host) : (server.bind_to_port(host, port) ? port : -1);
    if (bound < 0) throw PortTakenError(bind_failure_reason(host, port));
    impl_->own_hosts = OwnHosts(bound, impl_->configured_hosts);
    if (on_bound) on_bound(bound);
    if (!impl_->guard->serve()) throw ListenError("Der Server hat das Lauschen beendet");
}

void App::stop() { impl_->guard->stop(); }

std::unique_ptr<App> create_app(services::Ledger& ledger, std::vector<RouteGroup> groups) {
    auto app = std::make_unique<App>(ledger);
    App::Impl& impl = *app->impl_;

    impl.templates = Templates::load(base::resource_path("templates"));
    impl.static_dir = base::resource_path("static");
    impl.staging_dir = ledger.paths.import_dir() / ".incoming";
    // Bodies staged by a process that ended mid-request; no request runs yet.
    std::error_code ignored;
    fs::remove_all(impl.staging_dir, ignored);
    base::setup_logging();
    impl.session_key = resolve_session_key(ledger.config);
    impl.codec = std::make_unique<SessionCodec>(impl.session_key);
    impl.secure_cookie = util::env_value("ZENTAVO_ENV").value_or("") == "production";
    impl.configured_hosts = parse_host_list(util::env_value("ZENTAVO_ALLOWED_HOSTS").value_or(""));

    for (RouteGroup& group : groups) impl.router.add(std::move(group));
    impl.router.add(health_routes());

    httplib::Server& server = impl.server;
    // Connections are served by the guard, one worker each; idle ones close after a short while.
    impl.guard = std::make_unique<ConnectionGuard>(server, ConnectionLimits{});
    server.set_keep_alive_timeout(KEEP_ALIVE_SECONDS);
    // An answer's last piece goes out at once: waiting for the client's acknowledgement of the
    // one before (Nagle) costs a page up to 40 ms on a connection kept alive.
    server.set_tcp_nodelay(true);
    server.set_payload_max_length(declared_body_limit(true, UPLOAD_BODY_LIMIT));
    // Plain SO_REUSEADDR: a restart may take a port with connections in TIME_WAIT, but a second
    // process can never listen on the same port (no SO_REUSEPORT).
    server.set_socket_options([](int sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server.set_exception_handler([](const httplib::Request& request, httplib::Response& response, std::exception_ptr failure) {
        base::log_with_trace(*base::app_logger(), fmt::format("Unbehandelter Fehler bei {} {}", request.method, request.path), failure);
        response.status = 500;
        response.set_content("Interner Fehler", "text/plain; charset=utf-8");
    });

    const auto dispatch = [&impl](const httplib::Request& raw, httplib::Response& out) { impl.dispatch(raw, out, nullptr); };
    const auto dispatch_with_body = [&impl](const httplib::Request& raw, httplib::Response& out, const httplib::ContentReader& reader) {
        impl.dispatch(raw, out, &reader);
    };
    server.Get(".*", dispatch);
    server.Post(".*", dispatch_with_body);
    server.Put(".*", dispatch_with_body);
    server.Patch(".*", dispatch_with_body);
    server.Delete(".*", dispatch_with_body);
    server.Options(".*", dispatch);
    return app;
}

}  // namespace zentavo::web
