#include "runtime/startup.h"

#include <sqlite3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string_view>
#include <thread>

#include "db/migrate.h"
#include "services/booking_sums.h"
#include "services/ledger.h"
#include "base/config.h"
#include "base/logging.h"
#include "base/paths.h"
#include "routes/routes.h"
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

// RAII for a plain sqlite3 handle (the JSON check needs no access layer).
struct SqliteHandle {
    sqlite3* handle = nullptr;
    ~SqliteHandle() {
        if (handle != nullptr) sqlite3_close_v2(handle);
    }
};

// The application carries on with an empty configuration; the user should learn why their
// settings are gone and that the file is still there.
void warn_of_damaged_config(spdlog::logger& log) {
    try {
        if (const auto damage = config_damage(config_path())) {
            log.warn("config.json ist beschädigt ({}): sie gilt als leer (vorläufiger Sitzungsschlüssel) und wird vor dem nächsten Speichern "
                     "der Einstellungen als config.json.beschaedigt-<Zeit> aufbewahrt.",
                     *damage);
        }
    } catch (const std::exception&) {
        // Unreadable: the application log says so when the configuration is loaded.
    }
}

// Version of the newest migration the program ships; 0 when none can be read.
long long newest_shipped_migration() {
    const std::vector<db::migrate::Migration> shipped = db::migrate::get_pending_migrations(base::resource_path("migrations"));
    if (shipped.empty()) return 0;
    long long version = 0;
    const std::string& text = shipped.back().version;
    std::from_chars(text.data(), text.data() + text.size(), version);
    return version;
}

// Checks the ledger and backs it up, unless it is exactly as it was at the last backup and no
// migration waits: then the newest backup holds it already. False: the ledger must not be used.
bool check_and_back_up(spdlog::logger& log, const fs::path& database, const fs::path& backups) {
    if (const auto current = backup_still_current(database, backups, newest_shipped_migration())) {
        log.info("Datenbank unverändert seit der Sicherung {}: keine neue Sicherung.", current->filename().string());
        return true;
    }
    if (!database_fit_for_start(log, database, backups)) return false;
    backup_database(log, database, backups);
    return true;
}

// The maintenance run of REBUILD_SUMS_OPTION: one transaction, so pages read the old sums or the
// new ones, never a mix.
void rebuild_sums(spdlog::logger& log, const db::Database& database) {
    const std::vector<std::string> wrong = database.with_connection([](db::Connection& c) {
        c.begin_write();
        return services::rebuild_booking_sums(c);
    });
    for (const std::string& group : wrong) log.warn("Gespeicherte Summe wich ab: {}", group);
    log.info("Summen der Buchungen neu berechnet: {} Gruppe(n) wichen ab.", wrong.size());
}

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

ParsedArguments parse_arguments(int argc, const char* const* argv) {
    StartOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == RESTORE_OPTION) {
            options.restore_latest_backup = true;
        } else if (argument == REBUILD_SUMS_OPTION) {
            options.rebuild_sums = true;
        } else if (argument == "--help" || argument == "-h") {
            options.show_help = true;
        } else {
            return {std::nullopt, fmt::format("Unbekannte Option: {} (zentavo-backend --help zeigt die Optionen)", argument)};
        }
    }
    return {options, {}};
}

std::string usage_text() {
    return fmt::format(
        "Aufruf: zentavo-backend [{}] [{}]\n"
        "Startet das Zentavo-Backend auf dem Datenverzeichnis (ZENTAVO_DATA_DIR).\n"
        "  {}  ersetzt zentavo.db durch die neueste intakte Sicherung aus backups/;\n"
        "      die bisherige Datei bleibt als zentavo.db.beschaedigt-<Zeit> erhalten (war sie intakt:\n"
        "      zentavo.db.ersetzt-<Zeit>). Danach startet es normal.\n"
        "  {}  berechnet die gespeicherten Summen der Buchungen (Anzahl, Saldo, Jahre, Monatssummen)\n"
        "      neu aus den Buchungen und protokolliert, welche abwichen. Danach startet es normal.\n",
        RESTORE_OPTION, REBUILD_SUMS_OPTION, RESTORE_OPTION, REBUILD_SUMS_OPTION);
}

int run_backend(const StartOptions& options) {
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
        warn_of_damaged_config(*log);
        int port = choose_port(start_port(*log));

        // zentavo.db of the data directory is what the backups hold, whatever ZENTAVO_DB says.
        const fs::path database = data / "zentavo.db";
        const fs::path backups = backups_dir();
        if (options.restore_latest_backup && !restore_latest_backup(*log, database, backups)) return 1;
        if (options.restore_latest_backup) {
            // Right after a restore the ledger is a copy of the newest backup already; another
            // copy would only push an older one out.
            if (!database_fit_for_start(*log, database, backups)) return 1;
        } else if (!check_and_back_up(*log, database, backups)) {
            return 1;
        }

        services::Ledger ledger(configured_data_paths());
        try {
            db::migrate::run_pending(ledger.database);
        } catch (const std::exception& e) {
            log_with_trace(*log, fmt::format("Migrationen fehlgeschlagen: {}", e.what()), std::current_exception());
            return 1;
        }
        if (options.rebuild_sums) rebuild_sums(*log, ledger.database);

        std::unique_ptr<web::App> app = web::create_app(ledger, routes::route_groups(util::debug_enabled()));

        // The port file is written once the port is bound: written before, it could send a
        // client to another process already listening there.
        const auto announce = [&log](int bound) {
            if (auto port_file = util::env_value("ZENTAVO_PORT_FILE")) {
                try {
                    write_port_file(*port_file, bound);
                } catch (const std::exception& e) {
                    log->warn("Port-Datei konnte nicht geschrieben werden: {}", e.what());
                }
            }
            log->info("Server läuft auf http://{}:{}", HOST, bound);
        };
        // The port was free when it was chosen; another process may have taken it while the
        // ledger was checked and migrated. Then the next free one is taken, as at the choice.
        constexpr int BIND_ATTEMPTS = 5;
        for (int attempt = 1;; ++attempt) {
            try {
                app->listen(HOST, port, announce);
                return 0;
            } catch (const web::PortTakenError& e) {
                if (attempt == BIND_ATTEMPTS) {
                    log_with_trace(*log, fmt::format("Server konnte nicht gestartet werden: {}", e.what()), std::current_exception());
                    return 2;
                }
                const int next = choose_port(port + 1);
                log->warn("Port {} ist inzwischen belegt ({}), verwende {}", port, e.what(), next);
                port = next;
            } catch (const web::ListenError& e) {
                log_with_trace(*log, fmt::format("Server konnte nicht gestartet werden: {}", e.what()), std::current_exception());
                return 2;
            }
        }
    } catch (const std::exception& e) {
        log->error("Start fehlgeschlagen: {}", e.what());
        return 1;
    }
}

}  // namespace zentavo::runtime
