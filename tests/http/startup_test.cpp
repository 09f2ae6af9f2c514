// The real backend executable, started as the desktop shell starts it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <regex>
#include <thread>

#include "db/migrate.h"
#include "support/backend_process.h"
#include "support/temp_dir.h"

namespace zentavo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<fs::path> backups_in(const fs::path& data) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(data / "backups", ec)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

void run_sql(const fs::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// A listening socket that keeps a port busy for one scope.
class BusyPort {
public:
    explicit BusyPort(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd_, 1) == 0;
    }
    ~BusyPort() { ::close(fd_); }
    bool bound() const { return bound_; }

private:
    int fd_;
    bool bound_ = false;
};

// The migrations the source tree ships, in the order they run.
std::vector<db::migrate::Migration> shipped_migrations() {
    return db::migrate::get_pending_migrations(fs::path(ZENTAVO_TEST_SOURCE_DIR) / ".." / "migrations");
}

TEST(Startup, FirstStartCreatesEverythingAndAnswersTheHealthProbe) {
    TempDir dir;
    BackendProcess backend(dir.path());
    ASSERT_TRUE(backend.wait_until_serving()) << backend.stderr_text();

    const std::string port_text = read_text(backend.port_file());
    EXPECT_TRUE(std::regex_match(port_text, std::regex(R"(\d+)"))) << "'" << port_text << "'";

    const HttpAnswer health = http_get(backend.port(), "/healthz");
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(health.content_type, "application/json");
    EXPECT_EQ(health.body, R"({"app":"zentavo","status":"ok"})");

    const fs::path data = backend.data_dir();
    EXPECT_TRUE(fs::exists(data / "zentavo.db"));
    EXPECT_TRUE(backups_in(data).empty());
    EXPECT_TRUE(std::regex_match(read_text(data / "config.json"), std::regex(R"(\{\n    "SECRET_KEY": "[0-9a-f]{64}"\n\})")));

    const std::string desktop_log = read_text(data / "logs" / "desktop.log");
    const std::string ts = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3})";
    EXPECT_TRUE(std::regex_search(desktop_log, std::regex("^" + ts + " INFO Starte Zentavo-Backend \\(Datenverzeichnis: " + data.string() + "\\)\n")))
        << desktop_log;
    EXPECT_TRUE(std::regex_search(desktop_log, std::regex(ts + " INFO Server läuft auf http://127\\.0\\.0\\.1:" + port_text + "\n")));
    const std::size_t shipped = shipped_migrations().size();
    EXPECT_NE(backend.stdout_text().find(fmt::format("✅ Alle Migrationen erfolgreich angewendet ({})", shipped)), std::string::npos);
    EXPECT_NE(read_text(data / "logs" / "orvanta.log").find("[INFO] app: Log-Level: INFO"), std::string::npos);
}

TEST(Startup, SecondStartBacksUpWithVersionAndKeepsTheConfig) {
    TempDir dir;
    std::string config;
    {
        BackendProcess first(dir.path());
        ASSERT_TRUE(first.wait_until_serving()) << first.stderr_text();
        config = read_text(first.data_dir() / "config.json");
    }
    BackendProcess second(dir.path());
    ASSERT_TRUE(second.wait_until_serving()) << second.stderr_text();
    EXPECT_EQ(read_text(second.data_dir() / "config.json"), config);
    const auto backups = backups_in(second.data_dir());
    ASSERT_EQ(backups.size(), 1u);
    const int latest = std::stoi(shipped_migrations().back().version);
    EXPECT_TRUE(std::regex_match(backups[0].filename().string(), std::regex(fmt::format(R"(zentavo_pre_mig_v{}_\d{{4}}-\d\d-\d\d_\d{{6}}\.db)", latest))))
        << backups[0];
    EXPECT_NE(read_text(second.data_dir() / "logs" / "desktop.log").find("INFO DB-Backup erstellt: " + backups[0].filename().string()),
              std::string::npos);
    EXPECT_NE(second.stdout_text().find("✅ Datenbank ist auf dem neuesten Stand"), std::string::npos);
}

