#include "util/dates.h"
#include "runtime/startup.h"

#include <sqlite3.h>

#include <arpa/inet.h>
#include <fnmatch.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

#include "db/migrate.h"
#include "services/ledger.h"
#include "base/config.h"
#include "base/logging.h"
#include "base/paths.h"
#include "util/env.h"
#include "util/files.h"
#include "util/text.h"
#include "web/app.h"

namespace zentavo::runtime {

using namespace zentavo::base;

namespace fs = std::filesystem;

namespace {

// A bound IPv4 socket on HOST, closed when it goes out of scope.
class ProbeSocket {
public:
    explicit ProbeSocket(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        if (fd_ < 0) return;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, HOST, &address.sin_addr);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ProbeSocket(const ProbeSocket&) = delete;
    ProbeSocket& operator=(const ProbeSocket&) = delete;
    ~ProbeSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool bound() const { return bound_; }
    int local_port() const {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
        return ntohs(address.sin_port);
    }

private:
    int fd_;
    bool bound_ = false;
};

// RAII for a plain sqlite3 handle (the backup bypasses the access layer on purpose).
struct SqliteHandle {
    sqlite3* handle = nullptr;
    ~SqliteHandle() {
        if (handle != nullptr) sqlite3_close_v2(handle);
    }
};

}  // namespace

int start_port(spdlog::logger& log) {
    const auto configured = util::env_value("ZENTAVO_PORT");
    if (!configured) return PORT;
    std::string text = util::trim(*configured);
    if (!text.empty() && text.front() == '+') text.erase(0, 1);
    int port = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535) {
        log.warn("Ungültiger Wert für ZENTAVO_PORT: {} – verwende {}", *configured, PORT);
        return PORT;
    }
    return port;
}

bool port_is_free(int port) { return ProbeSocket(port).bound(); }

int choose_port(int start) {
    for (int port = start; port < start + PORT_SEARCH_LIMIT && port <= 65535; ++port) {
        if (port_is_free(port)) return port;
    }
    return ProbeSocket(0).local_port();
}

std::optional<std::string> json1_failure() {
    SqliteHandle db;
    if (sqlite3_open(":memory:", &db.handle) != SQLITE_OK) return std::string(sqlite3_errmsg(db.handle));
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db.handle, "SELECT json_valid('{\"a\":1}')", -1, &stmt, nullptr) != SQLITE_OK) {
        return std::string(sqlite3_errmsg(db.handle));
    }
    const int rc = sqlite3_step(stmt);
    std::optional<std::string> failure;
    if (rc != SQLITE_ROW) failure = sqlite3_errmsg(db.handle);
    sqlite3_finalize(stmt);
    return failure;
}

std::string backup_version(const fs::path& database) {
    SqliteHandle db;
    if (sqlite3_open_v2(database.c_str(), &db.handle, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return "unknown";
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db.handle, "SELECT MAX(CAST(version AS INTEGER)) FROM schema_migrations", -1, &stmt, nullptr) != SQLITE_OK) {
        return "unknown";
    }
    std::string version = "unknown";
    if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_type(stmt, 0) != SQLITE_NULL) {
        version = std::to_string(sqlite3_column_int64(stmt, 0));
    }
    sqlite3_finalize(stmt);
    return version;
}

