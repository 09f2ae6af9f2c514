#include <gtest/gtest.h>

#include "services/accounts.h"
#include "services/budgets.h"
#include "services/data_service.h"
#include "services/reload_category.h"
#include "services/transfers.h"
#include "support/temp_ledger.h"

namespace zentavo::services {
namespace {

util::Date day(int d) { return util::Date{std::chrono::year{2025}, std::chrono::month{3}, std::chrono::day{static_cast<unsigned>(d)}}; }

// Accounts 1 (Giro) and 2 (Tagesgeld) in euros, 3 in francs.
TEST(TransferPairs, TwoLegsOfTheSameAmountWithinFiveDaysArePaired) {
    const TransferLeg out{10, day(1), -30000, 1, 2, "EUR"};
    struct Case {
        const char* what;
        TransferLeg in;
        bool paired;
    };
    const std::vector<Case> cases{
        {"same day", {11, day(1), 30000, 2, 1, "EUR"}, true},
        {"five days later", {11, day(6), 30000, 2, 1, "EUR"}, true},
        {"six days later", {11, day(7), 30000, 2, 1, "EUR"}, false},
        {"other amount", {11, day(2), 29999, 2, 1, "EUR"}, false},
        {"into another account", {11, day(2), 30000, 3, 1, "EUR"}, false},
        {"from another account", {11, day(2), 30000, 2, 3, "EUR"}, false},
        {"another currency", {11, day(2), 30000, 2, 1, "CHF"}, false},
        {"a second payment out", {11, day(2), -30000, 2, 1, "EUR"}, false},
    };
    for (const Case& test : cases) {
        const auto pairs = pair_transfers({out, test.in});
        EXPECT_EQ(pairs.size(), test.paired ? 1u : 0u) << test.what;
        if (test.paired && pairs.size() == 1) {
            EXPECT_EQ(pairs[0].out_id, 10) << test.what;
            EXPECT_EQ(pairs[0].in_id, 11) << test.what;
        }
    }
    EXPECT_TRUE(pair_transfers({out}).empty());  // one leg only
}

TEST(TransferPairs, EachLegPairsOnceWithTheClosestOtherLeg) {
    const auto pairs = pair_transfers({{1, day(1), -5000, 1, 2, "EUR"},
                                       {2, day(4), 5000, 2, 1, "EUR"},
                                       {3, day(2), 5000, 2, 1, "EUR"},
                                       {4, day(3), -5000, 1, 2, "EUR"}});
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0].out_id, 1);
    EXPECT_EQ(pairs[0].in_id, 3);
    EXPECT_EQ(pairs[1].out_id, 4);
    EXPECT_EQ(pairs[1].in_id, 2);
}

class TransferLedgerTest : public ::testing::Test {
protected:
    test::TempLedger ledger;
    db::Connection& c = ledger.c;

    // Giro DE01 (made in the settings, with its IBAN), Tagesgeld DE02 (only seen as the account
    // of its bookings), a franc account; the stranger DE99 is no own account.
    void SetUp() override {
        ledger.exec(R"(
            INSERT INTO konten (name, beschreibung, iban, user_id) VALUES ('Giro', '', 'DE01', 'anna');
            INSERT INTO buchungen (datum, beschreibung, soll, haben, kategorie, konto, gegen_iban, manually_edit, user_id) VALUES
              ('2025-03-01', 'Lohn', 0, 3000, 'Einkommen', 'DE01', 'DE99', 0, 'anna'),
              ('2025-03-02', 'Sparen', 300, 0, 'Sonstiges', 'DE01', 'DE02', 0, 'anna'),
              ('2025-03-04', 'Sparen', 0, 300, 'Sonstiges', 'DE02', 'DE01', 0, 'anna'),
              ('2025-03-05', 'Ruecklage', 100, 0, 'Sparen', 'DE01', 'DE02', 1, 'anna'),
              ('2025-03-06', 'Franken', 50, 0, 'Sonstiges', 'DE01', 'CH01', 0, 'anna'),
              ('2025-03-06', 'Franken', 0, 45, 'Sonstiges', 'CH01 CHF', 'DE01', 0, 'anna'),
              ('2025-03-07', 'Miete', 800, 0, 'Wohnen', 'DE01', 'DE99', 0, 'anna');
        )");
        settle_imported_accounts(c, "anna", {});
        c.commit();
    }

    std::map<std::string, std::string> categories() {
        std::map<std::string, std::string> found;
        for (const db::Row& row : c.execute("SELECT datum || ' ' || beschreibung || ' ' || konto, kategorie FROM buchungen").fetchall()) {
            found[row[0].as_text()] = row[1].as_text();
        }
        return found;
    }

    WhereFilter march(bool umbuchungen) {
        WhereFilter filter;
        filter.owner = "anna";
        filter.year = std::vector<int>{2025};
        filter.month = std::vector<int>{3};
        filter.ohne_umbuchungen = !umbuchungen;
        return filter;
    }
};

