#include <gtest/gtest.h>

#include <filesystem>

#include "base/config.h"
#include "base/paths.h"
#include "importing/import_data.h"
#include "db/migrate.h"
#include "services/accounts.h"
#include "services/data_service.h"
#include "support/temp_dir.h"
#include "support/temp_ledger.h"
#include "util/errors.h"

namespace zentavo::services {
namespace {

class AccountsTest : public ::testing::Test {
protected:
    test::TempLedger ledger;
    db::Connection& c = ledger.c;

    std::int64_t account_id(const std::string& iban) {
        return c.execute("SELECT id FROM konten WHERE user_id = 'anna' AND iban = %s", {iban}).fetchone()->at(0).as_int();
    }

    std::vector<std::string> descriptions(const WhereFilter& filter) {
        const WhereClause where = build_where(filter);
        std::vector<std::string> found;
        for (const db::Row& row : c.execute("SELECT beschreibung FROM buchungen WHERE " + where.text() + " ORDER BY id", where.params).fetchall()) {
            found.push_back(row[0].as_text());
        }
        return found;
    }
};

// A ledger from before every booking's account was an account: the accounts its bookings name
// are made, an account made by hand is not made twice (whether its bookings store its IBAN or its
// name), and a currency the reader put behind the account text is the account's.
TEST(AccountsMigration, EveryAccountTextOfTheBookingsBecomesAnAccount) {
    test::TempDir dir;
    const std::filesystem::path shipped = base::resource_path("migrations"), folder = dir.path() / "migrations";
    std::filesystem::create_directories(folder);
    for (const auto& entry : std::filesystem::directory_iterator(shipped)) {
        if (entry.path().filename().string() < "013") std::filesystem::copy_file(entry.path(), folder / entry.path().filename());
    }
    const db::Database database(dir.path() / "ledger.db");
    const auto migrate = [&] {
        ::testing::internal::CaptureStdout();
        db::migrate::run_pending(database, folder);
        ::testing::internal::GetCapturedStdout();
    };
    migrate();
    database.with_connection([](db::Connection& c) {
        c.execute("INSERT INTO konten (name, beschreibung, iban, user_id) VALUES ('ING Giro', '', 'DE22', 'anna'), ('Bargeld', '', '', 'anna')");
        c.execute("INSERT INTO buchungen (datum, soll, konto, user_id) VALUES ('2025-01-01', 1, 'DE22', 'anna'), ('2025-01-02', 1, 'ING Giro', 'anna'), "
                  "('2025-01-03', 1, 'Bargeld', 'anna'), ('2025-01-04', 1, 'DE11', 'anna'), ('2025-01-05', 1, 'Revolut CHF', 'anna'), "
                  "('2025-01-06', 1, 'DE11', 'ben'), ('2025-01-07', 1, '', 'anna'), ('2025-01-08', 1, NULL, 'anna')");
    });
    for (const auto& entry : std::filesystem::directory_iterator(shipped)) {
        if (entry.path().filename().string().starts_with("013")) std::filesystem::copy_file(entry.path(), folder / entry.path().filename());
    }
    migrate();
    database.with_connection([](db::Connection& c) {
        std::vector<std::string> accounts;
        for (const db::Row& row : c.execute("SELECT user_id, name, iban, waehrung FROM konten ORDER BY user_id, id").fetchall()) {
            accounts.push_back(row[0].as_text() + "|" + row[1].as_text() + "|" + row[2].as_text() + "|" + row[3].as_text());
        }
        EXPECT_EQ(accounts, (std::vector<std::string>{"anna|ING Giro|DE22|EUR", "anna|Bargeld||EUR", "anna||DE11|EUR", "anna||Revolut CHF|CHF",
                                                      "ben||DE11|EUR"}));
    });
}

TEST(AccountCurrency, ComesFromTheCurrencyBehindTheAccountText) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"CH9300762011623852957 CHF", "CHF"}, {"Revolut USD", "USD"}, {"DE12345", "EUR"}, {"Revolut Savings", "EUR"},
        {"Konto ABC", "EUR"},                 {"CHF", "EUR"},         {"Revolut chf", "EUR"}, {"", "EUR"}};
    for (const auto& [konto, waehrung] : cases) EXPECT_EQ(currency_of_account_text(konto), waehrung) << konto;
}

