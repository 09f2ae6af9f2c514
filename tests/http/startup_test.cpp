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

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <regex>
#include <thread>

#include "db/migrate.h"
#include "runtime/backups.h"
#include "support/backend_process.h"
#include "support/temp_dir.h"
#include "support/web_client.h"
#include "util/dates.h"

namespace zentavo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Entries of backups/, apart from the note of which backup was made last.
std::vector<fs::path> backups_in(const fs::path& data) {
    // Sorted by path, so the order does not depend on how the file system lists entries. A missing
    // backups/ folder sets ec and yields an empty list instead of an exception, which the
    // first-start tests rely on.
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(data / "backups", ec)) {
        if (entry.path().filename() != runtime::BACKUP_STATE_FILE) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Opens or creates the database, runs the statements in `sql` in one go and closes it again, so
// the backend started next finds no connection left open. ASSERT_* needs a void function, hence no
// result; a failure marks the test as failed but returns only from this helper.
void run_sql(const fs::path& file, const std::string& sql) {
    // SQLite creates a missing file but not a missing folder.
    fs::create_directories(file.parent_path());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// A small intact database whose table notizen holds `text`.
void make_database(const fs::path& file, const std::string& text) { run_sql(file, "CREATE TABLE notizen (text TEXT); INSERT INTO notizen VALUES ('" + text + "');"); }

// Opens read-only, so looking at a file can neither create nor change it. A missing file, a
// damaged one or a missing table all end in the placeholder text, which then shows up in the
// caller's failed comparison.
std::string notiz_of(const fs::path& file) {
    sqlite3* db = nullptr;
    std::string text = "(nicht lesbar)";
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT text FROM notizen", -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
            // The text must be copied before the finalize below, which ends the life of the
            // column's memory.
            text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        }
        // A failed prepare leaves stmt null, and finalizing null does nothing.
        sqlite3_finalize(stmt);
    }
    // SQLite usually hands out a handle even when opening fails, so the close stands outside the
    // if.
    sqlite3_close(db);
    return text;
}

// A database of many pages with every page after the first zeroed: the header still reads as
// SQLite, the tables are gone.
void make_zeroed_pages_database(const fs::path& file) {
    // The page size has to be set before the first table exists. 200 rows of 500 digits make about
    // 100,000 bytes, some two dozen pages of 4096.
    run_sql(file,
            "PRAGMA page_size=4096; CREATE TABLE notizen (text TEXT);"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) INSERT INTO notizen SELECT printf('%0500d', i) FROM n;");
    std::string bytes = read_text(file);
    // Above two pages there is at least one whole page behind the first to zero, and begin() +
    // 4096 below lies inside the string.
    ASSERT_GT(bytes.size(), 8192u);
    // Page 1 also holds the schema, so the file still names its table; the damage shows once the
    // table's own pages are read.
    std::fill(bytes.begin() + 4096, bytes.end(), '\0');
    write_text(file, bytes);
}

// Every entry of a folder with its content.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    // Keyed by file name with the whole content as value, so comparing two snapshots finds added,
    // removed, renamed and changed files in one step. A missing folder gives an empty map.
    for (const auto& entry : fs::directory_iterator(folder, ec)) files[entry.path().filename().string()] = read_text(entry.path());
    return files;
}

// Five intact backups a day old ("stand 1" oldest .. "stand 5"), and a damaged one newer than
// all of them: its name must never be offered for a restore. Returns the newest intact one.
fs::path place_backups(const fs::path& data) {
    fs::create_directories(data / "backups");
    // The files are written within moments of each other, so their times are set by hand. A base
    // one day back keeps them older than whatever the backend writes during the test.
    const auto day_ago = fs::file_time_type::clock::now() - std::chrono::hours(24);
    fs::path newest;
    for (int i = 1; i <= 5; ++i) {
        newest = data / "backups" / fmt::format("zentavo_pre_mig_v7_2024-01-0{}_000000.db", i);
        make_database(newest, fmt::format("stand {}", i));
        // Set after the database is closed, since writing would renew the time. Name and time both
        // rise with i: "stand 1" gets one minute past the base, "stand 5" five minutes, so sorting
        // by either gives the same order.
        fs::last_write_time(newest, day_ago + std::chrono::minutes(i));
    }
    const fs::path damaged = data / "backups" / "zentavo_pre_mig_v7_2024-01-06_000000.db";
    // Plain text without the SQLite header, under a name that fits the backup pattern: it can be
    // told from a real backup by its content alone.
    write_text(damaged, "keine Datenbank");
    fs::last_write_time(damaged, day_ago + std::chrono::minutes(6));
    return newest;
}