TEST(Startup, BackupOfADatabaseWithoutMigrationsIsUnknownAndOnlyFiveAreKept) {
    TempDir dir;
    const fs::path data = dir / "data";
    fs::create_directories(data / "backups");
    run_sql(data / "zentavo.db", "CREATE TABLE notizen (text TEXT); INSERT INTO notizen VALUES ('bleibt');");
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24);
    for (int i = 1; i <= 5; ++i) {
        const fs::path old = data / "backups" / fmt::format("zentavo_pre_mig_v1_2020-01-0{}_000000.db", i);
        write_text(old, "alt");
        fs::last_write_time(old, old_time + std::chrono::minutes(i));
    }
    write_text(data / "backups" / "notes.txt", "keine Sicherung");

    BackendProcess backend(dir.path());
    ASSERT_TRUE(backend.wait_until_serving()) << backend.stderr_text();
    const auto backups = backups_in(data);
    std::vector<std::string> names;
    for (const auto& file : backups) names.push_back(file.filename().string());
    ASSERT_EQ(names.size(), 6u);  // five backups and the unrelated file
    EXPECT_EQ(std::count(names.begin(), names.end(), "zentavo_pre_mig_v1_2020-01-01_000000.db"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "notes.txt"), 1);
    EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.rfind("zentavo_pre_mig_vunknown_", 0) == 0; }), 1);
}

TEST(Startup, PortSearchSkipsBusyPortsAndSurvivesAnUnusableSetting) {
    TempDir dir;
    const int start = pick_test_port();
    BusyPort busy(start);
    ASSERT_TRUE(busy.bound());
    {
        BackendProcess backend(dir.path(), {{"ZENTAVO_PORT", std::to_string(start)}});
        ASSERT_TRUE(backend.wait_until_serving()) << backend.stderr_text();
        EXPECT_GT(backend.port(), start);
    }
    TempDir other;
    BackendProcess backend(other.path(), {{"ZENTAVO_PORT", "fünftausend"}});
    ASSERT_TRUE(backend.wait_until_serving()) << backend.stderr_text();
    EXPECT_GE(backend.port(), 5001);
    EXPECT_NE(read_text(backend.data_dir() / "logs" / "desktop.log").find("WARNING Ungültiger Wert für ZENTAVO_PORT: fünftausend"),
              std::string::npos);
}

TEST(Startup, FailedMigrationEndsWithStatusOneBeforeThePortFile) {
    TempDir dir;
    fs::create_directories(dir / "data");
    run_sql(dir / "data" / "zentavo.db", "CREATE TABLE buchungen (id INTEGER);");
    BackendProcess backend(dir.path());
    EXPECT_EQ(backend.wait_for_exit(), 1);
    EXPECT_FALSE(fs::exists(backend.port_file()));
    const std::string log = read_text(backend.data_dir() / "logs" / "desktop.log");
    EXPECT_NE(log.find("ERROR Migrationen fehlgeschlagen: table buchungen already exists"), std::string::npos) << log;
    EXPECT_NE(backend.stdout_text().find("❌ Fehler bei Migration 001: table buchungen already exists"), std::string::npos);
}

TEST(Startup, CorruptDatabaseIsNeverOverwritten) {
    TempDir dir;
    fs::create_directories(dir / "data");
    const std::string garbage(8192, 'x');
    write_text(dir / "data" / "zentavo.db", garbage);
    BackendProcess backend(dir.path());
    EXPECT_EQ(backend.wait_for_exit(), 1);
    EXPECT_EQ(read_text(dir / "data" / "zentavo.db"), garbage);
    const std::string log = read_text(backend.data_dir() / "logs" / "desktop.log");
    EXPECT_NE(log.find("WARNING DB-Backup fehlgeschlagen: file is not a database"), std::string::npos) << log;
    EXPECT_NE(log.find("ERROR Migrationen fehlgeschlagen: file is not a database"), std::string::npos) << log;
    EXPECT_TRUE(backups_in(backend.data_dir()).empty());
}

