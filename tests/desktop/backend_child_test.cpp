// The desktop window's handling of its backend, without a display: the port file, the health
// answer, the log tail, which addresses stay in the window, and the child process itself
// (stand-in programs for the ways a start goes wrong, the real backend for the way it goes right).
#include <gtest/gtest.h>

#include <httplib.h>

#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

#include "backend_child.h"
#include "runtime/backups.h"
#include "support/backend_process.h"
#include "support/temp_dir.h"

namespace zentavo::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::read_text;
using test::ScopedEnv;
using test::TempDir;
using test::write_text;

TEST(PortFile, OnlyAPortNumberOfDigitsIsTaken) {
    const std::vector<std::pair<std::string, std::optional<int>>> cases{
        {"5001", 5001}, {"1", 1}, {"65535", 65535}, {"05001", 5001},
        {"", std::nullopt}, {"0", std::nullopt}, {"65536", std::nullopt}, {"123456", std::nullopt},
        {"5001\n", std::nullopt}, {" 5001", std::nullopt}, {"50x1", std::nullopt}, {"-1", std::nullopt},
        {"+5001", std::nullopt}, {"5001 ", std::nullopt}, {"\xef\xbc\x95\xef\xbc\x90", std::nullopt},  // full-width digits
    };
    for (const auto& [text, port] : cases) EXPECT_EQ(parse_port_file(text), port) << "'" << text << "'";
}