// Entries of `folder` whose names match `pattern`.
std::vector<fs::path> entries_matching(const fs::path& folder, const std::string& pattern) {
    std::vector<fs::path> found;
    // Without an error code a missing folder throws here and fails the test, unlike in backups_in.
    for (const auto& entry : fs::directory_iterator(folder)) {
        // regex_match has to cover the whole name, so a pattern for side files such as
        // zentavo\.db\..* does not hit zentavo.db itself.
        if (std::regex_match(entry.path().filename().string(), std::regex(pattern))) found.push_back(entry.path());
    }
    return found;
}

// A listening socket that keeps a port busy for one scope.
class BusyPort {
public:
    // Binds and listens on the loopback address without accepting a connection; holding the socket
    // is enough to keep the port taken. The constructor does not throw, so the result is read
    // through bound().
    explicit BusyPort(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd_, 1) == 0;
    }
    ~BusyPort() { ::close(fd_); }
    // False when the port was taken already or a call failed. A test has to check this first,
    // because skipping a port proves nothing unless it was really held.
    bool bound() const { return bound_; }

private:
    int fd_;
    bool bound_ = false;
};

// The migrations the source tree ships, in the order they run.
std::vector<db::migrate::Migration> shipped_migrations() {
    // Read from the source tree, so the expected count and the latest version follow along when a
    // migration is added.
    return db::migrate::get_pending_migrations(fs::path(ZENTAVO_TEST_SOURCE_DIR) / ".." / "migrations");
}

TEST(Startup, FirstStartCreatesEverythingAndAnswersTheHealthProbe) {
    TempDir dir;
    BackendProcess backend(dir.path());
    ASSERT_TRUE(backend.wait_until_serving()) << backend.stderr_text();

    // The port file must hold digits and nothing else: the pattern covers the whole text, so even
    // a trailing newline would fail.
    const std::string port_text = read_text(backend.port_file());
    EXPECT_TRUE(std::regex_match(port_text, std::regex(R"(\d+)"))) << "'" << port_text << "'";

    const HttpAnswer health = http_get(backend.port(), "/healthz");
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(health.content_type, "application/json");
    // Compared as text, so key order and the absence of spaces count too.
    EXPECT_EQ(health.body, R"({"app":"zentavo","status":"ok"})");

    const fs::path data = backend.data_dir();
    EXPECT_TRUE(fs::exists(data / "zentavo.db"));
    EXPECT_TRUE(backups_in(data).empty());
    // Pins the exact layout: four spaces of indent, a key of 64 lowercase hex digits, which is 32
    // bytes, and no newline after the closing brace.
    EXPECT_TRUE(std::regex_match(read_text(data / "config.json"), std::regex(R"(\{\n    "SECRET_KEY": "[0-9a-f]{64}"\n\})")));

    const std::string desktop_log = read_text(data / "logs" / "desktop.log");
    // Date and time with the milliseconds after a comma, as in 2024-01-05 10:20:30,123.
    const std::string ts = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3})";
    EXPECT_TRUE(std::regex_search(desktop_log, std::regex("^" + ts + " INFO Starte Zentavo-Backend \\(Datenverzeichnis: " + data.string() + "\\)\n")))
        << desktop_log;
    EXPECT_TRUE(std::regex_search(desktop_log, std::regex(ts + " INFO Server läuft auf http://127\\.0\\.0\\.1:" + port_text + "\n")));
    // With twelve shipped migrations, say, the line below has to end in "(12)".
    const std::size_t shipped = shipped_migrations().size();
    EXPECT_NE(backend.stdout_text().find(fmt::format("✅ Alle Migrationen erfolgreich angewendet ({})", shipped)), std::string::npos);
    EXPECT_NE(read_text(data / "logs" / "orvanta.log").find("[INFO] app: Log-Level: INFO"), std::string::npos);
}

