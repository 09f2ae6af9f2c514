/*
 * Runs the migration runner on a real folder of SQL files and a real SQLite file, both inside a
 * temporary directory. A test writes scripts with add, starts run_pending directly or through
 * run_and_capture, and then compares the console text and the rows that recorded reads back from
 * schema_migrations. The database file stays in place between runs of one test, so a second run
 * meets what the first one recorded.
 */
#include <gtest/gtest.h>

#include "db/migrate.h"
#include "support/temp_dir.h"

namespace zentavo::db::migrate {
namespace {

using test::TempDir;
using test::write_text;

class MigrateTest : public ::testing::Test {
protected:
    // Stays the first member: migrations and database build their paths from it, and members are
    // initialised in the order of declaration and destroyed in reverse.
    TempDir dir;
    std::filesystem::path migrations = dir / "migrations";
    Database database{dir / "m.db"};

    void SetUp() override { std::filesystem::create_directories(migrations); }

    void add(const std::string& name, const std::string& sql) { write_text(migrations / name, sql); }

    // Sorted by rowid, the order of insertion, so the list shows the order in which versions were
    // recorded and not their order as text.
    std::vector<std::string> recorded() {
        return database.with_connection([](Connection& c) {
            std::vector<std::string> versions;
            for (const Row& row : c.execute("SELECT version, description FROM schema_migrations ORDER BY rowid").fetchall()) {
                versions.push_back(row["version"].as_text() + ":" + row["description"].as_text());
            }
            return versions;
        });
    }

    std::string run_and_capture() {
        ::testing::internal::CaptureStdout();
        // The capture has to end on the failing path too. googletest allows one stdout capture at
        // a time, so a capture left open would abort the next CaptureStdout.
        try {
            run_pending(database, migrations);
        } catch (...) {
            ::testing::internal::GetCapturedStdout();
            throw;
        }
        return ::testing::internal::GetCapturedStdout();
    }
};

TEST_F(MigrateTest, OrdersByNumericVersionAndIgnoresOtherFiles) {
    add("002_b.sql", "");
    add("010_c.sql", "");
    add("001_a.sql", "");
    add("readme.txt", "");
    add("x_1.sql", "");
    add("1_a.sql.sql", "");
    std::filesystem::create_directories(migrations / "003_dir.sql");
    std::vector<std::string> order;
    for (const Migration& m : get_pending_migrations(migrations)) order.push_back(m.version + ":" + m.description);
    // 001 and 1 are the same number but keep their own spelling, and 010 follows 002. The text
    // file, the prefix that is no number and the directory named like a script are left out.
    EXPECT_EQ(order, (std::vector<std::string>{"001:a", "1:a", "002:b", "010:c"}));
}

TEST_F(MigrateTest, AppliesPendingMigrationsWithItsConsoleLines) {
    add("001_first.sql", "CREATE TABLE a (x INTEGER);");
    add("002_second.sql", "INSERT INTO a VALUES (1);");
    EXPECT_EQ(run_and_capture(),
              "🔄 Prüfe Datenbank-Migrationen...\n"
              "   Bereits angewendet: 0 Migration(en)\n"
              "   2 neue Migration(en) gefunden\n"
              "📝 Wende Migration 001 an: 001_first.sql\n"
              "✅ Migration 001 erfolgreich angewendet\n"
              "📝 Wende Migration 002 an: 002_second.sql\n"
              "✅ Migration 002 erfolgreich angewendet\n"
              "✅ Alle Migrationen erfolgreich angewendet (2)\n");
    EXPECT_EQ(recorded(), (std::vector<std::string>{"001:first", "002:second"}));

    EXPECT_EQ(run_and_capture(),
              "🔄 Prüfe Datenbank-Migrationen...\n"
              "   Bereits angewendet: 2 Migration(en)\n"
              "✅ Datenbank ist auf dem neuesten Stand\n");

    // "2" is another version than "002", so a late file with that name still runs.
    add("2_x.sql", "INSERT INTO a VALUES (2);");
    run_and_capture();
    EXPECT_EQ(recorded().back(), "2:x");
}

TEST_F(MigrateTest, MissingOrEmptyFolderFindsNothing) {
    // SetUp has created the folder, so it must go again before the run can meet a missing one.
    std::filesystem::remove(migrations);
    EXPECT_NE(run_and_capture().find("   Keine Migrationen gefunden.\n"), std::string::npos);
}

TEST_F(MigrateTest, FailureStopsTheRunAndLeavesTheVersionUnrecorded) {
    add("001_ok.sql", "CREATE TABLE a (x INTEGER);");
    // The first insert succeeds inside the script's own transaction, so a count of 0 at the end
    // can only come from a rollback.
    add("002_bad.sql", "BEGIN; INSERT INTO a VALUES (1); INSERT INTO missing VALUES (1); COMMIT;");
    add("003_later.sql", "CREATE TABLE c (x INTEGER);");
    ::testing::internal::CaptureStdout();
    EXPECT_THROW(run_pending(database, migrations), Error);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("❌ Fehler bei Migration 002: no such table: missing"), std::string::npos) << out;
    EXPECT_EQ(out.find("003"), std::string::npos);
    EXPECT_EQ(recorded(), (std::vector<std::string>{"001:ok"}));
    // The failed script's own transaction was rolled back.
    EXPECT_EQ(database.with_connection([](Connection& c) { return c.execute("SELECT COUNT(*) FROM a").fetchone()->at(0).as_int(); }), 0);
}

TEST_F(MigrateTest, DuplicateVersionFailsOnceThenCountsAsApplied) {
    add("001_a.sql", "CREATE TABLE a (x INTEGER);");
    add("001_b.sql", "CREATE TABLE b (x INTEGER);");
    ::testing::internal::CaptureStdout();
    // Nothing is recorded at the start, so both files are pending. The second fails because 001 is
    // recorded by then, and the next run finds 001 in the table and has nothing left to do.
    EXPECT_THROW(run_pending(database, migrations), Error);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("❌ Fehler bei Migration 001: UNIQUE constraint failed"), std::string::npos) << out;
    EXPECT_EQ(recorded(), (std::vector<std::string>{"001:a"}));
    EXPECT_NE(run_and_capture().find("✅ Datenbank ist auf dem neuesten Stand"), std::string::npos);
}

}  // namespace
}  // namespace zentavo::db::migrate