TEST(HealthAnswer, OnlyTheBackendsOwnAnswerCounts) {
    const std::string ours = R"({"app":"zentavo","status":"ok"})";
    struct Case {
        int status;
        std::string content_type;
        std::string body;
        bool accepted;
    };
    const std::vector<Case> cases{
        {200, "application/json", ours, true},
        {200, "application/json; charset=utf-8", ours, true},
        {200, "Application/JSON", R"({ "status": "ok", "app": "zentavo" })", true},
        {500, "application/json", ours, false},
        {204, "application/json", ours, false},
        {200, "text/html", ours, false},
        {200, "", ours, false},
        {200, "application/json", R"({"app":"zentavo","status":"ok","version":2})", false},
        {200, "application/json", R"({"app":"andere-app","status":"ok"})", false},
        {200, "application/json", R"({"app":"zentavo","status":"starting"})", false},
        {200, "application/json", R"({"app":"zentavo"})", false},
        {200, "application/json", R"(["zentavo","ok"])", false},
        {200, "application/json", R"({"app":"zentavo","status":"ok"} trailing)", false},
        {200, "application/json", "<html><body>Router</body></html>", false},
        {200, "application/json", "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_health_answer(c.status, c.content_type, c.body), c.accepted) << c.status << " " << c.content_type << " " << c.body;
    }
}

TEST(LogTail, KeepsTheLastLinesOfWhatTheBackendWrote) {
    EXPECT_EQ(last_lines("a\nb\nc\n", 2), "b\nc");
    EXPECT_EQ(last_lines("a\nb\nc", 5), "a\nb\nc");
    EXPECT_EQ(last_lines("a\n\nc\n", 2), "\nc");
    EXPECT_EQ(last_lines("", 3), "");
    EXPECT_EQ(last_lines("a\nb", 0), "");

    TempDir dir;
    EXPECT_EQ(log_tail(dir / "fehlt.log", 20), "");

    std::string small;
    for (int i = 1; i <= 30; ++i) small += "Zeile " + std::to_string(i) + "\n";
    write_text(dir / "klein.log", small);
    const std::string tail = log_tail(dir / "klein.log", 20);
    EXPECT_TRUE(tail.starts_with("Zeile 11\n")) << tail;
    EXPECT_TRUE(tail.ends_with("Zeile 30")) << tail;

    // Only the end of a large log is read; the line the cut went through is left out whole.
    const std::string long_line(50 * 1024, 'x');
    write_text(dir / "gross.log", "Anfang\n" + long_line + "\n" + long_line + "\nEnde ä\n");
    EXPECT_EQ(log_tail(dir / "gross.log", 20), long_line + "\nEnde ä");
}

TEST(RestoreOffer, OnlyTheBackendsLastLineRefusingADamagedLedgerOffersIt) {
    const std::string refusal =
        "INFO Starte Zentavo-Backend\nERROR Datenbank /d/zentavo.db ist beschädigt (x): ... Wiederherstellen mit: zentavo-backend --restore-latest-backup";
    const auto failed = [](std::string details) {
        return BackendEvent{BackendEvent::Kind::Failed, 0, {}, "Das Backend konnte nicht starten (Exit-Status 1).", std::move(details)};
    };
    EXPECT_TRUE(offers_restore(failed(refusal)));
    EXPECT_TRUE(offers_restore(failed(refusal + "\n")));
    // A later run that failed otherwise: the old refusal is still in the log's tail.
    EXPECT_FALSE(offers_restore(failed(refusal + "\nINFO Starte Zentavo-Backend\nERROR Server konnte nicht gestartet werden: belegt")));
    EXPECT_FALSE(offers_restore(failed("ERROR Migrationen fehlgeschlagen: table buchungen already exists")));
    EXPECT_FALSE(offers_restore(BackendEvent{BackendEvent::Kind::Ready, 5001, "http://127.0.0.1:5001/", {}, refusal}));
}

TEST(BackendUri, OnlyTheBackendsOwnOriginStaysInTheWindow) {
    const std::vector<std::pair<std::string, bool>> cases{
        {"http://127.0.0.1:5001/", true},
        {"http://127.0.0.1:5001", true},
        {"http://127.0.0.1:5001/dashboard?jahr=2024#oben", true},
        {"http://127.0.0.1:5001?x=1", true},
        {"http://127.0.0.1:50011/", false},
        {"http://127.0.0.1:500/", false},
        {"http://127.0.0.1:5002/", false},
        {"http://127.0.0.1:5001@example.org/", false},
        {"http://127.0.0.1:5001.example.org/", false},
        {"https://127.0.0.1:5001/", false},
        {"http://localhost:5001/", false},
        {"https://example.org/?next=http://127.0.0.1:5001/", false},
        {"file:///etc/passwd", false},
        {"about:blank", false},
    };
    for (const auto& [uri, own] : cases) EXPECT_EQ(is_backend_uri(uri, 5001), own) << uri;
}

// The events of one backend run as the window would receive them.
class EventQueue {
public:
    void push(const BackendEvent& event) {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
        arrived_.notify_all();
    }
    std::optional<BackendEvent> next(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        if (!arrived_.wait_for(lock, limit, [&] { return !events_.empty(); })) return std::nullopt;
        BackendEvent event = events_.front();
        events_.pop_front();
        return event;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<BackendEvent> events_;
};

bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

class BackendChildTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(tmp_); }

    // A stand-in backend: a shell script that records its pid first.
    fs::path stand_in(const std::string& body) {
        const fs::path file = dir_ / "backend.sh";
        write_text(file, "#!/bin/sh\necho $$ > '" + (dir_ / "pid").string() + "'\n" + body + "\n");
        ::chmod(file.c_str(), 0755);
        return file;
    }
    BackendOptions options(fs::path executable, std::chrono::milliseconds start_limit = 15s) const {
        return BackendOptions{std::move(executable), start_log(), start_limit, 300ms, {}};
    }
    fs::path start_log() const { return dir_ / "data" / "logs" / "desktop.log"; }
    pid_t recorded_pid() const { return std::stoi(read_text(dir_ / "pid")); }
    // Port file folders are made below TMPDIR; an empty one means every folder was removed.
    bool port_folders_removed() const { return fs::is_empty(tmp_); }

    TempDir dir_;
    fs::path tmp_ = dir_ / "tmp";
    ScopedEnv tmpdir_{"TMPDIR", tmp_.string()};
    ScopedEnv data_dir_{"ZENTAVO_DATA_DIR", (dir_ / "data").string()};
    EventQueue events_;
};

