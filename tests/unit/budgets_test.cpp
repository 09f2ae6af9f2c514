#include <gtest/gtest.h>

#include "db/migrate.h"
#include "services/budgets.h"
#include "support/temp_dir.h"

namespace zentavo::services {
namespace {

class BudgetTest : public ::testing::Test {
protected:
    test::TempDir dir;
    test::ScopedEnv db_env{"ZENTAVO_DB", (dir / "budget.db").string()};
    void SetUp() override {
        ::testing::internal::CaptureStdout();
        db::migrate::main();
        ::testing::internal::GetCapturedStdout();
    }
};

TEST_F(BudgetTest, MonthBudgetsOverrideTheDefaultWithoutFallbacks) {
    set_budget("anna", "Lebensmittel", std::nullopt, 0, 300);
    set_budget("anna", "Lebensmittel", std::nullopt, "3", 450);
    set_budget("anna", "Freizeit", "", "5", 80);
    set_budget("anna", "Lebensmittel", "Bio", "", 50);
    set_budget("ben", "Lebensmittel", std::nullopt, 0, 999);
    const BudgetIndex index = budget_index(fetch_budgets("anna"));
    EXPECT_EQ(resolve_budget(index, "Lebensmittel", std::nullopt, 3), 450);
    EXPECT_EQ(resolve_budget(index, "Lebensmittel", "", 4), 300);
    EXPECT_EQ(resolve_budget(index, "Lebensmittel", std::nullopt, 0), 300);
    EXPECT_EQ(resolve_budget(index, "Freizeit", std::nullopt, 5), 80);
    EXPECT_EQ(resolve_budget(index, "Freizeit", std::nullopt, 6), std::nullopt);
    EXPECT_EQ(resolve_budget(index, "Lebensmittel", "Obst", 3), std::nullopt);  // no fallback to the category
    EXPECT_EQ(resolve_budget(index, "Lebensmittel", "Bio", 7), 50);

    set_budget("anna", "Lebensmittel", std::nullopt, "3", 500);  // replaces
    EXPECT_EQ(fetch_budgets("anna").size(), 4u);
    set_budget("anna", "Lebensmittel", std::nullopt, 3, 0);  // removes
    set_budget("anna", "Freizeit", std::nullopt, 5, -10);
    EXPECT_EQ(fetch_budgets("anna").size(), 2u);
    set_budget("anna", "Freizeit", std::nullopt, 5, 20);
    EXPECT_EQ(resolve_budget(budget_index(fetch_budgets("anna")), "Freizeit", std::nullopt, 5), 20);
    EXPECT_EQ(fetch_budgets("ben").size(), 1u);
}

}  // namespace
}  // namespace zentavo::services