TEST(Startup, SecondStartBacksUpWithVersionAndKeepsTheConfig) {
    TempDir dir;
    std::string config;
    {
        // The block destroys the first BackendProcess before the second one starts on the same
        // folder.
        BackendProcess first(dir.path());
        ASSERT_TRUE(first.wait_until_serving()) << first.stderr_text();
        config = read_text(first.data_dir() / "config.json");
    }
    BackendProcess second(dir.path());
    ASSERT_TRUE(second.wait_until_serving()) << second.stderr_text();
    // A start that made a new SECRET_KEY would change this text.
    EXPECT_EQ(read_text(second.data_dir() / "config.json"), config);
    const auto backups = backups_in(second.data_dir());
    ASSERT_EQ(backups.size(), 1u);
    // Versions are text with leading zeros, while backup names carry the plain number: "001"
    // becomes 1 and so v1.
    const int latest = std::stoi(shipped_migrations().back().version);
    // fmt reads single braces as placeholders, so the regex counts are doubled: \d{{4}} comes out
    // as \d{4}.
    EXPECT_TRUE(std::regex_match(backups[0].filename().string(), std::regex(fmt::format(R"(zentavo_pre_mig_v{}_\d{{4}}-\d\d-\d\d_\d{{6}}\.db)", latest))))
        << backups[0];
    EXPECT_NE(read_text(second.data_dir() / "logs" / "desktop.log").find("INFO DB-Backup erstellt: " + backups[0].filename().string()),
              std::string::npos);
    EXPECT_NE(second.stdout_text().find("✅ Datenbank ist auf dem neuesten Stand"), std::string::npos);
}

TEST(Startup, BackupOfADatabaseWithoutMigrationsIsUnknownAndOnlyTheFiveNewestIntactAreKept) {
    TempDir dir;
    const fs::path data = dir / "data";
    make_database(data / "zentavo.db", "bleibt");
    place_backups(data);  // five intact ones and a damaged one newer than them
    // A file that is not named like a backup; pruning has to leave it alone.
    write_text(data / "backups" / "notes.txt", "keine Sicherung");

    BackendProcess backend(dir.path());
    ASSERT_TRUE(backend.wait_until_serving()) << backend.stderr_text();
    std::vector<std::string> names;
    for (const auto& file : backups_in(data)) names.push_back(file.filename().string());
    // The new one and four old intact ones; the damaged one counts for nothing and stays.
    EXPECT_EQ(std::count(names.begin(), names.end(), "zentavo_pre_mig_v7_2024-01-01_000000.db"), 0);
    // Both ends of the kept range plus the two files that pruning must not count. The total below
    // covers the ones in between.
    for (const char* kept : {"zentavo_pre_mig_v7_2024-01-02_000000.db", "zentavo_pre_mig_v7_2024-01-05_000000.db",
                             "zentavo_pre_mig_v7_2024-01-06_000000.db", "notes.txt"}) {
        EXPECT_EQ(std::count(names.begin(), names.end(), kept), 1) << kept;
    }
    // The hand-made ledger has no record of migrations, so its backup carries "unknown" where the
    // version would stand.
    const auto fresh = entries_matching(data / "backups", R"(zentavo_pre_mig_vunknown_\d{4}-\d\d-\d\d_\d{6}\.db)");
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_EQ(notiz_of(fresh[0]), "bleibt");
    // One new backup, the four old ones from 01-02 to 01-05, the damaged 01-06 and notes.txt make
    // seven. The note of the last backup is already left out by backups_in.
    EXPECT_EQ(names.size(), 7u);  // nothing else: no -wal, -shm or temporary file
}

