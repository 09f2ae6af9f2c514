/*
 * Checks how budgets are stored, looked up and set against spending, each test on a temporary
 * ledger of its own. set_budget writes rows keyed by owner, category, subcategory and month, with
 * month 0 as the default; fetch_budgets reads one owner's rows back, and budget_index turns them
 * into the lookup that resolve_budget searches. After further writes the rows are fetched and
 * indexed again before they are resolved. fetch_budget_overview brings the budgets together with
 * bookings, which the test enters by plain SQL.
 */
#include <gtest/gtest.h>

#include "db/db.h"
#include "services/budgets.h"
#include "support/temp_ledger.h"

namespace zentavo::services {
namespace {

class BudgetTest : public ::testing::Test {
protected:
    test::TempLedger ledger;
    // Declared after ledger because it binds to a member of it, and members are initialised in the
    // order of their declaration.
    db::Connection& c = ledger.c;
};

TEST_F(BudgetTest, MonthBudgetsOverrideTheDefaultWithoutFallbacks) {
    set_budget(c, "anna", "Lebensmittel", std::nullopt, 0, 300);
    set_budget(c, "anna", "Lebensmittel", std::nullopt, 3, 450);
    // The empty string and nullopt both mean "no subcategory": this row is found below with
    // nullopt, and the Lebensmittel default with an empty string.
    set_budget(c, "anna", "Freizeit", "", 5, 80);
    set_budget(c, "anna", "Lebensmittel", "Bio", 0, 50);
    set_budget(c, "ben", "Lebensmittel", std::nullopt, 0, 999);
    const BudgetIndex index = budget_index(fetch_budgets(c, "anna"));
    // Month 3 has a row of its own and gives 450; month 4 has none and takes the 300 of month 0.
    // Freizeit has a row for month 5 only, so month 6 gives nothing.
    EXPECT_EQ(resolve_budget(index, "Lebensmittel", std::nullopt, 3), 450);
    EXPECT_EQ(resolve_budget(index, "Lebensmittel", "", 4), 300);
    EXPECT_EQ(resolve_budget(index, "Lebensmittel", std::nullopt, 0), 300);
    EXPECT_EQ(resolve_budget(index, "Freizeit", std::nullopt, 5), 80);
    EXPECT_EQ(resolve_budget(index, "Freizeit", std::nullopt, 6), std::nullopt);
    EXPECT_EQ(resolve_budget(index, "Lebensmittel", "Obst", 3), std::nullopt);  // no fallback to the category
    EXPECT_EQ(resolve_budget(index, "Lebensmittel", "Bio", 7), 50);

    set_budget(c, "anna", "Lebensmittel", std::nullopt, 3, 500);  // replaces
    EXPECT_EQ(fetch_budgets(c, "anna").size(), 4u);
    // An amount of 0 or below deletes the row. Of the four rows, the Lebensmittel default and Bio
    // remain.
    set_budget(c, "anna", "Lebensmittel", std::nullopt, 3, 0);  // removes
    set_budget(c, "anna", "Freizeit", std::nullopt, 5, -10);
    EXPECT_EQ(fetch_budgets(c, "anna").size(), 2u);
    set_budget(c, "anna", "Freizeit", std::nullopt, 5, 20);
    EXPECT_EQ(resolve_budget(budget_index(fetch_budgets(c, "anna")), "Freizeit", std::nullopt, 5), 20);
    EXPECT_EQ(fetch_budgets(c, "ben").size(), 1u);
}

TEST_F(BudgetTest, OverviewComparesResolvedBudgetsWithDebits) {
    ledger.exec(R"(
        INSERT INTO category (name, icon, user_id) VALUES ('Lebensmittel', 'cart', ''), ('Freizeit', NULL, '');
        INSERT INTO subcategory (kategorie, name, user_id) VALUES ('Lebensmittel', 'Wein', ''), ('Lebensmittel', 'Bio', ''), ('Lebensmittel', 'Obst', '');
        INSERT INTO buchungen (datum, soll, haben, kategorie, kategorie2, konto, user_id) VALUES
          ('2025-03-02', 40, 0, 'Lebensmittel', 'Bio', 'A', 'anna'),
          ('2025-03-03', 100, 0, 'Lebensmittel', NULL, 'A', 'anna'),
          ('2025-03-04', 0, 500, 'Freizeit', NULL, 'A', 'anna'),
          ('2025-03-05', 30, 0, NULL, NULL, 'A', 'anna'),
          ('2025-03-06', 7, 0, 'Fremd', NULL, 'A', 'anna'),
          ('2025-03-07', 1000, 0, 'Lebensmittel', NULL, 'B', 'anna'),
          ('2025-04-01', 60, 0, 'Lebensmittel', NULL, 'A', 'anna'),
          ('2025-03-08', 999, 0, 'Lebensmittel', NULL, 'A', 'ben');
    )");
    set_budget(c, "anna", "Lebensmittel", std::nullopt, 0, 300);
    set_budget(c, "anna", "Lebensmittel", std::nullopt, 3, 450);
    set_budget(c, "anna", "Lebensmittel", "Obst", 0, 20);
    set_budget(c, "anna", "Freizeit", std::nullopt, 5, 80);
    set_budget(c, "anna", GESAMT_SENTINEL, std::nullopt, 0, 100);

    // Account A in March leaves debits of 40, 100, 30 and 7. The 1000 is on account B, the 60
    // falls in April and the 999 belongs to ben.
    const BudgetOverview march = fetch_budget_overview(c, "anna", "", 2025, 3, "A");
    EXPECT_DOUBLE_EQ(march.gesamt.budget_kategorien, 450);  // subcategory budgets never add here
    // The amount stored under GESAMT_SENTINEL goes on top of the categories' sum: 450 + 100 = 550.
    EXPECT_DOUBLE_EQ(march.gesamt.budget_extra, 100);
    EXPECT_DOUBLE_EQ(march.gesamt.budget_gesamt, 550);
    EXPECT_DOUBLE_EQ(march.gesamt.spent, 40 + 100 + 30 + 7);  // credits do not reduce it
    ASSERT_EQ(march.kategorien.size(), 4u);  // "Fremd" is named by a booking only
    EXPECT_EQ(march.kategorien[1].kategorie, "Fremd");
    EXPECT_DOUBLE_EQ(march.kategorien[1].spent, 7);
    const BudgetCategoryEntry& food = march.kategorien[2];
    EXPECT_EQ(food.kategorie, "Lebensmittel");
    EXPECT_EQ(food.icon, "cart");
    EXPECT_EQ(food.budget, 450);
    // The 140 are the 40 under Bio and the 100 booked without a subcategory.
    EXPECT_DOUBLE_EQ(food.spent, 140);
    ASSERT_EQ(food.unter.size(), 2u);  // Wein has neither budget nor spending
    EXPECT_EQ(food.unter[0].name, "Bio");
    EXPECT_EQ(food.unter[0].budget, std::nullopt);
    EXPECT_DOUBLE_EQ(food.unter[0].spent, 40);
    EXPECT_EQ(food.unter[1].name, "Obst");
    EXPECT_EQ(food.unter[1].budget, 20);
    EXPECT_DOUBLE_EQ(food.unter[1].spent, 0);
    EXPECT_EQ(march.kategorien[0].kategorie, "Freizeit");
    EXPECT_EQ(march.kategorien[0].budget, std::nullopt);  // only a May budget
    EXPECT_DOUBLE_EQ(march.kategorien[0].spent, 0);
    EXPECT_EQ(march.kategorien[3].kategorie, "Sonstiges");

    // The whole year on every account: month budgets are ignored, spending covers the year.
    const BudgetOverview year = fetch_budget_overview(c, "anna", "", 2025, std::nullopt, std::nullopt);
    // Without a month the default of 300 applies, although March has 450. Freizeit has no default
    // and stays without a budget.
    EXPECT_EQ(year.kategorien[2].budget, 300);
    EXPECT_DOUBLE_EQ(year.kategorien[2].spent, 40 + 100 + 1000 + 60);
    EXPECT_EQ(year.kategorien[0].budget, std::nullopt);
    EXPECT_DOUBLE_EQ(year.gesamt.spent, 40 + 100 + 30 + 7 + 1000 + 60);
}

// A budget table that cannot be read is a failure, not "no budgets": the caller answers it.
TEST_F(BudgetTest, UnreadableBudgetsFailInsteadOfReadingAsNone) {
    set_budget(c, "anna", "Freizeit", std::nullopt, 0, 80);
    // Dropped only after a successful write, so the exceptions below come from reading.
    ledger.exec("DROP TABLE kategorie_budget");
    EXPECT_ANY_THROW(fetch_budgets(c, "anna"));
    EXPECT_ANY_THROW(fetch_budget_overview(c, "anna", "", 2025, 3, std::nullopt));
}

}  // namespace
}  // namespace zentavo::services