TEST_F(BackendChildTest, AFailedStartIsToldInGermanAndLeavesNothingBehind) {
    httplib::Server other_program;
    other_program.Get("/healthz", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"app":"router","status":"ok"})", "application/json");
    });
    other_program.Get("/.*", [](const httplib::Request&, httplib::Response& res) { res.set_content("<h1>Router</h1>", "text/html"); });
    const int other_port = other_program.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { other_program.listen_after_bind(); });

    struct Case {
        std::string name;
        std::string script;
        std::chrono::milliseconds start_limit;
        std::string reason;
        std::string details;
    };
    const std::string log = start_log().string();
    const std::vector<Case> cases{
        {"port file with more than digits", "printf '50x1' > \"$ZENTAVO_PORT_FILE\"\nexec sleep 60", 15s,
         "Die Port-Datei des Backends enthält keine gültige Portnummer.", ""},
        {"another program answers on the port", "printf '" + std::to_string(other_port) + "' > \"$ZENTAVO_PORT_FILE\"\nexec sleep 60", 15s,
         "Auf Port " + std::to_string(other_port) + " antwortet ein anderes Programm als das Zentavo-Backend.", ""},
        {"start-up fails before the log exists", "echo 'Zentavo-Backend konnte nicht starten: Datenverzeichnis' >&2\nexit 1", 15s,
         "Das Backend konnte nicht starten (Exit-Status 1).", "Zentavo-Backend konnte nicht starten: Datenverzeichnis"},
        {"the server cannot listen", "mkdir -p \"$(dirname '" + log + "')\"\necho 'INFO Starte Zentavo-Backend' >> '" + log +
                                         "'\necho 'ERROR Server konnte nicht gestartet werden: belegt' >> '" + log + "'\nexit 2",
         15s, "Das Backend konnte seinen Server nicht starten, der Port ist belegt (Exit-Status 2).",
         "INFO Starte Zentavo-Backend\nERROR Server konnte nicht gestartet werden: belegt"},
        {"no answer in time, SIGTERM ignored", "trap '' TERM\nexec sleep 60", 1s,
         "Das Backend hat nicht innerhalb von 1 Sekunden geantwortet.", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_ / "data");
        fs::remove(dir_ / "pid");
        BackendChild child(options(stand_in(c.script), c.start_limit), [&](const BackendEvent& e) { events_.push(e); });
        child.start();
        const auto event = events_.next(20s);
        ASSERT_TRUE(event);
        EXPECT_EQ(event->kind, BackendEvent::Kind::Failed);
        EXPECT_EQ(event->reason, c.reason);
        EXPECT_EQ(event->details, c.details);
        EXPECT_FALSE(offers_restore(*event));
        // Told only once the stand-in is gone and its port file's folder removed.
        EXPECT_TRUE(process_gone(recorded_pid()));
        EXPECT_TRUE(port_folders_removed());
        child.stop();
        EXPECT_FALSE(events_.next(0ms));
    }
    {
        SCOPED_TRACE("no backend beside the window");
        const fs::path missing = dir_ / "fehlt";
        BackendChild child(options(missing), [&](const BackendEvent& e) { events_.push(e); });
        child.start();
        const auto event = events_.next(20s);
        ASSERT_TRUE(event);
        EXPECT_EQ(event->reason, "Das Backend " + missing.string() + " konnte nicht gestartet werden (fehlt es oder ist es nicht ausführbar?).");
        EXPECT_TRUE(port_folders_removed());
    }
    other_program.stop();
    serving.join();
}

TEST_F(BackendChildTest, TheBackendGetsTheWatchdogAndItsOwnPortFileWhateverTheWindowInherited) {
    ScopedEnv watch("ZENTAVO_PARENT_WATCH", "0");
    ScopedEnv port_file("ZENTAVO_PORT_FILE", (dir_ / "elsewhere").string());
    const fs::path seen = dir_ / "env";
    BackendChild child(options(stand_in("echo \"$ZENTAVO_PARENT_WATCH|$ZENTAVO_DATA_DIR|$ZENTAVO_PORT_FILE\" > '" + seen.string() + "'\nexit 1")),
                       [&](const BackendEvent& e) { events_.push(e); });
    child.start();
    ASSERT_TRUE(events_.next(20s));
    const std::string text = read_text(seen);
    EXPECT_TRUE(text.starts_with("1|" + (dir_ / "data").string() + "|" + tmp_.string() + "/zentavo-")) << text;
    EXPECT_TRUE(text.ends_with("/port\n")) << text;
}