// A start copies the ledger only when it changed since the newest backup or a migration waits.
TEST(Startup, AnUnchangedLedgerIsNotCopiedAgain) {
    TempDir dir;
    const fs::path data = dir / "data";
    // Each call runs one backend until it serves and then destroys it, so the changes made between
    // two starts do not compete with a running one.
    const auto start = [&] {
        BackendProcess backend(dir.path());
        EXPECT_TRUE(backend.wait_until_serving()) << backend.stderr_text();
    };
    const auto backup_count = [&] { return backups_in(data).size(); };
    start();  // the first start creates the ledger: nothing to keep yet
    // This start finds the ledger of the first one and no backup of it, so it makes the single
    // copy that the rest of the test counts from.
    start();
    ASSERT_EQ(backup_count(), 1u);

    start();
    EXPECT_EQ(backup_count(), 1u);
    EXPECT_NE(read_text(data / "logs" / "desktop.log").find("Datenbank unverändert seit der Sicherung "), std::string::npos);

    struct Case {
        const char* name;
        std::function<void()> change;
    };
    // The cases share one data folder and build on each other in this order, each starting from
    // the backup the one before has left.
    const std::vector<Case> cases{
        {"a booking written", [&] { run_sql(data / "zentavo.db", "INSERT INTO buchungen (datum, beschreibung, soll, haben) VALUES ('2026-01-02', 'neu', 1, 0)"); }},
        {"a migration newer than the backup", [&] {
             std::string older = read_text(data / "backups" / ".letzte_sicherung");
             // Replaces the last line of the note, the migration version, with 1. The search
             // starts at size - 2 to step over the final newline: in "a\n7\n" it starts at index
             // 2, finds the newline at 1 and replaces from 2 on, giving "a\n1\n".
             older.replace(older.rfind('\n', older.size() - 2) + 1, std::string::npos, "1\n");
             write_text(data / "backups" / ".letzte_sicherung", older);
         }},
        {"the backup removed", [&] {
             // The first line of the note is the file name of the backup made last.
             const std::string named = read_text(data / "backups" / ".letzte_sicherung");
             fs::remove(data / "backups" / named.substr(0, named.find('\n')));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = backup_count();
        // Removing takes one file away and the next start puts one back, so the count ends where
        // it began. Over the cases it goes from 1 to 2 to 3 and stays at 3, below the five at
        // which old backups are pruned.
        const bool removes = std::string(c.name) == "the backup removed";
        c.change();
        start();
        EXPECT_EQ(backup_count(), removes ? before : before + 1);
        // A second start shows that the first one brought the note up to date; with a stale note
        // it would copy again.
        start();  // and then nothing changed again
        EXPECT_EQ(backup_count(), removes ? before : before + 1);
    }
}

// The window offers "Neu starten": a damaged ledger started again and again must never use up
// the intact backups, and each refusal names the newest one and the way back.
TEST(Startup, ADamagedOrEmptyDatabaseIsNeitherUsedNorCopiedAndEveryBackupStays) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> damage;
        // The log text expected right after the database path. The zeroed pages entry stops at the
        // parenthesis, so the detail inside it is not pinned.
        std::string said;
    };
    const std::vector<Case> cases{
        {"zeroed pages", make_zeroed_pages_database, "ist beschädigt ("},
        {"zero bytes", [](const fs::path& file) { write_text(file, ""); }, "ist leer (0 Byte), obwohl Sicherungen vorhanden sind"},
        {"not a database", [](const fs::path& file) { write_text(file, std::string(8192, 'x')); }, "ist beschädigt (file is not a database)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path data = dir / "data";
        const fs::path database = data / "zentavo.db";
        // The backups have to be there before the start: a zero-byte ledger is refused because of
        // them, and without them it counts as a first start.
        const fs::path newest = place_backups(data);
        c.damage(database);
        const auto backups_before = snapshot(data / "backups");
        const std::string database_before = read_text(database);

        // Five starts match the five intact backups. If each refused start copied the ledger and
        // pruned one old backup, none of the intact ones would be left at the end.
        for (int start = 1; start <= 5; ++start) {
            BackendProcess backend(dir.path());
            ASSERT_EQ(backend.wait_for_exit(), 1) << "start " << start;
            // No port file, so whoever waits for one is not pointed at a backend that has refused
            // to run.
            EXPECT_FALSE(fs::exists(backend.port_file()));
        }
        EXPECT_EQ(snapshot(data / "backups"), backups_before);
        EXPECT_EQ(read_text(database), database_before);
        const std::string log = read_text(data / "logs" / "desktop.log");
        EXPECT_NE(log.find("ERROR Datenbank " + database.string() + " " + c.said), std::string::npos) << log;
        EXPECT_NE(log.find("Neueste intakte Sicherung: " + newest.string() + ". Wiederherstellen mit: zentavo-backend --restore-latest-backup"),
                  std::string::npos)
            << log;
        // The log must not mention a backup at all, neither one that was made nor one that was
        // tried.
        EXPECT_EQ(log.find("DB-Backup"), std::string::npos) << log;
    }
}

// The same zero-byte file that is refused when backups exist. With none there is no sign of a lost
// ledger, so the start goes on and the file gets its tables.
TEST(Startup, AnEmptyDatabaseWithoutBackupsIsAFirstStart) {
    TempDir dir;
    fs::create_directories(dir / "data");
    write_text(dir / "data" / "zentavo.db", "");
    BackendProcess backend(dir.path());
    ASSERT_TRUE(backend.wait_until_serving()) << backend.stderr_text();
    EXPECT_GT(fs::file_size(dir / "data" / "zentavo.db"), 0u);
    EXPECT_TRUE(backups_in(backend.data_dir()).empty());  // an empty file is nothing to keep
}

TEST(Startup, RestoreOptionPutsTheNewestIntactBackupInPlaceAndKeepsTheDamagedFile) {
    TempDir dir;
    const fs::path data = dir / "data";
    const fs::path database = data / "zentavo.db";
    const fs::path newest = place_backups(data);
    make_zeroed_pages_database(database);
    // Read before the start, because the restore moves this file to another name.
    const std::string damaged = read_text(database);
    const auto backups_before = snapshot(data / "backups");
    {
        // The third argument holds the command line options. The option does not end the program:
        // after the restore the backend goes on to serve.
        BackendProcess backend(dir.path(), {}, {"--restore-latest-backup"});
        ASSERT_TRUE(backend.wait_until_serving()) << backend.stderr_text();
        const std::string log = read_text(data / "logs" / "desktop.log");
        // The expected text stops after "beschaedigt-", since the time that follows differs from
        // run to run.
        EXPECT_NE(log.find("INFO Sicherung " + newest.filename().string() + " wiederhergestellt; die bisherige Datenbank liegt unter " +
                           (data / "zentavo.db.beschaedigt-").string()),
                  std::string::npos)
            << log;
    }
    // "stand 5" and not the 01-06 file, which is newer but damaged.
    EXPECT_EQ(notiz_of(database), "stand 5");
    const auto aside = entries_matching(data, R"(zentavo\.db\.beschaedigt-\d{8}-\d{6})");
    ASSERT_EQ(aside.size(), 1u);
    // The damaged ledger is set aside byte for byte, so whatever can still be read from it is not
    // lost.
    EXPECT_EQ(read_text(aside[0]), damaged);
    // The restored ledger is the newest backup already: no copy of it pushes an older one out.
    EXPECT_EQ(snapshot(data / "backups"), backups_before);

    // Without an intact backup there is nothing to restore, and nothing changes.
    TempDir other;
    fs::create_directories(other / "data" / "backups");
    write_text(other / "data" / "backups" / "zentavo_pre_mig_v7_2024-01-01_000000.db", "keine Datenbank");
    make_zeroed_pages_database(other / "data" / "zentavo.db");
    const std::string other_before = read_text(other / "data" / "zentavo.db");
    BackendProcess refused(other.path(), {}, {"--restore-latest-backup"});
    EXPECT_EQ(refused.wait_for_exit(), 1);
    EXPECT_EQ(read_text(other / "data" / "zentavo.db"), other_before);
    EXPECT_NE(read_text(other / "data" / "logs" / "desktop.log").find("ERROR Wiederherstellung nicht möglich: keine intakte Sicherung"), std::string::npos);
    // The pattern asks for a further dot after "db", so the ledger itself does not match, while a
    // copy set aside or a leftover -like "zentavo.db.tmp" would.
    EXPECT_TRUE(entries_matching(other / "data", R"(zentavo\.db\..*)").empty());
}

// "--restore" is the beginning of a real option, so this also shows that a shortened form is not
// accepted. The refusal comes before a ledger is created.
TEST(Startup, UnknownOptionsAreRefusedInGerman) {
    TempDir dir;
    BackendProcess backend(dir.path(), {}, {"--restore"});
    EXPECT_EQ(backend.wait_for_exit(), 1);
    EXPECT_NE(backend.stderr_text().find("Unbekannte Option: --restore"), std::string::npos) << backend.stderr_text();
    EXPECT_FALSE(fs::exists(dir / "data" / "zentavo.db"));
}

// Two starts within one second once gave one backup name, and the second copy replaced the first.
TEST(Startup, BackupsNeverTakeTheNameOfAnotherAndLeaveNoSideFiles) {
    TempDir dir;
    const fs::path data = dir / "data";
    make_database(data / "zentavo.db", "heute");
    // Every name the backups of the next half minute would have had is taken already (by files
    // that are no database, so that pruning never counts or removes them).
    fs::create_directories(data / "backups");
    const auto now = std::chrono::system_clock::now();
    // 31 seconds, from one before now to 29 after, times two version labels make 62 names that are
    // taken.
    for (int second = -1; second < 30; ++second) {
        const std::string ts = util::format_local(now + std::chrono::seconds(second), "%Y-%m-%d_%H%M%S");
        // Both labels are needed: the first start finds a ledger without migrations ("unknown"),
        // and the second finds it at the latest version.
        for (const std::string& version : {std::string("unknown"), std::to_string(std::stoi(shipped_migrations().back().version))}) {
            const std::string name = fmt::format("zentavo_pre_mig_v{}_{}.db", version, ts);
            // Each file holds its own name, so a file that was replaced or swapped with another
            // would show in the comparison.
            write_text(data / "backups" / name, "belegt: " + name);
        }
    }
    const auto taken = snapshot(data / "backups");
    // Both starts make a copy: the first because there is no backup of the ledger yet, the second
    // because the migrations of the first have changed it.
    for (int start = 1; start <= 2; ++start) {
        BackendProcess backend(dir.path());
        ASSERT_TRUE(backend.wait_until_serving()) << backend.stderr_text();
    }
    const auto after = snapshot(data / "backups");
    // A missing name is compared as "(fehlt)", so the loop reports it and goes on instead of
    // throwing from at().
    for (const auto& [name, content] : taken) EXPECT_EQ(after.count(name) ? after.at(name) : "(fehlt)", content) << name;
    std::vector<std::string> fresh;
    for (const auto& [name, content] : after) {
        if (!taken.count(name) && name != runtime::BACKUP_STATE_FILE) fresh.push_back(name);
    }
    ASSERT_EQ(fresh.size(), 2u);  // and nothing else: no -wal, -shm or temporary file
    for (const std::string& name : fresh) {
        // A name that is taken gets a number after the time, as in ..._102030_1.db. Since every
        // plain name is occupied, both new files must have one.
        EXPECT_TRUE(std::regex_match(name, std::regex(R"(zentavo_pre_mig_v(unknown|\d+)_\d{4}-\d\d-\d\d_\d{6}_\d+\.db)"))) << name;
        EXPECT_EQ(notiz_of(data / "backups" / name), "heute") << name;
    }
}

TEST(Startup, PortSearchSkipsBusyPortsAndSurvivesAnUnusableSetting) {
    TempDir dir;
    const int start = pick_test_port();
    // Held for the whole test, so the first backend finds the port it was told to use taken.
    BusyPort busy(start);
    ASSERT_TRUE(busy.bound());
    {
        BackendProcess backend(dir.path(), {{"ZENTAVO_PORT", std::to_string(start)}});
        ASSERT_TRUE(backend.wait_until_serving()) << backend.stderr_text();
        // Greater than and not exactly one more, because the next ports may be busy on the test
        // machine as well.
        EXPECT_GT(backend.port(), start);
    }
    TempDir other;
    BackendProcess backend(other.path(), {{"ZENTAVO_PORT", "fünftausend"}});
    ASSERT_TRUE(backend.wait_until_serving()) << backend.stderr_text();
    // A value that is no number does not stop the start. The check is a lower bound, since 5001
    // itself may be in use and the search then ends higher.
    EXPECT_GE(backend.port(), 5001);
    EXPECT_NE(read_text(backend.data_dir() / "logs" / "desktop.log").find("WARNING Ungültiger Wert für ZENTAVO_PORT: fünftausend"),
              std::string::npos);
}

TEST(Startup, FailedMigrationEndsWithStatusOneBeforeThePortFile) {
    TempDir dir;
    fs::create_directories(dir / "data");
    // The table exists but no migration is recorded, so migration 001 runs, tries to create
    // buchungen again and fails.
    run_sql(dir / "data" / "zentavo.db", "CREATE TABLE buchungen (id INTEGER);");
    BackendProcess backend(dir.path());
    EXPECT_EQ(backend.wait_for_exit(), 1);
    EXPECT_FALSE(fs::exists(backend.port_file()));
    const std::string log = read_text(backend.data_dir() / "logs" / "desktop.log");
    // The failure is reported twice: here in the log, with SQLite's message, and below on stdout,
    // with the number of the migration.
    EXPECT_NE(log.find("ERROR Migrationen fehlgeschlagen: table buchungen already exists"), std::string::npos) << log;
    EXPECT_NE(backend.stdout_text().find("❌ Fehler bei Migration 001: table buchungen already exists"), std::string::npos);
}

TEST(Startup, BrokenConfigIsKeptAndATemporaryKeyIsUsed) {
    TempDir dir;
    fs::create_directories(dir / "data");
    write_text(dir / "data" / "config.json", "{ kaputt");
    BackendProcess backend(dir.path());
    ASSERT_TRUE(backend.wait_until_serving()) << backend.stderr_text();
    // Starting alone does not write over the damaged file. It is replaced when something is saved,
    // which the next test covers.
    EXPECT_EQ(read_text(dir / "data" / "config.json"), "{ kaputt");
    EXPECT_NE(read_text(dir / "data" / "logs" / "orvanta.log").find("[WARNING] app: Kein SECRET_KEY konfiguriert"), std::string::npos);
}

// A damaged settings or layouts file may still hold what the user needs (the session key, the
// Paperless connection, their column layouts): the save that replaces it keeps it aside first.
TEST(Startup, DamagedConfigAndLayoutFilesAreKeptAsideBeforeASaveReplacesThem) {
    struct Case {
        const char* file;
        std::string content;
    };
    // Each file is tried with text that does not parse and with valid JSON of the wrong kind: the
    // config has to be an object, the layouts a list.
    const std::vector<Case> cases{
        {"config.json", "{ kaputt"},
        {"config.json", "[1, 2]"},
        {"import_layouts.json", R"([{"name": "Nordbank", "mapping": {"datum": "Ta)"},
        {"import_layouts.json", R"({"name": "Nordbank"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + ": " + c.content);
        TempDir dir;
        const fs::path data = dir / "data";
        fs::create_directories(data);
        write_text(data / c.file, c.content);
        BackendProcess backend(dir.path());
        ASSERT_TRUE(backend.wait_until_serving()) << backend.stderr_text();
        WebClient anna = setup_first_user(backend.port(), "anna", "pw");

        if (std::string(c.file) == "config.json") {
            EXPECT_NE(read_text(data / "logs" / "desktop.log").find("WARNING config.json ist beschädigt"), std::string::npos);
            // The token is fetched with the same client that posts the form, so both belong to one
            // session.
            const WebAnswer saved = anna.post_form("/settings", {{"form_type", "paperless"},
                                                                 {"paperless_ip", "http://127.0.0.1:8000"},
                                                                 {"csrf_token", anna.get("/settings").csrf_token()}});
            EXPECT_EQ(saved.status, 302);
            // Parsing throws if the file is still the damaged one, so this also shows that the
            // save has replaced it.
            EXPECT_EQ(nlohmann::json::parse(read_text(data / c.file))["PAPERLESS"]["ip"], "http://127.0.0.1:8000");
        } else {
            const nlohmann::json layout = {{"name", "Neu"}, {"mapping", {{"datum", "Tag"}, {"betrag", "Umsatz"}, {"beschreibung", "Text"}}}};
            // The layout goes out as a JSON body, so the token travels in a header instead of a
            // form field.
            const WebAnswer saved = anna.post_body("/upload/layouts", layout.dump(), "application/json",
                                                   {{"X-CSRF-Token", anna.fresh_token("/upload/wizard")}});
            EXPECT_EQ(saved.status, 200) << saved.body;
            const auto stored = nlohmann::json::parse(read_text(data / c.file));
            // One entry, the new one: nothing from the damaged file was carried over into the
            // list.
            ASSERT_EQ(stored.size(), 1u);
            EXPECT_EQ(stored[0]["name"], "Neu");
        }
        const auto aside = entries_matching(data, std::string(c.file) + R"(\.beschaedigt-\d{8}-\d{6})");
        ASSERT_EQ(aside.size(), 1u);
        // The set-aside copy holds the exact damaged text, including what could not be parsed.
        EXPECT_EQ(read_text(aside[0]), c.content);
        EXPECT_NE(read_text(data / "logs" / "orvanta.log").find(" aufbewahrt"), std::string::npos);
    }
}

TEST(Startup, DataDirectoryThatCannotBeCreatedEndsWithStatusOne) {
    TempDir dir;
    // A regular file in the place of a parent folder makes creating the directory fail even for
    // root, which removed permissions would not.
    write_text(dir / "blocker", "eine Datei, kein Ordner");
    BackendProcess backend(dir.path(), {{"ZENTAVO_DATA_DIR", (dir / "blocker" / "data").string()}});
    EXPECT_EQ(backend.wait_for_exit(), 1);
    // Checked on stderr, because without a data directory there is no place for a log file.
    EXPECT_NE(backend.stderr_text().find("Zentavo-Backend konnte nicht starten"), std::string::npos) << backend.stderr_text();
}

TEST(Startup, ServesOnlyOneBackendPerPort) {
    TempDir a;
    TempDir b;
    const int start = pick_test_port();
    BackendProcess first(a.path(), {{"ZENTAVO_PORT", std::to_string(start)}});
    ASSERT_TRUE(first.wait_until_serving()) << first.stderr_text();
    // Asks for the port the first backend really got, which may be higher than `start` if that one
    // was busy.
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
    // Carries the pid of the backend from the forked shell to the test, which is not its direct
    // parent.
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t shell = ::fork();
    if (shell == 0) {
        // The stand-in shell: start the backend, report its pid, wait until it serves, end.
        const pid_t backend = spawn_backend(env, dir / "stdout.txt", dir / "stderr.txt");
        (void)!::write(pipe_fds[1], &backend, sizeof backend);
        // Waits up to 15 seconds, 1500 rounds of 10 ms. Ending before the backend serves would
        // test a start that was cut short, not a running backend.
        for (int i = 0; i < 1500 && !fs::exists(port_file); ++i) std::this_thread::sleep_for(10ms);
        // Leaves without destructors or exit handlers. A normal return would let this copy of the
        // test process delete the temporary folder and go on running tests.
        std::_Exit(0);
    }
    pid_t backend = -1;
    ASSERT_EQ(::read(pipe_fds[0], &backend, sizeof backend), static_cast<ssize_t>(sizeof backend));
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    int status = 0;
    // Once this returns the shell has ended and been reaped, so from here on the backend is
    // without the parent that started it.
    ASSERT_EQ(::waitpid(shell, &status, 0), shell);
    ASSERT_TRUE(fs::exists(port_file)) << read_text(dir / "stderr.txt");

    bool ended = false;
    // Up to five seconds, 500 rounds of 10 ms. With WNOHANG waitpid returns 0 while the backend
    // still runs, so the loop can give up.
    for (int i = 0; i < 500 && !ended; ++i) {
        if (::waitpid(backend, &status, WNOHANG) == backend) ended = true;
        else std::this_thread::sleep_for(10ms);
    }
    // Killed and reaped before the assertion below, which leaves the test at once and would
    // otherwise let the backend run on.
    if (!ended) {
        ::kill(backend, SIGKILL);
        ::waitpid(backend, &status, 0);
    }
    ASSERT_TRUE(ended) << "the backend outlived its parent";
    // A normal exit with status 0, not an end by signal: the watchdog has to shut the backend down
    // in an orderly way.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(read_text(dir / "data" / "logs" / "desktop.log").find("INFO Elternprozess (Tauri) beendet — Backend wird heruntergefahren."),
              std::string::npos);
}

}  // namespace
}  // namespace zentavo::test
