/*
 * Checks on a temporary ledger how recurring payments are found in plain booking rows, and how the
 * user's choices, the change stamp, the cache, yearly sums and forecasts build on that result.
 * Bookings are written with SQL, find_contracts turns them into contracts, and that list is then
 * handed to change_contract, contract_year or month_end_forecast. The day is passed in as an
 * argument, so results do not depend on the clock. The last test builds its own database, because
 * it needs one that stops short of the contracts migration.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/paths.h"
#include "db/migrate.h"
#include "services/contract_forecast.h"
#include "services/contracts.h"
#include "support/temp_ledger.h"

namespace zentavo::services {
namespace {

// Dereferences without a check: a malformed literal would be undefined behaviour, not a failed
// expectation.
util::Date iso(const char* text) { return *util::parse_iso_date(text); }

// Sets the name alone and leaves the other fields at their defaults, so a test changes one thing
// at a time.
ContractChange renamed(const std::string& name) {
    ContractChange change;
    change.name = name;
    return change;
}
ContractChange ended() {
    ContractChange change;
    change.beendet = true;
    return change;
}
ContractChange merged_with(std::int64_t id) {
    ContractChange change;
    change.zusammenfuehren_mit = id;
    return change;
}

// GoogleTest builds a new fixture for each test, so each starts with its own ledger. The tests
// rely on that when they address bookings by ids 1 to 3.
class ContractStoreTest : public ::testing::Test {
protected:
    test::TempLedger ledger;

    // A monthly debit on the 3rd with its mandate, from month `from` to `to` of 2024.
    void add_debits(const std::string& owner, unsigned from, unsigned to, double amount = 9.99, const std::string& konto = "Giro") {
        // Both ends are included, so 1 to 3 gives three bookings; `from` greater than `to` adds
        // none.
        for (unsigned month = from; month <= to; ++month) {
            ledger.c.execute("INSERT INTO buchungen (datum, beschreibung, soll, haben, kategorie, konto, user_id) VALUES (%s, 'Zeitung | Abo', %s, 0, 'Medien', %s, %s)",
                             {fmt::format("2024-{:02}-03", month), amount, konto, owner});
            // last_insert_rowid() must still mean the booking inserted just above. Another insert
            // on this connection between the two statements would attach the mandate to the wrong
            // id.
            ledger.c.execute("INSERT INTO buchung_referenzen (buchung_id, mandatsreferenz, glaeubiger_id) VALUES (last_insert_rowid(), 'Z-1', 'DE00ZZZ00000000001')");
        }
        ledger.c.commit();
    }
    // Commits after reading, so no transaction stays open on ledger.c when the next statement
    // changes the ledger.
    std::int64_t stamp(const std::string& owner) {
        const std::int64_t value = contract_stamp(ledger.c, owner);
        ledger.c.commit();
        return value;
    }
};

TEST_F(ContractStoreTest, StampMovesWithChangesThatCanAlterWhatIsFound) {
    add_debits("anna", 1, 3);
    struct Case {
        const char* statement;
        bool moves;
    };
    // The statements run in order on the same ledger and their effects add up: booking 3 gets a
    // new date, then a new mandate reference, and is deleted only after that. Moving the DELETE
    // forward would leave the updates without a row to change.
    const std::vector<Case> cases = {
        {"UPDATE buchungen SET kommentar = 'geprüft' WHERE id = 1", false},
        {"UPDATE buchungen SET geschaeftlich = 1, beleg_pfad = 'a.pdf' WHERE id = 1", false},
        {"UPDATE buchungen SET soll = 10.99 WHERE id = 2", true},
        {"UPDATE buchungen SET datum = '2024-03-04' WHERE id = 3", true},
        {"UPDATE buchung_referenzen SET mandatsreferenz = 'Z-2' WHERE buchung_id = 3", true},
        {"INSERT INTO vertrag_entscheidungen (user_id, schluessel, name) VALUES ('anna', 'k', 'Zeitung')", true},
        {"DELETE FROM buchungen WHERE id = 3", true},
        {"INSERT INTO buchungen (datum, soll, user_id) VALUES ('2024-05-01', 1, 'ben')", false},  // another owner
    };
    for (const Case& c : cases) {
        // Read again for each case, so a difference can come only from that case's statement. The
        // stamps are compared for inequality alone; nothing here relies on them growing.
        const std::int64_t before = stamp("anna");
        ledger.exec(c.statement);
        EXPECT_EQ(stamp("anna") != before, c.moves) << c.statement;
    }
}

TEST_F(ContractStoreTest, CacheKeepsItsResultUntilTheBookingsChange) {
    add_debits("anna", 1, 3);
    ContractCache& cache = ledger.ledger().contracts;
    const Contracts first = cache.get(ledger.c, "anna", iso("2024-03-10"));
    ASSERT_EQ(first->size(), 1u);
    EXPECT_EQ(cache.get(ledger.c, "anna", iso("2024-03-10")), first);  // the same result, not found again
    EXPECT_NE(cache.get(ledger.c, "anna", iso("2024-03-11")), first);  // a new day: statuses may change
    add_debits("anna", 4, 4);
    // Asks for the same day as the lookup before the import, so only the new booking can explain
    // the change. That booking is dated 3 April, after the day asked for, and still counts as the
    // contract's fourth.
    const Contracts after_import = cache.get(ledger.c, "anna", iso("2024-03-11"));
    EXPECT_EQ(after_import->front().buchung_ids.size(), 4u);
    EXPECT_TRUE(cache.get(ledger.c, "ben", iso("2024-03-11"))->empty());  // owners apart
    const Balances balances = cache.balances(ledger.c, "anna", iso("2024-03-11"));
    EXPECT_EQ(cache.balances(ledger.c, "anna", iso("2024-03-11")), balances);
    // Raises the first debit from 9.99 to 20, so the balance must fall by 10.01. A balance served
    // from before the update would miss that difference.
    ledger.exec("UPDATE buchungen SET soll = 20 WHERE id = 1");
    ASSERT_EQ(cache.balances(ledger.c, "anna", iso("2024-03-11"))->size(), 1u);
    EXPECT_NEAR(cache.balances(ledger.c, "anna", iso("2024-03-11"))->front().saldo, balances->front().saldo - 10.01, 1e-9);
    ledger.c.commit();
}

TEST_F(ContractStoreTest, ChoicesSurviveLaterImports) {
    add_debits("anna", 1, 3);
    for (unsigned month = 1; month <= 3; ++month) {
        // These bookings get no row in buchung_referenzen, so this contract has to be found
        // without a mandate, from three equal monthly payments.
        ledger.c.execute("INSERT INTO buchungen (datum, beschreibung, soll, konto, user_id) VALUES (%s, 'FitX | Beitrag', 30, 'Karte', 'anna')",
                         {fmt::format("2024-{:02}-15", month)});
    }
    ledger.c.commit();
    const util::Date today = iso("2024-03-20");
    const std::vector<Contract> found = find_contracts(ledger.c, "anna", today);
    ASSERT_EQ(found.size(), 2u);
    // Takes the ids by position, so the test depends on the order in which find_contracts returns
    // the two contracts.
    const std::int64_t zeitung = found[0].id, fitx = found[1].id;

    change_contract(ledger.c, "anna", found, zeitung, renamed("Tageszeitung"));
    change_contract(ledger.c, "anna", found, fitx, ended());
    ledger.c.commit();
    add_debits("anna", 4, 6);  // the next import brings three more months
    const std::vector<Contract> later = find_contracts(ledger.c, "anna", iso("2024-06-20"));
    ASSERT_EQ(later.size(), 2u);
    // The id has to stay the same when bookings are added, since the stored choice must find its
    // contract again. The count of six is the three old debits plus the three imported ones.
    EXPECT_EQ(later[0].id, zeitung);
    EXPECT_EQ(later[0].name, "Tageszeitung");
    EXPECT_EQ(later[0].buchung_ids.size(), 6u);
    EXPECT_EQ(later[1].status, VertragStatus::beendet);
    EXPECT_TRUE(find_contracts(ledger.c, "ben", today).empty());

    // An id that is not in the list passed in is NotFound, while merging a contract with itself is
    // a ValidationError.
    EXPECT_THROW(change_contract(ledger.c, "anna", later, 12345, renamed("x")), NotFound);
    EXPECT_THROW(change_contract(ledger.c, "anna", later, zeitung, merged_with(zeitung)), ValidationError);
    ledger.c.commit();
}

// A year's contract sums take the bookings dated in it, of contracts not hidden.
TEST_F(ContractStoreTest, AYearsContractSumsTakeItsOwnBookings) {
    add_debits("anna", 1, 12);
    const std::vector<Contract> found = find_contracts(ledger.c, "anna", iso("2025-01-10"));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NEAR(contract_year(ledger.c, "anna", found, 2024).ausgaben, 12 * 9.99, 1e-9);
    EXPECT_DOUBLE_EQ(contract_year(ledger.c, "anna", found, 2023).ausgaben, 0.0);
    EXPECT_DOUBLE_EQ(contract_year(ledger.c, "bert", found, 2024).ausgaben, 0.0);  // another owner's view of them
    // A copy is hidden, so `found` keeps its visible contract. The bookings are unchanged, which
    // leaves the flag as the only reason for a sum of zero.
    std::vector<Contract> hidden = found;
    hidden[0].ausgeblendet = true;
    EXPECT_DOUBLE_EQ(contract_year(ledger.c, "anna", hidden, 2024).ausgaben, 0.0);
}

TEST_F(ContractStoreTest, ForecastAddsExpectedPaymentsToTodaysBalances) {
    add_debits("anna", 1, 3, 10.0, "Giro");
    for (unsigned month = 1; month <= 3; ++month) {
        ledger.c.execute("INSERT INTO buchungen (datum, beschreibung, haben, konto, gegen_iban, user_id) VALUES (%s, 'Arbeitgeber | Gehalt', 2000, 'Giro', "
                         "'DE44300500000001234567', 'anna')",
                         {fmt::format("2024-{:02}-25", month)});
    }
    ledger.c.execute("INSERT INTO buchungen (datum, beschreibung, haben, konto, user_id) VALUES ('2024-01-02', 'Einzahlung', 500, 'Spar', 'anna')");
    ledger.c.execute("INSERT INTO buchungen (datum, beschreibung, haben, konto, user_id) VALUES ('2024-04-20', 'Später', 999, 'Spar', 'anna')");
    ledger.c.commit();
    // By 28 March the debit of the 3rd and the salary of the 25th are both booked for March. Giro
    // therefore holds 3 × 2000 − 3 × 10 = 5970, and with 500 on Spar the total is 6470.
    const util::Date today = iso("2024-03-28");
    const std::vector<Contract> contracts = find_contracts(ledger.c, "anna", today);
    const auto balances = account_balances(ledger.c, "anna", today);

    struct Case {
        const char* month_end;
        double giro_ein, giro_aus, giro_ende, gesamt_ende;
    };
    // Expected amounts add up from today to the given month end, not per month. For May that is
    // two salaries and two debits: 5970 + 4000 − 20 = 9950 on Giro, and 10450 with Spar.
    const std::vector<Case> cases = {
        {"2024-03-31", 0.0, 0.0, 5970.0, 6470.0},          // nothing more due in March
        {"2024-04-30", 2000.0, 10.0, 7960.0, 8460.0},      // April's debit on the 3rd, salary on the 25th
        {"2024-05-31", 4000.0, 20.0, 9950.0, 10450.0},
    };
    for (const Case& c : cases) {
        const Forecast forecast = month_end_forecast(contracts, balances, iso(c.month_end));
        ASSERT_EQ(forecast.konten.size(), 2u) << c.month_end;
        EXPECT_EQ(forecast.konten[0].konto, "Giro");
        EXPECT_DOUBLE_EQ(forecast.konten[0].saldo_heute, 5970.0);
        EXPECT_DOUBLE_EQ(forecast.konten[0].erwartet_ein, c.giro_ein) << c.month_end;
        EXPECT_DOUBLE_EQ(forecast.konten[0].erwartet_aus, c.giro_aus) << c.month_end;
        EXPECT_DOUBLE_EQ(forecast.konten[0].saldo_monatsende, c.giro_ende) << c.month_end;
        EXPECT_DOUBLE_EQ(forecast.konten[1].saldo_heute, 500.0);  // the later booking is not today's balance
        EXPECT_DOUBLE_EQ(forecast.gesamt.saldo_monatsende, c.gesamt_ende) << c.month_end;
    }
}

// A ledger of the time before contracts: its bookings are found once the migration has run, and
// from then on every new booking moves the stamp.
TEST(ContractMigration, BookingsOfAnOlderLedgerAreFoundAndFollowed) {
    test::TempDir dir;
    const std::filesystem::path shipped = base::resource_path("migrations"), folder = dir.path() / "migrations";
    std::filesystem::create_directories(folder);
    for (const auto& entry : std::filesystem::directory_iterator(shipped)) {
        // Names are compared as text, which works because the prefixes have three digits.
        // "016_contract_choices.sql" is longer than "016" and so sorts after it, which keeps it
        // out of the first run.
        if (entry.path().filename().string() < "016") std::filesystem::copy_file(entry.path(), folder / entry.path().filename());
    }
    const db::Database database(dir.path() / "ledger.db");
    // Captures what the migration prints to keep it out of the test output. The two calls must
    // stay paired, as GoogleTest allows one stdout capture at a time.
    const auto migrate = [&] {
        ::testing::internal::CaptureStdout();
        db::migrate::run_pending(database, folder);
        ::testing::internal::GetCapturedStdout();
    };
    migrate();
    database.with_connection([](db::Connection& c) {
        for (unsigned month = 1; month <= 3; ++month) {
            c.execute("INSERT INTO buchungen (datum, beschreibung, soll, user_id) VALUES (%s, 'Zeitung | Abo', 9.99, 'anna')", {fmt::format("2024-{:02}-03", month)});
            c.execute("INSERT INTO buchung_referenzen (buchung_id, mandatsreferenz, glaeubiger_id) VALUES (last_insert_rowid(), 'Z-1', 'DE00ZZZ00000000001')");
        }
    });
    // Added only after the bookings exist, so the second run has to deal with rows that were there
    // before it. Later migrations stay out of the folder.
    std::filesystem::copy_file(shipped / "016_contract_choices.sql", folder / "016_contract_choices.sql");
    migrate();
    database.with_connection([](db::Connection& c) {
        const std::vector<Contract> found = find_contracts(c, "anna", iso("2024-03-10"));
        // A failed ASSERT returns from this lambda only, not from the test, and it compiles only
        // while the lambda returns void.
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].buchung_ids.size(), 3u);
        const std::int64_t before = contract_stamp(c, "anna");
        // Inserted without a mandate row, so the booking alone has to move the stamp. Both stamps
        // are read on the connection that writes, which sees its own changes before a commit.
        c.execute("INSERT INTO buchungen (datum, beschreibung, soll, user_id) VALUES ('2024-04-03', 'Zeitung | Abo', 9.99, 'anna')");
        EXPECT_NE(contract_stamp(c, "anna"), before);
    });
}

}  // namespace
}  // namespace zentavo::services
