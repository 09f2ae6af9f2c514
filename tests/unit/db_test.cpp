/*
 * Exercises the SQLite layer against a real database file in a temporary directory, from
 * placeholder translation and typed values to transactions, connection reuse and error reporting.
 * The fixture offers two ways in: with_connection, which commits when its block returns and rolls
 * back when it throws, and open, whose connection leaves committing to the test. Row counts are
 * read through a block of their own, so they show what has been committed and not what another
 * connection still holds pending. The tests of pure functions, such as reading dates and sorting
 * storage errors, need no database.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fmt/format.h>

#include "db/db.h"
#include "db/sql_functions.h"
#include "support/temp_dir.h"

namespace zentavo::db {
namespace {

using test::TempDir;

// The order of the members matters: file is built from dir and database from file. Destruction
// runs in reverse, so the database object is gone before the directory object.
class DbTest : public ::testing::Test {
protected:
    TempDir dir;
    std::filesystem::path file = dir / "test.db";
    Database database{file};

    Connection open() { return get_connection(file); }

    // The UNIQUE name provides the violations that later tests provoke, and the declared types
    // DATE and TIMESTAMP are what turns stored text into date values on reading. The block commits
    // on return, so other connections see the table.
    void create_table() {
        database.with_connection(
            [](Connection& c) { c.executescript("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT UNIQUE, amount REAL, d DATE, ts TIMESTAMP)"); });
    }

    // Counts through a separate connection, so a row that a test has inserted but not committed is
    // missing from the result.
    std::int64_t count_rows() {
        return database.with_connection([](Connection& c) { return c.execute("SELECT COUNT(*) FROM t").fetchone()->at(0).as_int(); });
    }
};

// A doubled percent becomes a single one even inside quotes, and the s after it is then plain
// text, not a placeholder. A percent sign that starts no valid placeholder stays as it is: %Y, a
// name with a space, or one at the end.
TEST(Placeholders, TranslatesTheStatementDialect) {
    const std::pair<std::string, std::string> cases[] = {
        {"SELECT * FROM t WHERE a = %s AND b = %s", "SELECT * FROM t WHERE a = ? AND b = ?"},
        {"SELECT %(owner)s, %(owner)s", "SELECT :owner, :owner"},
        {"SELECT 100%% FROM t", "SELECT 100% FROM t"},
        {"SELECT strftime('%Y-%m-%d', datum)", "SELECT strftime('%Y-%m-%d', datum)"},
        {"SELECT '%%s'", "SELECT '%s'"},
        {"SELECT %(bad name)s", "SELECT %(bad name)s"},
        {"SELECT 5 %", "SELECT 5 %"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(translate_placeholders(input), expected) << input;
}

// foreign_keys and busy_timeout belong to the connection and not to the file, so they must be set
// whenever one is opened. The timeout is in milliseconds: a locked database is waited for up to
// five seconds.
TEST_F(DbTest, ConnectionSettingsAreApplied) {
    Connection c = open();
    EXPECT_EQ(c.execute("PRAGMA journal_mode").fetchone()->at(0).as_text(), "wal");
    EXPECT_EQ(c.execute("PRAGMA foreign_keys").fetchone()->at(0).as_int(), 1);
    EXPECT_EQ(c.execute("PRAGMA busy_timeout").fetchone()->at(0).as_int(), 5000);
}

TEST_F(DbTest, RowsByPositionAndNameWithCursorFacts) {
    create_table();
    database.with_connection(
        [](Connection& c) {
            Cursor cur = c.cursor();
            cur.execute("INSERT INTO t (name, amount) VALUES (%s, %s)", {"a", 1.5});
            EXPECT_EQ(cur.lastrowid(), 1);
            EXPECT_EQ(cur.rowcount(), 1);
            // The row count adds up over the parameter sets, here two, and nullptr is bound as
            // NULL.
            cur.executemany("INSERT INTO t (name, amount) VALUES (%s, %s)", {{"b", 2}, {"c", nullptr}});
            EXPECT_EQ(cur.rowcount(), 2);
            // The amounts are 1.5, 2 and NULL. With a = 1.75 the second and third rows change and
            // the first stays, hence two rows. The name occurs twice in the statement but is bound
            // once.
            cur.execute_named("UPDATE t SET amount = %(a)s WHERE amount IS NULL OR amount > %(a)s", {{"a", 1.75}});
            EXPECT_EQ(cur.rowcount(), 2);

            // The bound "%" is data and is not translated, so LIKE matches every name, while
            // '50%%' in the statement text reaches SQLite as '50%'.
            cur.execute("SELECT name, amount AS betrag, '50%%' AS pct FROM t WHERE name LIKE %s ORDER BY id", {"%"});
            // A SELECT reports -1, since the number of rows is not known before they are fetched.
            EXPECT_EQ(cur.rowcount(), -1);
            EXPECT_EQ(cur.description(), (std::vector<std::string>{"name", "betrag", "pct"}));
            auto rows = cur.fetchall();
            ASSERT_EQ(rows.size(), 3u);
            EXPECT_EQ(rows[0][0].as_text(), "a");
            EXPECT_DOUBLE_EQ(rows[1]["betrag"].as_double(), 1.75);
            EXPECT_EQ(rows[1]["pct"].as_text(), "50%");
            EXPECT_EQ(rows[2].items()[0], (std::pair<std::string, Value>{"name", "c"}));
            EXPECT_THROW(rows[0]["nope"], std::out_of_range);
            // fetchall has used up the result, so a further fetch gives an empty optional, not an
            // error.
            EXPECT_FALSE(cur.fetchone().has_value());
        });
}

// A number read in place is the Value's own reading, for every kind of value a column holds.
TEST_F(DbTest, NumbersReadInPlaceAsTheValueReadsThem) {
    Connection c = open();
    // The column has no declared type, so SQLite converts nothing on insert and '4.25' stays text.
    // 9007199254740993 is 2^53 + 1, which a double cannot hold exactly.
    c.execute("CREATE TABLE n (v)");
    c.execute("INSERT INTO n VALUES (NULL), (0), (-0.0), (12.5), (9007199254740993), (-7), ('3,5'), ('4.25'), ('abc'), (''), (' 8 ')");
    // The reading, or that there is none: "null", or "refused" where the Value refuses it.
    const auto reading = [](const auto& read) -> std::string {
        try {
            const std::optional<double> number = read();
            return number ? fmt::format("{}", *number) : "null";
        } catch (const std::exception&) {
            return "refused";
        }
    };
    int refused = 0;
    c.execute("SELECT v, CAST(v AS TEXT) FROM n ORDER BY rowid").for_each([&](const db::RowView& row) {
        const std::string expected = reading([&] {
            const Value value = row.value(0);
            return value.is_null() ? std::nullopt : std::optional<double>(value.as_double());
        });
        EXPECT_EQ(reading([&] { return row.number(0); }), expected) << row.value(1).as_text("NULL");
        refused += expected == "refused";
    });
    // Makes sure that the refusing branch was reached; otherwise the comparison could pass on
    // readable numbers alone.
    EXPECT_GT(refused, 0);
    c.close();
}

// Covers too few positional values, a named value that does not fit the statement's name, and two
// statements in one call.
TEST_F(DbTest, ParameterCountMismatchIsAnError) {
    Connection c = open();
    EXPECT_THROW(c.execute("SELECT %s, %s", {1}), Error);
    EXPECT_THROW(c.execute_named("SELECT %(a)s", {{"b", 1}}), Error);
    EXPECT_THROW(c.execute("SELECT 1; SELECT 2"), Error);
}

TEST_F(DbTest, DeclaredDateAndTimestampColumnsComeBackAsDates) {
    create_table();
    Connection c = open();
    c.execute("INSERT INTO t (name, d, ts) VALUES ('x', '2024-03-15', '2024-03-15 10:20:30.5')");
    c.execute("INSERT INTO t (name) VALUES ('empty')");
    auto rows = c.execute("SELECT d, ts, d AS alias, COALESCE(d, '') AS expr FROM t ORDER BY id").fetchall();
    EXPECT_TRUE(rows[0]["d"].is_date());
    EXPECT_EQ(rows[0]["d"].as_text(), "2024-03-15");
    // The fraction .5 becomes 500000 microseconds.
    EXPECT_EQ(rows[0]["ts"].as_datetime(), (util::DateTime{rows[0]["d"].as_date(), 10, 20, 30, 500000}));
    // An alias keeps the declared type of its column, so the value is still a date.
    EXPECT_TRUE(rows[0]["alias"].is_date());
    EXPECT_TRUE(rows[0]["expr"].is_text());  // expressions carry no declared type
    EXPECT_TRUE(rows[1]["d"].is_null());

    // SQLite accepts this text in a DATE column, so the update succeeds. The error comes on
    // reading, because a declared DATE must hold a date without a time.
    c.execute("UPDATE t SET d = '2024-03-15 00:00:00' WHERE name = 'x'");
    EXPECT_THROW(c.execute("SELECT d FROM t WHERE name = 'x'").fetchall(), Error);
}

TEST_F(DbTest, DateFunctions) {
    Connection c = open();
    // Patterns are written with %% because the translation halves them before SQLite runs the
    // statement. The last case gives 0 because YEAR returns an integer, and SQLite does not
    // convert the text '2024' to compare it with a function's result.
    const std::pair<std::string, Value> cases[] = {
        {"SELECT YEAR('2024-03-15')", 2024},
        {"SELECT YEAR('2024-03-15 23:59:59')", 2024},
        {"SELECT MONTH('2024-03-15T10:20:30')", 3},
        {"SELECT DAY('2024-03-05xyz')", 5},
        {"SELECT YEAR(NULL)", nullptr},
        {"SELECT DATE_FORMAT('2024-03-15 10:20:30', '%%d.%%m.%%Y %%H:%%i:%%s')", "15.03.2024 10:20:30"},
        {"SELECT DATE_FORMAT('2024-03-15', '%%Y-%%m')", "2024-03"},
        {"SELECT DATE_FORMAT(NULL, '%%Y')", nullptr},
        {"SELECT DATE_FORMAT('2024-03-15', NULL)", nullptr},
        {"SELECT YEAR('2024-03-15') = '2024'", 0},
    };
    for (const auto& [sql, expected] : cases) EXPECT_EQ(c.execute(sql).fetchone()->at(0), expected) << sql;

    EXPECT_THROW(c.execute("SELECT YEAR('15.03.2024')"), Error);
    EXPECT_THROW(c.execute("SELECT DATE_FORMAT('gestern', '%%Y')"), Error);

    const std::string now = c.execute("SELECT NOW()").fetchone()->at(0).as_text();
    EXPECT_TRUE(util::parse_timestamp(now).has_value()) << now;
    // Ten characters for the date, one separator and eight for the time, so there is no fraction
    // and no zone offset.
    EXPECT_EQ(now.size(), 19u);
}

TEST_F(DbTest, BlockCommitsRollsBackAndAlwaysCloses) {
    create_table();

    // Carries a cursor out of the block, which is how the test can tell afterwards that the block
    // closed its connection.
    std::optional<Cursor> escaped;
    EXPECT_THROW(database.with_connection(
                     [&](Connection& c) {
                         c.execute("INSERT INTO t (name) VALUES ('lost')");
                         escaped.emplace(c.cursor());
                         throw std::runtime_error("boom");
                     }),
                 std::runtime_error);
    EXPECT_EQ(count_rows(), 0);
    EXPECT_THROW(escaped->execute("SELECT 1"), Error);  // the block's connection is closed

    EXPECT_THROW(database.with_connection(
                     [&](Connection& c) {
                         c.execute("INSERT INTO t (name) VALUES ('kept')");
                         // The explicit commit protects the first row. The second insert then
                         // breaks the UNIQUE rule, and the rollback reaches back to this point
                         // only, which leaves one row.
                         c.commit();
                         escaped.emplace(c.cursor());
                         c.execute("INSERT INTO t (name) VALUES ('kept')");  // UNIQUE violation
                     }),
                 Error);
    EXPECT_EQ(count_rows(), 1);
    EXPECT_THROW(escaped->execute("SELECT 1"), Error);

    database.with_connection([](Connection& c) { c.execute("INSERT INTO t (name) VALUES ('committed at the end')"); });
    EXPECT_EQ(count_rows(), 2);
}

TEST_F(DbTest, TransactionCommitsOrRollsBackAndLeavesTheConnectionOpen) {
    create_table();
    Connection c = open();
    // The callable's result is passed through, here the row count of 1, and the last call in this
    // test shows that one returning nothing works too.
    EXPECT_EQ(transaction(c, [](Connection& inner) { return inner.execute("INSERT INTO t (name) VALUES ('a')").rowcount(); }), 1);
    EXPECT_FALSE(c.in_transaction());
    EXPECT_EQ(count_rows(), 1);
    EXPECT_THROW(transaction(c,
                             [](Connection& inner) {
                                 inner.execute("INSERT INTO t (name) VALUES ('b')");
                                 throw std::runtime_error("boom");
                             }),
                 std::runtime_error);
    EXPECT_FALSE(c.closed());
    EXPECT_FALSE(c.in_transaction());
    EXPECT_EQ(count_rows(), 1);
    transaction(c, [](Connection& inner) { inner.execute("INSERT INTO t (name) VALUES ('c')"); });
    EXPECT_EQ(count_rows(), 2);
}

TEST_F(DbTest, WritesOpenADeferredTransactionVisibleOnlyToTheirConnection) {
    create_table();
    Connection writer = open();
    // Reading opens no transaction; the first write does. In WAL mode other connections can go on
    // reading meanwhile, so count_rows returns 0 without waiting for the writer.
    writer.execute("SELECT * FROM t").fetchall();
    EXPECT_FALSE(writer.in_transaction());
    writer.execute("INSERT INTO t (name) VALUES ('pending')");
    EXPECT_TRUE(writer.in_transaction());
    EXPECT_EQ(writer.execute("SELECT COUNT(*) FROM t").fetchone()->at(0).as_int(), 1);
    EXPECT_EQ(count_rows(), 0);
    writer.close();  // closing without commit discards the write
    EXPECT_EQ(count_rows(), 0);
}

TEST_F(DbTest, ReusedConnectionsFollowTheFileAndStartClean) {
    create_table();
    database.with_connection([](Connection& c) { c.execute("INSERT INTO t (name) VALUES ('alt')"); });
    {
        Connection reading = open();
        // The cursor is declared after the connection and outlives the close call, so close has to
        // deal with a statement that has not run to its end.
        Cursor rows = reading.execute("SELECT name FROM t");
        ASSERT_TRUE(rows.fetchone());  // a statement still running when the connection closes
        reading.close();
    }
    Connection pending = open();
    pending.execute("INSERT INTO t (name) VALUES ('offen')");
    pending.close();  // closed inside a transaction: discarded, never handed out half-done
    Connection next = open();
    EXPECT_FALSE(next.in_transaction());
    // Had the pending transaction survived the reuse, "offen" would appear here beside "alt".
    EXPECT_EQ(next.execute("SELECT group_concat(name) FROM t").fetchone()->at(0).as_text(), "alt");
    EXPECT_EQ(next.execute("PRAGMA foreign_keys").fetchone()->at(0).as_int(), 1);
    next.close();

    // Another database moved into place while connections wait for reuse: they are not handed
    // out for the new file.
    const auto other = dir / "other.db";
    // Built through the plain SQLite interface, so that this file does not pass through the
    // connections kept for reuse. The table has the same name in both files, and the value alone
    // tells which one was read.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(other.c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, "CREATE TABLE t (name TEXT); INSERT INTO t VALUES ('neu');", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
    database.with_connection([](Connection& c) { c.execute("SELECT COUNT(*) FROM t").fetchall(); });  // one waits for reuse
    // Renaming replaces the directory entry, while a connection opened earlier still refers to the
    // old file. Reusing it would return "alt", so the change must be noticed before a connection
    // is handed out.
    std::filesystem::rename(other, file);
    EXPECT_EQ(database.with_connection([](Connection& c) { return c.execute("SELECT group_concat(name) FROM t").fetchone()->at(0).as_text(); }),
              "neu");
    close_idle_connections();
}

TEST_F(DbTest, UniqueViolationIsReportedInSqlitesWords) {
    create_table();
    Connection c = open();
    c.execute("INSERT INTO t (name) VALUES ('a')");
    try {
        c.execute("INSERT INTO t (name) VALUES ('a')");
        FAIL() << "expected a unique violation";
    } catch (const Error& e) {
        EXPECT_TRUE(e.is_unique_violation()) << e.what();
        EXPECT_NE(std::string(e.what()).find("UNIQUE constraint failed: t.name"), std::string::npos);
    }
}

// Ten characters are enough when they form a date, whatever follows them. The 30th of February has
// the right shape but is no real day and is refused.
TEST(DateArgument, ReadsIsoFormsAndTheTenCharacterPrefix) {
    EXPECT_TRUE(read_date_argument("2024-03-15").has_value());
    EXPECT_TRUE(read_date_argument("2024-03-15T10:20:30+01:00").has_value());
    EXPECT_TRUE(read_date_argument("2024-03-15 irgendwas").has_value());
    EXPECT_FALSE(read_date_argument("15.03.2024").has_value());
    EXPECT_FALSE(read_date_argument("2024-02-30").has_value());
    EXPECT_FALSE(read_date_argument("").has_value());
}

// What the storage refused is told to the user in words; anything else stays internal.
TEST(StorageCondition, DatabaseAndSystemErrorsNameWhatTheStorageRefused) {
    using C = StorageCondition;
    // The SQLite code alone does not settle every case. The same SQLITE_IOERR_WRITE means full
    // with ENOSPC and nothing nameable with EIO, and SQLITE_CANTOPEN counts as read-only with
    // EACCES but not with ENOENT.
    const std::vector<std::pair<Error, std::optional<C>>> cases{
        {Error("database or disk is full", SQLITE_FULL), C::full},
        {Error("disk I/O error", SQLITE_IOERR_WRITE, ENOSPC), C::full},
        {Error("disk I/O error", SQLITE_IOERR_WRITE, EIO), std::nullopt},
        {Error("attempt to write a readonly database", SQLITE_READONLY), C::read_only},
        {Error("unable to open database file", SQLITE_CANTOPEN, EACCES), C::read_only},
        {Error("unable to open database file", SQLITE_CANTOPEN, ENOENT), std::nullopt},
        {Error("database is locked", SQLITE_BUSY), C::busy},
        {Error("database table is locked", SQLITE_LOCKED), C::busy},
        {Error("UNIQUE constraint failed: x.y", SQLITE_CONSTRAINT_UNIQUE), std::nullopt},
    };
    for (const auto& [error, expected] : cases) EXPECT_EQ(storage_condition(error), expected) << error.what();
    EXPECT_EQ(storage_condition(std::system_error(ENOSPC, std::generic_category(), "write")), C::full);
    EXPECT_EQ(storage_condition(std::system_error(EROFS, std::generic_category(), "open")), C::read_only);
    EXPECT_EQ(storage_condition(std::runtime_error("kaputt")), std::nullopt);

    // rfind with position 0 asks whether the message starts with these words, which leaves the
    // rest of the sentence open. An error without a storage condition gets the general text, so
    // the table name stays out of it.
    EXPECT_EQ(public_message(Error("database is locked", SQLITE_BUSY)).rfind("Die Datenbank ist gerade beschäftigt", 0), 0u);
    EXPECT_EQ(public_message(Error("no such table: x", SQLITE_ERROR)), "interner Fehler, Einzelheiten stehen im Protokoll");
}

}  // namespace
}  // namespace zentavo::db