TEST(Startup, BrokenConfigIsKeptAndATemporaryKeyIsUsed) {
    TempDir dir;
    fs::create_directories(dir / "data");
    write_text(dir / "data" / "config.json", "{ kaputt");
    BackendProcess backend(dir.path());
    ASSERT_TRUE(backend.wait_until_serving()) << backend.stderr_text();
    EXPECT_EQ(read_text(dir / "data" / "config.json"), "{ kaputt");
    EXPECT_NE(read_text(dir / "data" / "logs" / "orvanta.log").find("[WARNING] app: Kein SECRET_KEY konfiguriert"), std::string::npos);
}

TEST(Startup, DataDirectoryThatCannotBeCreatedEndsWithStatusOne) {
    TempDir dir;
    write_text(dir / "blocker", "eine Datei, kein Ordner");
    BackendProcess backend(dir.path(), {{"ZENTAVO_DATA_DIR", (dir / "blocker" / "data").string()}});
    EXPECT_EQ(backend.wait_for_exit(), 1);
    EXPECT_NE(backend.stderr_text().find("Zentavo-Backend konnte nicht starten"), std::string::npos) << backend.stderr_text();
}

TEST(Startup, ServesOnlyOneBackendPerPort) {
    TempDir a;
    TempDir b;
    const int start = pick_test_port();
    BackendProcess first(a.path(), {{"ZENTAVO_PORT", std::to_string(start)}});
    ASSERT_TRUE(first.wait_until_serving()) << first.stderr_text();
    BackendProcess second(b.path(), {{"ZENTAVO_PORT", std::to_string(first.port())}});
    ASSERT_TRUE(second.wait_until_serving()) << second.stderr_text();
    EXPECT_NE(first.port(), second.port());
}

// The watchdog ends the backend when the process that started it ends. This test adopts the
// orphaned backend (child subreaper) so it can read the exit status.
TEST(Startup, WatchdogEndsTheBackendWhenItsParentEnds) {
    TempDir dir;
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const fs::path port_file = dir / "port";
    std::map<std::string, std::string> env{{"PATH", "/usr/bin:/bin"},
                                           {"HOME", dir.path().string()},
                                           {"ZENTAVO_DATA_DIR", (dir / "data").string()},
                                           {"ZENTAVO_PORT_FILE", port_file.string()},
                                           {"ZENTAVO_PORT", std::to_string(pick_test_port())},
                                           {"ZENTAVO_PARENT_WATCH", "1"}};
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t shell = ::fork();
    if (shell == 0) {
        // The stand-in shell: start the backend, report its pid, wait until it serves, end.
        const pid_t backend = spawn_backend(env, dir / "stdout.txt", dir / "stderr.txt");
        (void)!::write(pipe_fds[1], &backend, sizeof backend);
        for (int i = 0; i < 1500 && !fs::exists(port_file); ++i) std::this_thread::sleep_for(10ms);
        std::_Exit(0);
    }
    pid_t backend = -1;
    ASSERT_EQ(::read(pipe_fds[0], &backend, sizeof backend), static_cast<ssize_t>(sizeof backend));
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(shell, &status, 0), shell);
    ASSERT_TRUE(fs::exists(port_file)) << read_text(dir / "stderr.txt");

    bool ended = false;
    for (int i = 0; i < 500 && !ended; ++i) {
        if (::waitpid(backend, &status, WNOHANG) == backend) ended = true;
        else std::this_thread::sleep_for(10ms);
    }
    if (!ended) {
        ::kill(backend, SIGKILL);
        ::waitpid(backend, &status, 0);
    }
    ASSERT_TRUE(ended) << "the backend outlived its parent";
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(read_text(dir / "data" / "logs" / "desktop.log").find("INFO Elternprozess (Tauri) beendet — Backend wird heruntergefahren."),
              std::string::npos);
}

}  // namespace
}  // namespace zentavo::test