// Naming an account keeps every filter working: its bookings are found by its IBAN and by its
// name, whichever of both they store (bookings entered by hand stored the name), and no other
// account's or owner's bookings come along.
TEST_F(AccountsTest, NamingAnAccountKeepsItsFiltersWorking) {
    ledger.exec(R"(
        INSERT INTO konten (name, beschreibung, iban, user_id) VALUES ('Giro', '', 'DE01', 'anna');
        INSERT INTO buchungen (datum, beschreibung, soll, konto, user_id) VALUES
          ('2025-03-01', 'per IBAN', 1, 'DE01', 'anna'), ('2025-03-02', 'per Name', 1, 'Giro', 'anna'),
          ('2025-03-03', 'Depot', 1, 'Trade Republic', 'anna'), ('2025-03-04', 'fremd', 1, 'DE01', 'ben');
    )");
    EXPECT_EQ(ensure_accounts(c, "anna"), 1);  // Trade Republic; "Giro" is the name of DE01

    WhereFilter filter;
    filter.owner = "anna";
    const std::vector<std::string> both{"per IBAN", "per Name"};
    struct Case {
        std::optional<std::string> name;  // set before filtering
        std::string konto;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases{
        {std::nullopt, "DE01", both},
        {std::nullopt, "Giro", both},
        {"Haushalt", "Haushalt", both},  // the new name finds what the old one stored
        {std::nullopt, "DE01", both},
        {std::nullopt, "Giro", {}},       // the old name is gone
        {std::nullopt, "Trade Republic", {"Depot"}},
        {"", "DE01", both},               // without a name the IBAN still finds all
    };
    for (const Case& test : cases) {
        if (test.name) rename_account(c, "anna", account_id("DE01"), *test.name);
        filter.konto = test.konto;
        EXPECT_EQ(descriptions(filter), test.expected) << test.konto;
    }
    rename_account(c, "anna", account_id("DE01"), "Haushalt");
    std::vector<std::string> captions;
    for (const Account& account : fetch_konten_details(c, std::string("anna"))) captions.push_back(account_caption(account) + "=" + account.key());
    EXPECT_EQ(captions, (std::vector<std::string>{"Haushalt (DE01)=DE01", "Trade Republic=Trade Republic"}));
}

TEST_F(AccountsTest, ANameAnotherAccountGoesByIsRefusedAndChangesNothing) {
    ledger.exec(R"(
        INSERT INTO konten (name, beschreibung, iban, user_id) VALUES ('Giro', '', 'DE01', 'anna'), ('', '', 'DE02', 'anna'), ('', '', 'DE09', 'ben');
    )");
    const std::int64_t second = account_id("DE02");
    for (const std::string name : {"Giro", "DE01"}) {
        EXPECT_THROW(rename_account(c, "anna", second, name), ValidationError) << name;
    }
    EXPECT_THROW(rename_account(c, "anna", second, std::string(101, 'x')), ValidationError);
    rename_account(c, "anna", second, "DE09");  // another owner's IBAN is no conflict
    rename_account(c, "anna", second, "");      // back to no name
    EXPECT_EQ(find_account(c, "anna", second)->name, "");
    const std::int64_t bens = c.execute("SELECT id FROM konten WHERE user_id = 'ben'").fetchone()->at(0).as_int();
    EXPECT_THROW(rename_account(c, "anna", bens, "Meins"), NotFound);
    EXPECT_THROW(set_opening_balance(c, "anna", bens, 5.0), NotFound);
    EXPECT_EQ(find_account(c, "ben", bens)->name, "");
}

// A balance is the opening balance plus every booking of the account, in its currency; the euro
// total leaves the accounts of other currencies out and names them.
TEST_F(AccountsTest, BalancesAndTheEuroTotal) {
    ledger.exec(R"(
        INSERT INTO buchungen (datum, soll, haben, konto, user_id) VALUES
          ('2025-03-01', 100, 0, 'DE01', 'anna'), ('2025-03-02', 0, 1000, 'DE01', 'anna'),
          ('2025-03-03', 0, 50, 'Revolut CHF', 'anna'), ('2025-03-04', 7, 0, 'DE02', 'anna'), ('2025-03-05', 0, 99, 'DE01', 'ben');
    )");
    ensure_accounts(c, "anna", {{"DE02", 200.0}});
    set_opening_balance(c, "anna", account_id("DE01"), 10.5);

    struct Expected {
        std::string iban, waehrung;
        double saldo;
        std::int64_t anzahl;
    };
    const std::vector<Expected> expected{{"DE01", "EUR", 910.5, 2}, {"DE02", "EUR", 193.0, 1}, {"Revolut CHF", "CHF", 50.0, 1}};
    const auto balances = fetch_account_balances(c, std::string("anna"));
    ASSERT_EQ(balances.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(balances[i].account.iban, expected[i].iban);
        EXPECT_EQ(balances[i].account.waehrung, expected[i].waehrung) << expected[i].iban;
        EXPECT_DOUBLE_EQ(balances[i].saldo, expected[i].saldo) << expected[i].iban;
        EXPECT_EQ(balances[i].anzahl, expected[i].anzahl) << expected[i].iban;
    }
    const EuroTotal total = euro_total(balances);
    EXPECT_DOUBLE_EQ(total.saldo, 1103.5);
    ASSERT_EQ(total.left_out.size(), 1u);
    EXPECT_EQ(total.left_out[0].account.iban, "Revolut CHF");
    // The lifetime balance is a euro figure as well.
    EXPECT_DOUBLE_EQ(fetch_total_saldo(c, std::string("anna")), 893.0);
    EXPECT_DOUBLE_EQ(fetch_ledger_totals(c, std::string("anna")).saldo, 893.0);

    set_opening_balance(c, "anna", account_id("DE01"), std::nullopt);
    EXPECT_DOUBLE_EQ(fetch_account_balances(c, std::string("anna"))[0].saldo, 900.0);
}

// A statement file brings the opening balance of its account's first statement, taken when the
// file brings the account; a later file of the same account leaves it.
TEST_F(AccountsTest, AStatementFileGivesANewAccountItsOpeningBalance) {
    const auto import = [&](const std::string& name, const std::string& text) {
        test::write_text(ledger.paths().import_dir() / name, text);
        importing::RunOptions options;
        options.owner = "anna";
        ::testing::internal::CaptureStdout();
        importing::run_import(ledger.database(), importing::run_setup(ledger.paths(), ledger.ledger().config.current()), options);
        ::testing::internal::GetCapturedStdout();
    };
    import("umsaetze.sta",
           ":20:STARTUMS\r\n:25:76069559/0003267288\r\n:28C:0\r\n:60F:C251127EUR100,00\r\n"
           ":61:2511271127DR17,90NTRFKREF+\r\n:86:166?00Lastschrift?20SVWZ+Einkauf?32Laden\r\n:62F:C251127EUR82,10\r\n-\r\n"
           ":20:STARTUMS\r\n:25:76069559/0003267288\r\n:28C:0\r\n:60F:C251128EUR82,10\r\n"
           ":61:2511281128CR175,00NTRFKREF+//BANKREF42\r\n:86:166?00Gutschrift?20SVWZ+Rate?32Max Mustermann\r\n:62F:C251128EUR257,10\r\n-\r\n");
    import("spaeter.sta",
           ":20:STARTUMS\r\n:25:76069559/0003267288\r\n:28C:0\r\n:60F:C251201EUR257,10\r\n"
           ":61:2512011201DR7,10NTRFKREF+\r\n:86:166?00Lastschrift?20SVWZ+Brot?32Baecker\r\n:62F:C251201EUR250,00\r\n-\r\n");
    const auto balances = fetch_account_balances(c, std::string("anna"));
    ASSERT_EQ(balances.size(), 1u);
    EXPECT_EQ(balances[0].account.iban, "DE09760695590003267288");
    EXPECT_EQ(balances[0].account.anfangssaldo, 100.0);
    EXPECT_DOUBLE_EQ(balances[0].saldo, 250.0);  // the last statement's closing balance
    EXPECT_EQ(balances[0].anzahl, 3);
}

}  // namespace
}  // namespace zentavo::services