std::optional<fs::path> backup_database(spdlog::logger& log) {
    const fs::path database = data_dir() / "zentavo.db";
    std::error_code ec;
    if (!fs::exists(database, ec)) return std::nullopt;

    const std::string version = backup_version(database);
    const fs::path folder = backups_dir();
    const fs::path target = folder / fmt::format("zentavo_pre_mig_v{}_{}.db", version, util::format_local(std::chrono::system_clock::now(), "%Y-%m-%d_%H%M%S"));

    std::string failure;
    {
        SqliteHandle source;
        SqliteHandle destination;
        if (sqlite3_open_v2(database.c_str(), &source.handle, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            failure = sqlite3_errmsg(source.handle);
        } else if (sqlite3_open(target.c_str(), &destination.handle) != SQLITE_OK) {
            failure = sqlite3_errmsg(destination.handle);
        } else if (sqlite3_backup* backup = sqlite3_backup_init(destination.handle, "main", source.handle, "main"); backup == nullptr) {
            failure = sqlite3_errmsg(destination.handle);
        } else {
            sqlite3_backup_step(backup, -1);
            if (sqlite3_backup_finish(backup) != SQLITE_OK) failure = sqlite3_errmsg(destination.handle);
        }
    }
    if (!failure.empty()) {
        fs::remove(target, ec);  // never leave a half-written copy that looks like a backup
        log.warn("DB-Backup fehlgeschlagen: {}", failure);
        return std::nullopt;
    }
    log.info("DB-Backup erstellt: {}", target.filename().string());
    prune_backups(folder, BACKUP_RETENTION);
    return target;
}

void prune_backups(const fs::path& folder, std::size_t keep) {
    struct Entry {
        fs::file_time_type modified;
        fs::path path;
    };
    std::vector<Entry> backups;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (::fnmatch("zentavo_*.db", name.c_str(), 0) != 0) continue;
        const auto modified = fs::last_write_time(entry.path(), ec);
        if (ec) continue;
        backups.push_back({modified, entry.path()});
    }
    if (backups.size() <= keep) return;
    std::sort(backups.begin(), backups.end(), [](const Entry& a, const Entry& b) {
        return a.modified != b.modified ? a.modified < b.modified : a.path < b.path;
    });
    for (std::size_t i = 0; i + keep < backups.size(); ++i) fs::remove(backups[i].path, ec);
}

void start_parent_watchdog(std::shared_ptr<spdlog::logger> log) {
    if (util::env_value("ZENTAVO_PARENT_WATCH").value_or("") != "1") return;
    const pid_t parent = ::getppid();
    std::thread([parent, log = std::move(log)] {
        for (;;) {
            if (::getppid() != parent) {
                log->info("Elternprozess (Tauri) beendet — Backend wird heruntergefahren.");
                log->flush();
                std::_Exit(0);
            }
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    }).detach();
}

void write_port_file(const fs::path& file, int port) { util::write_file_atomic(file, std::to_string(port), 0644); }

int run_backend() {
    const fs::path data = data_dir();
    std::shared_ptr<spdlog::logger> log = make_desktop_logger(logs_dir());
    log->info("Starte Zentavo-Backend (Datenverzeichnis: {})", data.string());

    try {
        if (auto failure = json1_failure()) {
            log->error("SQLite ohne JSON1-Unterstützung — die App benötigt JSON1. Abbruch. ({})", *failure);
            return 1;
        }
        start_parent_watchdog(log);
        ensure_default_config();
        const int port = choose_port(start_port(*log));
        backup_database(*log);

        services::Ledger ledger(configured_data_paths());
        try {
            db::migrate::run_pending(ledger.database);
        } catch (const std::exception& e) {
            log_with_trace(*log, fmt::format("Migrationen fehlgeschlagen: {}", e.what()), std::current_exception());
            return 1;
        }

        std::unique_ptr<web::App> app = web::create_app(ledger);

        if (auto port_file = util::env_value("ZENTAVO_PORT_FILE")) {
            try {
                write_port_file(*port_file, port);
            } catch (const std::exception& e) {
                log->warn("Port-Datei konnte nicht geschrieben werden: {}", e.what());
            }
        }

        log->info("Server läuft auf http://{}:{}", HOST, port);
        try {
            app->listen(HOST, port);
        } catch (const web::ListenError& e) {
            log_with_trace(*log, fmt::format("Server konnte nicht gestartet werden: {}", e.what()), std::current_exception());
            return 2;
        }
        return 0;
    } catch (const std::exception& e) {
        log->error("Start fehlgeschlagen: {}", e.what());
        return 1;
    }
}

}  // namespace zentavo::runtime