TEST_F(BackendChildTest, TheRealBackendServesEndsWhenStoppedAndAnEndAfterTheStartIsTold) {
    ScopedEnv port("ZENTAVO_PORT", std::to_string(test::pick_test_port()));
    {
        BackendChild child(options(ZENTAVO_BACKEND_EXE), [&](const BackendEvent& e) { events_.push(e); });
        child.start();
        const auto ready = events_.next(30s);
        ASSERT_TRUE(ready);
        ASSERT_EQ(ready->kind, BackendEvent::Kind::Ready) << ready->reason << "\n" << ready->details;
        EXPECT_EQ(ready->url, "http://127.0.0.1:" + std::to_string(ready->port) + "/");
        EXPECT_EQ(test::http_get(ready->port, "/healthz").body, R"({"app":"zentavo","status":"ok"})");
        const pid_t pid = child.pid();
        EXPECT_NE(read_text(fs::path("/proc") / std::to_string(pid) / "environ").find(std::string("\0ZENTAVO_PARENT_WATCH=1\0", 24)), std::string::npos);
        EXPECT_FALSE(port_folders_removed());

        child.stop();
        EXPECT_TRUE(process_gone(pid));
        EXPECT_TRUE(port_folders_removed());
        EXPECT_FALSE(events_.next(0ms));
    }
    {
        BackendChild child(options(ZENTAVO_BACKEND_EXE), [&](const BackendEvent& e) { events_.push(e); });
        child.start();
        const auto ready = events_.next(30s);
        ASSERT_TRUE(ready);
        ASSERT_EQ(ready->kind, BackendEvent::Kind::Ready) << ready->reason;
        ::kill(child.pid(), SIGKILL);
        const auto ended = events_.next(10s);
        ASSERT_TRUE(ended);
        EXPECT_EQ(ended->kind, BackendEvent::Kind::Failed);
        EXPECT_EQ(ended->reason, "Das Backend wurde durch Signal 9 beendet.");
        EXPECT_NE(ended->details.find("INFO Server läuft auf http://127.0.0.1:" + std::to_string(ready->port)), std::string::npos) << ended->details;
        EXPECT_TRUE(port_folders_removed());
    }
}

TEST_F(BackendChildTest, ADamagedLedgerIsRefusedWithTheOfferAndTheRestoreRunStartsTheRealBackend) {
    ScopedEnv port("ZENTAVO_PORT", std::to_string(test::pick_test_port()));
    const fs::path data = dir_ / "data";
    fs::create_directories(data / "backups");
    sqlite3* backup = nullptr;
    ASSERT_EQ(sqlite3_open((data / "backups" / "zentavo_pre_mig_v7_2024-01-01_000000.db").c_str(), &backup), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(backup, "CREATE TABLE notizen (text TEXT)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(backup);
    write_text(data / "zentavo.db", std::string(8192, 'x'));
    {
        BackendChild child(options(ZENTAVO_BACKEND_EXE), [&](const BackendEvent& e) { events_.push(e); });
        child.start();
        const auto refused = events_.next(30s);
        ASSERT_TRUE(refused);
        ASSERT_EQ(refused->kind, BackendEvent::Kind::Failed);
        EXPECT_TRUE(offers_restore(*refused)) << refused->details;
    }
    BackendOptions restoring = options(ZENTAVO_BACKEND_EXE);
    restoring.arguments = {runtime::RESTORE_OPTION};
    BackendChild child(std::move(restoring), [&](const BackendEvent& e) { events_.push(e); });
    child.start();
    const auto ready = events_.next(30s);
    ASSERT_TRUE(ready);
    ASSERT_EQ(ready->kind, BackendEvent::Kind::Ready) << ready->reason << "\n" << ready->details;
    bool kept_aside = false;
    for (const auto& entry : fs::directory_iterator(data)) kept_aside |= entry.path().filename().string().starts_with("zentavo.db.beschaedigt-");
    EXPECT_TRUE(kept_aside);
}

}  // namespace
}  // namespace zentavo::desktop
