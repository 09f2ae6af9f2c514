/*
 * Runs the shipped migrations on throwaway databases and checks the resulting schema by its
 * behaviour: inserts, upserts and queries are executed, and the rows, errors and query plans that
 * come back are compared. The SchemaTest cases each work in one transaction on the fixture's
 * ledger, and gtest builds a new fixture for each test, so no test sees another's rows. The
 * SchemaMigration cases instead run a folder holding only the earlier migration files, store rows
 * in that older schema, add further files and migrate the same database again. Within a test the
 * order of statements matters, since later checks count or look up rows stored earlier.
 */
#include <gtest/gtest.h>

#include "db/db.h"
#include "base/paths.h"
#include "db/migrate.h"
#include "services/data_service.h"
#include "services/rule_suggestions.h"
#include "support/temp_dir.h"
#include "support/temp_ledger.h"

namespace zentavo::db {
namespace {

// The shipped migrations on a fresh database.
class SchemaTest : public ::testing::Test {
protected:
    test::TempLedger ledger;

    // Dereferences the result of fetchone() without a check, so the query must yield at least one
    // row. An aggregate such as COUNT(*) does so even on an empty table; a lookup by id needs the
    // row to be there.
    static Value scalar(Connection& c, const std::string& sql, const Params& params = {}) {
        return c.execute(sql, params).fetchone()->at(0);
    }
};

TEST_F(SchemaTest, CreatesAllTables) {
    transaction(ledger.c, [](Connection& c) {
        std::vector<std::string> tables;
        // The filter leaves out SQLite's own tables, such as sqlite_sequence. In LIKE, two percent
        // signs match the same names as one. Sorting by name gives the rows a fixed order to
        // compare with the list below.
        for (const Row& row : c.execute("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%%' ORDER BY name").fetchall()) {
            tables.push_back(row[0].as_text());
        }
        // The comparison is exact, so a migration that adds, renames or drops a table needs this
        // list changed too, at its sorted place. SQLite compares bytes by default, and the
        // underscore comes before lowercase letters, which puts the buchung_ names ahead of
        // buchungen.
        EXPECT_EQ(tables, (std::vector<std::string>{"app_settings", "buchung_gegen_summen", "buchung_paar_summen", "buchung_referenzen", "buchung_summen", "buchung_summen_pause", "buchung_tag_summen", "buchungen", "category", "data_shares", "import_batch_buchungen",
                                                     "import_batches", "kategorie_budget", "keyword_category", "keyword_subcategory", "konten",
                                                     "regelvorschlag_entscheidung", "schema_migrations", "steuer_buchung", "steuer_einstellungen",
                                                     "steuer_zuordnung", "subcategory", "users", "vertrag_entscheidungen", "vertrag_stand"}));
        for (const char* column : {"import_hash", "geschaeftlich", "kommentar", "beleg_pfad", "bearbeitet_am"}) EXPECT_TRUE(has_column(c, column));
        EXPECT_TRUE(has_beleg_pfad_column(c));
        // The negative case gives the checks above their worth: a has_column that answered true
        // for everything would fail here.
        EXPECT_FALSE(has_column(c, "gibt_es_nicht"));
    });
}

// betrag follows from haben minus soll: 0 - 12.5 gives -12.5, and a NULL soll counts as 0, so the
// second booking gives 100.
TEST_F(SchemaTest, BookingDefaultsAndDerivedAmount) {
    transaction(ledger.c, [](Connection& c) {
        c.execute("INSERT INTO buchungen (datum, beschreibung, soll, haben, user_id) VALUES (%s, %s, %s, %s, %s)",
                  {"2024-03-15", "Bäcker", 12.5, 0, "anna"});
        c.execute("INSERT INTO buchungen (datum, soll, haben) VALUES ('2024-03-16', NULL, 100)");
        auto rows = c.execute("SELECT * FROM buchungen ORDER BY id").fetchall();
        EXPECT_DOUBLE_EQ(rows[0]["betrag"].as_double(), -12.5);
        EXPECT_EQ(rows[0]["geschaeftlich"].as_int(), 0);
        EXPECT_TRUE(rows[0]["import_hash"].is_null());
        EXPECT_TRUE(rows[0]["erzeugt_am"].is_datetime());
        EXPECT_TRUE(rows[0]["datum"].is_date());
        EXPECT_DOUBLE_EQ(rows[1]["betrag"].as_double(), 100.0);
        // ABS makes the sign irrelevant: 12.5 and 100 both reach 10, so expenses and income are
        // both counted.
        EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM buchungen WHERE ABS(betrag) >= %s", {10}).as_int(), 2);
        // Id 2 is the second insert above, as the table started empty. Changing soll and haben
        // must carry over to betrag: 0 - 30 = -30.
        c.execute("UPDATE buchungen SET soll = 30, haben = 0 WHERE id = 2");
        EXPECT_DOUBLE_EQ(scalar(c, "SELECT betrag FROM buchungen WHERE id = 2").as_double(), -30.0);
        // betrag can't be written directly, so code that changes an amount has to set soll and
        // haben. The error is caught inside the lambda, which then returns normally.
        EXPECT_THROW(c.execute("UPDATE buchungen SET betrag = 1"), Error);
    });
}

TEST_F(SchemaTest, ImportHashIsUniquePerOwnerOnlyForRealHashes) {
    struct Case {
        const char* owner;
        Value hash;
        bool accepted;
    };
    // The cases share one table and run in order, so each outcome depends on the rows before it.
    // The second is refused only because the first has already stored anna's abc.
    const Case cases[] = {
        {"anna", "abc", true},  {"anna", "abc", false},  // a second import of the same transaction
        {"ben", "abc", true},                            // other owners never collide
        {"anna", "", true},     {"anna", "", true},      // parser produced no hash
        {"anna", nullptr, true}, {"anna", nullptr, true},  // entered by hand
    };
    transaction(ledger.c, [&](Connection& c) {
        for (const Case& item : cases) {
            bool accepted = true;
            try {
                // A unique violation in SQLite undoes just the failing statement by default and
                // leaves the transaction open, so the cases after a refused insert can still run.
                c.execute("INSERT INTO buchungen (datum, soll, haben, import_hash, user_id) VALUES ('2024-01-01', 1, 0, %s, %s)",
                          {item.hash, item.owner});
            } catch (const Error& e) {
                // Without this check, a refusal for another reason, such as a missing column,
                // would pass for the expected duplicate.
                EXPECT_TRUE(e.is_unique_violation()) << e.what();
                accepted = false;
            }
            EXPECT_EQ(accepted, item.accepted) << item.owner << " / " << item.hash.as_text("NULL");
        }
    });
}

TEST_F(SchemaTest, HotPathsUseIndexes) {
    transaction(ledger.c, [](Connection& c) {
        // Joins the detail column of the plan's rows into one text to search for index names. It
        // takes no parameters, so the queries below carry their values as literals.
        const auto plan = [&](const std::string& sql) {
            std::string text;
            for (const Row& row : c.execute("EXPLAIN QUERY PLAN " + sql).fetchall()) text += row["detail"].as_text() + "\n";
            return text;
        };
        // SQLite uses a partial index only if the query's conditions imply the index's own, so the
        // test on the empty hash should not be dropped as redundant.
        EXPECT_NE(plan("SELECT id FROM buchungen WHERE user_id IS 'anna' AND import_hash = 'x' AND import_hash <> ''").find("ux_buchungen_owner_hash"),
                  std::string::npos);
        EXPECT_NE(plan("SELECT * FROM buchungen WHERE user_id = 'anna' AND datum BETWEEN '2024-01-01' AND '2024-01-31' ORDER BY datum DESC, id DESC")
                      .find("ix_buchungen_owner_datum"),
                  std::string::npos);
        // Any index will do for these two, as no name is asked for. A plain full scan reads like
        // "SCAN category" and has no USING in it.
        EXPECT_NE(plan("SELECT * FROM category WHERE user_id = ''").find("USING"), std::string::npos);
        EXPECT_NE(plan("SELECT * FROM kategorie_budget WHERE user_id = 'anna'").find("USING"), std::string::npos);
    });
}

TEST_F(SchemaTest, ReferenceKeysSupportInsertOrSkipAndUpserts) {
    transaction(ledger.c, [](Connection& c) {
        // Three inserts leave two rows: the second empty owner repeats the first and is skipped,
        // while anna may have the same name for herself.
        for (const char* owner : {"", "", "anna"}) c.execute("INSERT OR IGNORE INTO category (name, user_id) VALUES ('Lebensmittel', %s)", {owner});
        EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM category").as_int(), 2);

        // The conflict target must match a unique key of the table, or SQLite rejects the
        // statement. user_id is left to its default, which can't be NULL here: NULLs count as
        // distinct in a unique key, so the third call would add a row instead of updating.
        const char* upsert =
            "INSERT INTO keyword_subcategory (schluesselwort, kategorie, unterkategorie) VALUES (%s, %s, %s) "
            "ON CONFLICT(schluesselwort, kategorie, user_id) DO UPDATE SET unterkategorie = excluded.unterkategorie";
        c.execute(upsert, {"rewe", "Lebensmittel", "Supermarkt"});
        c.execute(upsert, {"rewe", "Haushalt", "Putzmittel"});
        // Same keyword and category as the first call, so it replaces Supermarkt with Discounter.
        // The Haushalt row differs in category and stays, which leaves two rows.
        c.execute(upsert, {"rewe", "Lebensmittel", "Discounter"});
        EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM keyword_subcategory").as_int(), 2);
        EXPECT_EQ(scalar(c, "SELECT unterkategorie FROM keyword_subcategory WHERE kategorie = 'Lebensmittel'").as_text(), "Discounter");

        c.execute("INSERT INTO kategorie_budget (kategorie, budget, user_id) VALUES ('Lebensmittel', 300, 'anna') "
                  "ON CONFLICT(user_id, kategorie, unterkategorie, monat) DO UPDATE SET budget = excluded.budget");
        // Shows the defaults of the columns left out: an empty unterkategorie and a monat of 0
        // join to "/0". If either were NULL, the whole concatenation would be NULL.
        EXPECT_EQ(scalar(c, "SELECT unterkategorie || '/' || monat FROM kategorie_budget").as_text(), "/0");
    });
}

TEST_F(SchemaTest, UsersAndSharesDefaults) {
    transaction(ledger.c, [](Connection& c) {
        c.execute("INSERT INTO users (id, display_name, password_hash) VALUES ('anna', 'anna', 'x')");
        c.execute("INSERT INTO users (id, display_name, password_hash, is_admin) VALUES ('ben', 'ben', 'x', 1)");
        auto anna = c.execute("SELECT * FROM users WHERE id = 'anna'").fetchone();
        EXPECT_EQ((*anna)["sharing_enabled"].as_int(), 1);
        EXPECT_EQ((*anna)["is_admin"].as_int(), 0);
        EXPECT_EQ((*anna)["onboarding_done"].as_int(), 0);
        EXPECT_TRUE((*anna)["last_login"].is_null());
        // NOW() is not built into SQLite, so this also relies on the connection making it
        // available.
        c.execute("UPDATE users SET last_login = NOW() WHERE id = 'anna'");
        EXPECT_TRUE(c.execute("SELECT last_login FROM users WHERE id = 'anna'").fetchone()->at(0).is_datetime());

        c.execute("INSERT INTO data_shares (owner_id, grantee_id, can_write) VALUES ('anna', 'ben', 0) "
                  "ON CONFLICT(owner_id, grantee_id) DO UPDATE SET can_write = excluded.can_write");
        // The same pair again, now with write access: the row is updated, not added, so count and
        // maximum read "1/1" below.
        c.execute("INSERT INTO data_shares (owner_id, grantee_id, can_write) VALUES ('anna', 'ben', 1) "
                  "ON CONFLICT(owner_id, grantee_id) DO UPDATE SET can_write = excluded.can_write");
        EXPECT_EQ(scalar(c, "SELECT COUNT(*) || '/' || MAX(can_write) FROM data_shares").as_text(), "1/1");
        EXPECT_TRUE(c.execute("SELECT created_at FROM data_shares").fetchone()->at(0).is_datetime());
        // No user has the id niemand, so the share must be refused. SQLite checks foreign keys
        // only on connections where that is switched on.
        EXPECT_THROW(c.execute("INSERT INTO data_shares (owner_id, grantee_id, can_write) VALUES ('anna', 'niemand', 0)"), Error);
    });
}

// Subcategory rules stored before they had an owner keep working for everyone who used them:
// the shared set keeps them, and every user gets a copy for per-user mode.
TEST(SchemaMigration, OwnerlessSubcategoryRulesAreKeptForEveryReferenceOwner) {
    // Declared before the database so that it is destroyed after it, once the ledger file is no
    // longer in use by this test.
    test::TempDir dir;
    const std::filesystem::path shipped = base::resource_path("migrations"), folder = dir.path() / "migrations";
    std::filesystem::create_directories(folder);
    for (const auto& entry : std::filesystem::directory_iterator(shipped)) {
        // Compares names as text, which works because the numbers are zero-padded.
        // "011_subcategory_rule_owner.sql" is longer than "011" and so not less than it, which
        // keeps it out of this first round.
        if (entry.path().filename().string() < "011") std::filesystem::copy_file(entry.path(), folder / entry.path().filename());
    }
    const Database database(dir.path() / "ledger.db");
    const auto migrate = [&] {
        ::testing::internal::CaptureStdout();
        // The lambda shares its name with the namespace, but a name before :: is looked up among
        // namespaces and types only, so this still finds the function.
        migrate::run_pending(database, folder);
        ::testing::internal::GetCapturedStdout();
    };
    migrate();
    database.with_connection([](Connection& c) {
        c.execute("INSERT INTO users (id, password_hash) VALUES ('anna', 'x'), ('ben', 'x')");
        // Explicit ids let the check at the end tell whether the original rows survived under
        // their old numbers.
        c.execute("INSERT INTO keyword_subcategory (id, schluesselwort, kategorie, unterkategorie) VALUES (7, 'strom', 'Wohnen', 'Energie'), "
                  "(9, 'miete', 'Wohnen', 'Kaltmiete')");
    });
    // Only this one file is added, so the result doesn't depend on later migrations.
    std::filesystem::copy_file(shipped / "011_subcategory_rule_owner.sql", folder / "011_subcategory_rule_owner.sql");
    migrate();
    database.with_connection([](Connection& c) {
        std::vector<std::string> rules;
        for (const Row& row : c.execute("SELECT user_id, schluesselwort FROM keyword_subcategory ORDER BY user_id, schluesselwort").fetchall()) {
            rules.push_back(row[0].as_text() + ":" + row[1].as_text());
        }
        // Two rules times three owners, the shared set and the two users, make six rows. The empty
        // owner sorts first.
        EXPECT_EQ(rules, (std::vector<std::string>{":miete", ":strom", "anna:miete", "anna:strom", "ben:miete", "ben:strom"}));
        EXPECT_EQ(c.execute("SELECT schluesselwort FROM keyword_subcategory WHERE id = 7").fetchone()->at(0).as_text(), "strom");  // the shared originals keep their ids
    });
}

// Corrections made before suggestions were kept count as corrections: a ledger moved on proposes
// the rule they call for, and its bookings are listed by category as before.
TEST(SchemaMigration, CorrectionsOfAnOlderLedgerProposeRules) {
    test::TempDir dir;
    const std::filesystem::path shipped = base::resource_path("migrations"), folder = dir.path() / "migrations";
    std::filesystem::create_directories(folder);
    for (const auto& entry : std::filesystem::directory_iterator(shipped)) {
        if (entry.path().filename().string() < "015") std::filesystem::copy_file(entry.path(), folder / entry.path().filename());
    }
    const Database database(dir.path() / "ledger.db");
    const auto migrate = [&] {
        ::testing::internal::CaptureStdout();
        migrate::run_pending(database, folder);
        ::testing::internal::GetCapturedStdout();
    };
    migrate();
    database.with_connection([](Connection& c) {
        // Both bookings are marked as edited by hand and agree in category and in the text before
        // the bar, which is the part the proposed keyword is expected to keep.
        c.execute("INSERT INTO buchungen (datum, beschreibung, soll, haben, kategorie, manually_edit, user_id) VALUES "
                  "('2026-01-02', 'Apotheke am Markt | Rezept', 5, 0, 'Gesundheit', 1, 'anna'), "
                  "('2026-02-02', 'Apotheke am Markt | Rezept', 7, 0, 'Gesundheit', 1, 'anna')");
    });
    for (const auto& entry : std::filesystem::directory_iterator(shipped)) {
        // Exactly the files the first loop left out. copy_file throws if the target exists, so an
        // overlap between the two conditions would end the test.
        if (entry.path().filename().string() >= "015") std::filesystem::copy_file(entry.path(), folder / entry.path().filename());
    }
    migrate();
    database.with_connection([](Connection& c) {
        const auto suggestions = services::rule_suggestions(c, "anna", "");
        // ASSERT leaves the lambda at once, so the next line never indexes an empty list.
        ASSERT_EQ(suggestions.size(), 1u);
        EXPECT_EQ(suggestions[0].schluesselwort, "Apotheke am Markt");
        // Sonstiges is expected although neither booking names it.
        EXPECT_EQ(services::fetch_categories(c, "", std::string("anna")), (std::vector<std::string>{"Gesundheit", "Sonstiges"}));
    });
}

}  // namespace
}  // namespace zentavo::db
