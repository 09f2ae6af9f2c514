/*
 * Checks the calendar of a month and the comparison of two years on bookings inserted into a
 * temporary ledger. Both count haben as income and soll as spending for one owner. Each test mixes
 * in rows of another owner or month, and the calendar also of another account, with amounts that
 * would visibly shift a sum if they were counted.
 */
#include <gtest/gtest.h>

#include "db/db.h"
#include "services/period_analysis.h"
#include "support/temp_ledger.h"

namespace zentavo::services {
namespace {

class PeriodAnalysisTest : public ::testing::Test {
protected:
    test::TempLedger ledger;
    // A reference into ledger, so it has to be declared after it.
    db::Connection& c = ledger.c;

    void insert(const char* sql) { ledger.exec(sql); }
};

TEST_F(PeriodAnalysisTest, CalendarMonthHasEveryDayAndItsSums) {
    insert(R"(
        INSERT INTO buchungen (datum, soll, haben, konto, user_id) VALUES
          ('2024-02-01', 0, 1000, 'A', 'anna'),
          ('2024-02-01', 25.5, 0, 'A', 'anna'),
          ('2024-02-29', 10, 0, 'A', 'anna'),
          ('2024-02-29', NULL, 5, 'A', 'anna'),
          ('2024-02-10', 70, 0, 'B', 'anna'),
          ('2024-03-01', 99, 0, 'A', 'anna'),
          ('2024-02-03', 500, 0, 'A', 'ben');
    )");
    // Only anna's bookings of account A in February count: income 1000 + 5 = 1005, spending 25.5 +
    // 10 = 35.5, and 969.5 remains. The NULL in soll adds nothing.
    const CalendarMonth leap = fetch_calendar_month(c, std::string("anna"), 2024, 2, std::string("A"));
    ASSERT_EQ(leap.days.size(), 29u);
    // Weekdays count from Monday as 0, so Thursday is 3 and the Sunday further down is 6.
    EXPECT_EQ(leap.first_weekday, 3);  // 1 February 2024 was a Thursday
    EXPECT_EQ(leap.days[0].date, "2024-02-01");
    EXPECT_DOUBLE_EQ(leap.days[0].einnahmen, 1000);
    EXPECT_DOUBLE_EQ(leap.days[0].ausgaben, 25.5);
    EXPECT_EQ(leap.days[28].tag, 29);
    EXPECT_DOUBLE_EQ(leap.days[28].einnahmen, 5);
    EXPECT_DOUBLE_EQ(leap.days[28].ausgaben, 10);
    EXPECT_DOUBLE_EQ(leap.days[9].ausgaben, 0);  // account B left out
    EXPECT_DOUBLE_EQ(leap.einnahmen, 1005);
    EXPECT_DOUBLE_EQ(leap.ausgaben, 35.5);
    EXPECT_DOUBLE_EQ(leap.gesamt, 969.5);

    // Without an account the 70 of account B joins in: 35.5 + 70 = 105.5.
    EXPECT_DOUBLE_EQ(fetch_calendar_month(c, std::string("anna"), 2024, 2, std::nullopt).ausgaben, 105.5);
    // A month without a single booking still lists all its days.
    EXPECT_EQ(fetch_calendar_month(c, std::string("anna"), 2023, 2, std::nullopt).days.size(), 28u);
    EXPECT_EQ(fetch_calendar_month(c, std::string("anna"), 2025, 6, std::nullopt).first_weekday, 6);  // a Sunday
    EXPECT_THROW(fetch_calendar_month(c, std::string("anna"), 2024, 13, std::nullopt), std::invalid_argument);
}

TEST_F(PeriodAnalysisTest, YearAnalysisComparesTheSameMonths) {
    insert(R"(
        INSERT INTO buchungen (datum, soll, haben, kategorie, user_id) VALUES
          ('2025-03-01', 0, 1000, 'Gehalt', 'anna'),
          ('2025-03-02', 300, 0, 'Miete', 'anna'),
          ('2025-03-03', 50, 0, NULL, 'anna'),
          ('2025-03-04', 50, 0, '', 'anna'),
          ('2025-04-01', 500, 0, 'Miete', 'anna'),
          ('2025-05-01', 100, 0, 'Miete', 'anna'),
          ('2024-03-01', 0, 800, 'Gehalt', 'anna'),
          ('2024-03-02', 1000, 0, 'Miete', 'anna'),
          ('2024-05-01', 0, 999, 'Gehalt', 'anna'),
          ('2023-03-01', 0, 100, 'Gehalt', 'anna'),
          ('2025-03-05', 0, 777, 'Gehalt', 'ben');
    )");
    WhereFilter filter;
    filter.owner = "anna";
    filter.year = std::vector<int>{2025};
    filter.month = std::vector<int>{3, 4};

    // The comparison year takes the place of the filter's year, while owner and months stay as
    // they are.
    const AnalysisData data = fetch_analysis_data(c, filter, 2024);
    EXPECT_DOUBLE_EQ(data.current.haben, 1000);
    // 300 + 50 + 50 + 500 = 900; the 100 of May lies outside the chosen months. The savings rate
    // is the cash flow as a percentage of income: 100 of 1000 is 10.
    EXPECT_DOUBLE_EQ(data.current.soll, 900);
    EXPECT_DOUBLE_EQ(data.current.cashflow, 100);
    EXPECT_DOUBLE_EQ(data.current.sparquote, 10);
    ASSERT_EQ(data.current.categories.size(), 3u);
    EXPECT_EQ(data.current.categories[0].kategorie, "");  // null and '' together
    EXPECT_DOUBLE_EQ(data.current.categories[0].soll, 100);
    EXPECT_EQ(data.current.categories[2].kategorie, "Miete");
    ASSERT_EQ(data.current.timeseries.size(), 2u);
    EXPECT_EQ(data.current.timeseries[1].month, 4);
    EXPECT_DOUBLE_EQ(data.current.timeseries[1].cashflow, -500);

    EXPECT_DOUBLE_EQ(data.previous.haben, 800);  // March and April of 2024 only
    // 800 - 1000 = -200, and -200 of 800 is -25 percent, so the rate rises by 10 - (-25) = 35
    // points.
    EXPECT_DOUBLE_EQ(data.previous.cashflow, -200);
    EXPECT_DOUBLE_EQ(data.previous.sparquote, -25);
    EXPECT_DOUBLE_EQ(data.deltas.cashflow, 300);
    EXPECT_DOUBLE_EQ(data.deltas.sparquote, 35);
    EXPECT_DOUBLE_EQ(data.deltas_pct.haben, 25);
    EXPECT_DOUBLE_EQ(data.deltas_pct.soll, -10);
    // The change is measured against the size of the old value without its sign: 300 / 200 is 150
    // percent, so a rise out of a loss stays positive. For the savings rate the field holds the
    // difference in points, the same 35 as in deltas.
    EXPECT_DOUBLE_EQ(data.deltas_pct.cashflow, 150);
    EXPECT_DOUBLE_EQ(data.deltas_pct.sparquote, 35);

    // Without a comparison year the previous side is all zero, so the deltas equal the current
    // values and percentages of a zero base are 0.
    const AnalysisData alone = fetch_analysis_data(c, filter, std::nullopt);
    EXPECT_DOUBLE_EQ(alone.previous.haben, 0);
    EXPECT_TRUE(alone.previous.categories.empty());
    EXPECT_TRUE(alone.previous.timeseries.empty());
    EXPECT_DOUBLE_EQ(alone.deltas.haben, 1000);
    EXPECT_DOUBLE_EQ(alone.deltas.sparquote, 10);
    EXPECT_DOUBLE_EQ(alone.deltas_pct.haben, 0);
    EXPECT_DOUBLE_EQ(alone.deltas_pct.sparquote, 0);

    // Rent alone has no income, which is the divisor of the savings rate and the base of the
    // change in haben. Both give 0 instead of a division by zero.
    WhereFilter spending_only = filter;
    spending_only.kategorie_filter = "Miete";
    const AnalysisData no_income = fetch_analysis_data(c, spending_only, 2024);
    EXPECT_DOUBLE_EQ(no_income.current.sparquote, 0);
    EXPECT_DOUBLE_EQ(no_income.deltas_pct.haben, 0);
}

}  // namespace
}  // namespace zentavo::services