// A booking whose counter IBAN is an own account (made in the settings, or only seen as the
// account of bookings, or in another currency) is a transfer: it gets the transfer category
// unless it was edited by hand.
TEST_F(TransferLedgerTest, CounterIbansOfOwnAccountsAreTransfers) {
    const std::map<std::string, std::string> expected{
        {"2025-03-01 Lohn DE01", "Einkommen"},          {"2025-03-02 Sparen DE01", "Umbuchung"},   {"2025-03-04 Sparen DE02", "Umbuchung"},
        {"2025-03-05 Ruecklage DE01", "Sparen"},         {"2025-03-06 Franken DE01", "Umbuchung"}, {"2025-03-06 Franken CH01 CHF", "Umbuchung"},
        {"2025-03-07 Miete DE01", "Wohnen"}};
    EXPECT_EQ(categories(), expected);
}

// An export that names the holder's own IBAN as the other party (a fee, an anonymised file) makes
// no transfer: the booking stays income or spending.
TEST_F(TransferLedgerTest, ABookingNamingItsOwnAccountIsNoTransfer) {
    ledger.exec("INSERT INTO buchungen (datum, beschreibung, soll, haben, kategorie, konto, gegen_iban, manually_edit, user_id) VALUES "
                "('2025-03-08', 'Gebuehr', 5, 0, 'Sonstiges', 'DE01', 'DE01', 0, 'anna'), "
                "('2025-03-08', 'Gebuehr', 2, 0, 'Sonstiges', 'CH01 CHF', 'CH01', 0, 'anna')");
    settle_imported_accounts(c, "anna", {});
    c.commit();
    EXPECT_EQ(categories().at("2025-03-08 Gebuehr DE01"), "Sonstiges");
    EXPECT_EQ(categories().at("2025-03-08 Gebuehr CH01 CHF"), "Sonstiges");
    const WhereClause where = build_where(march(false));
    const std::int64_t kept = c.execute("SELECT COUNT(*) FROM buchungen WHERE beschreibung = 'Gebuehr' AND " + where.text(), where.params).fetchone()->at(0).as_int();
    EXPECT_EQ(kept, 2);
}

// The re-categorisation gives every other booking its rule's category, a transfer keeps its own.
TEST_F(TransferLedgerTest, TheRecategorisationLeavesTransfersTheirCategory) {
    ledger.exec("INSERT INTO keyword_category (schluesselwort, kategorie, user_id) VALUES ('sparen', 'Sparen', ''), ('franken', 'Reisen', '')");
    reload_category::run(c, std::string("anna"), "");
    const auto found = categories();
    for (const char* transfer : {"2025-03-02 Sparen DE01", "2025-03-04 Sparen DE02", "2025-03-06 Franken DE01", "2025-03-06 Franken CH01 CHF"}) {
        EXPECT_EQ(found.at(transfer), "Umbuchung") << transfer;
    }
    EXPECT_EQ(found.at("2025-03-01 Lohn DE01"), "Sonstiges");
}

TEST_F(TransferLedgerTest, TransfersStayOutOfIncomeAndSpendingUnlessIncluded) {
    const auto sums = [&](bool umbuchungen) {
        double haben = 0, soll = 0;
        for (const CategorySum& sum : fetch_dashboard_sums(c, march(umbuchungen)).categories) {
            haben += sum.haben;
            soll += sum.soll;
        }
        return std::pair{haben, soll};
    };
    EXPECT_EQ(sums(false), (std::pair{3000.0, 800.0}));
    EXPECT_EQ(sums(true), (std::pair{3345.0, 1250.0}));
    EXPECT_EQ(fetch_dashboard_sums(c, march(false)).count, 2);
    EXPECT_EQ(fetch_buchungen(c, ledger.paths().receipts_dir(), march(false)).count, 2);
    // The budget page counts the spending without them, the hand-edited one included: its
    // counter account is still an own one.
    EXPECT_DOUBLE_EQ(fetch_budget_overview(c, "anna", "", 2025, 3, std::nullopt).gesamt.spent, 800.0);
}

// Balances and the lifetime balance count transfers; the euro balance leaves francs out. A
// transfer into an investment still counts as invested.
TEST_F(TransferLedgerTest, BalancesStillCountTransfers) {
    std::map<std::string, double> saldo;
    for (const AccountBalance& balance : fetch_account_balances(c, std::string("anna"))) saldo[balance.account.label()] = balance.saldo;
    EXPECT_EQ(saldo, (std::map<std::string, double>{{"Giro", 1750.0}, {"DE02", 300.0}, {"CH01 CHF", 45.0}}));
    EXPECT_DOUBLE_EQ(fetch_total_saldo(c, std::string("anna")), 2050.0);
    ledger.exec("UPDATE buchungen SET kategorie2 = 'Kapitalanlage' WHERE beschreibung = 'Ruecklage'");
    EXPECT_DOUBLE_EQ(fetch_ledger_totals(c, std::string("anna")).investment, 100.0);
}

TEST_F(TransferLedgerTest, TheTwoLegsOfATransferArePartners) {
    std::map<std::string, std::string> partner_of;
    for (const auto& [id, partner] : fetch_transfer_partners(c, "anna")) {
        const auto row = c.execute("SELECT beschreibung || ' ' || konto FROM buchungen WHERE id = %s", {id}).fetchone();
        partner_of[(*row)[0].as_text()] = partner.datum + " " + partner.konto_name;
    }
    // The hand-edited 100 has no second leg, the francs are another amount in another currency.
    EXPECT_EQ(partner_of, (std::map<std::string, std::string>{{"Sparen DE01", "2025-03-04 DE02"}, {"Sparen DE02", "2025-03-02 Giro"}}));
}

}  // namespace
}  // namespace zentavo::services
