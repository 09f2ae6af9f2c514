/*
 * Compares the chart, heat map, pivot, analysis, budget and calendar functions with plain GROUP BY
 * statements over the same bookings, after checking the date reader against SQLite itself. The
 * fixture fills a temporary ledger with random bookings of two owners; its tests call a service
 * for anna, run the matching statement through grouped and compare the two group by group. Most
 * sums must agree exactly, while time series and the year analysis get a small tolerance. The
 * statements define the expected result, so they have to follow any change to how the services
 * group.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "db/date_reader.h"
#include "services/budgets.h"
#include "services/charts.h"
#include "services/period_analysis.h"
#include "support/random_bookings.h"
#include "support/temp_ledger.h"

namespace zentavo::services {
namespace {

// Dates as SQLite reads them, including the ones it reads otherwise than their text or not at
// all, each asked twice in a row (the kept reading) and after another.
TEST(DateReader, ReadsDatesAsStrftime) {
    test::TempLedger ledger;
    db::DateReader reader(ledger.c);
    for (const char* text : {"2025-03-15", "2025-03-15", "2024-02-29", "2023-02-29", "2025-02-30", "2025-13-01", "2025-03-15 10:00:00", "2025-03-15T23:30:00-02:00",
                             "0000-01-01", "2460000.5", "15.03.2025", "", "2025-3-15", "2025-03-15"}) {
        // SQLite is asked for the expected day instead of writing it down. It moves a time with an
        // offset to UTC, so 23:30 at -02:00 on the 15th falls on the 16th, and it reads 2460000.5
        // as a Julian day number.
        const auto expected = ledger.c.execute("SELECT strftime('%Y-%m-%d', %s)", {std::string(text)}).fetchone().value()[0].text_or_null();
        EXPECT_EQ(reader.day(text), expected) << text;
    }
}

// Every chart source, the heat map and the monthly pivot read from the bookings against the
// grouped statements they replace: the same groups in the same order with the same sums to the
// last bit. (What the kept groups give instead is checked against this in booking_sums_test.)
class ChartsTest : public ::testing::Test {
protected:
    test::TempLedger ledger;
    db::Connection& c = ledger.c;

    void SetUp() override {
        test::insert_random_bookings(c, "anna", 3000);
        // Bookings of a second owner, which would change the sums if an owner condition were
        // missing.
        test::insert_random_bookings(c, "ben", 200, 11);
    }

    // where is appended to the owner condition and so has to begin with AND; rest carries the
    // grouping and ordering.
    std::vector<db::Row> grouped(const std::string& select, const std::string& where, const std::string& rest) {
        return c.execute("SELECT " + select + " FROM buchungen WHERE user_id = 'anna'" + where + rest).fetchall();
    }
};

TEST_F(ChartsTest, ChartDataIsTheGroupedStatement) {
    struct Case {
        std::string source, group, condition;
        bool time;  // groups keyed by the period's selection, the periods between with 0
        bool year_2025;
    };
    const std::string month = "strftime('%Y-%m', datum)";
    // The week expression goes back six days and then forward to a Monday: Wednesday 2025-03-05
    // becomes 2025-02-27 and then 2025-03-03, while Monday 2025-03-03 comes back to itself.
    const std::vector<Case> cases{
        {"kategorie", "IFNULL(kategorie, 'Sonstiges')", "", false, false},
        {"unterkategorie", "kategorie2", " AND kategorie2 IS NOT NULL AND kategorie2 <> ''", false, false},
        {"konto", "IFNULL(konto, '\xE2\x80\x93')", "", false, true},
        {"monat", month, "", true, false},  // December 2024 and December 2025 apart
        {"monat", month, "", true, true},
        {"kategorie_monat", month, "", true, false},
        {"tag", month, "", true, false},                                  // over two years: months
        {"tag", "date(datum, '-6 days', 'weekday 1')", "", true, true},  // over 2025: weeks from Monday
    };
    for (const Case& each : cases) {
        ChartQuery query;
        query.source = each.source;
        // The balance is haben minus soll, so the expected values subtract the two columns,
        // although the groups without a time axis are ordered by ausgaben.
        query.metric = ChartMetric::saldo;
        std::string where = each.condition;
        if (each.year_2025) {
            query.years = {2025};
            where += " AND strftime('%Y', datum) = '2025'";
        }
        // These two sources are asked for within one category, and the statement needs the same
        // restriction.
        if (each.source == "kategorie_monat" || each.source == "unterkategorie") {
            query.kategorie = "K3";
            where += " AND kategorie = 'K3'";
        }
        const ChartSeries series = fetch_chart_data(c, "anna", query, SumsFrom::bookings);
        std::vector<db::Row> rows = grouped(each.group + " AS grp, SUM(IFNULL(soll, 0)) AS ausgaben, SUM(IFNULL(haben, 0))", where,
                                            " GROUP BY grp ORDER BY " + std::string(each.time ? "grp" : "ausgaben DESC, grp"));
        // Dates that SQLite cannot read give a NULL period, which has no place on a time axis, and
        // as_text below needs a value.
        std::erase_if(rows, [](const db::Row& row) { return row[0].is_null(); });
        ASSERT_EQ(series.selections.size(), series.labels.size()) << each.source;
        // Without a time axis the position counts: label and value have to match row by row, which
        // checks the order as well.
        if (!each.time) {
            ASSERT_EQ(series.labels.size(), rows.size()) << each.source;
            for (std::size_t i = 0; i < rows.size(); ++i) {
                EXPECT_EQ(series.labels[i], rows[i][0].as_text()) << each.source;
                EXPECT_EQ(series.values[i], rows[i][2].as_double() - rows[i][1].as_double()) << each.source << " " << series.labels[i];
            }
            continue;
        }
        std::map<std::string, double> expected;
        for (const db::Row& row : rows) expected[row[0].as_text()] = row[2].as_double() - row[1].as_double();
        std::size_t found = 0;
        for (std::size_t i = 0; i < series.labels.size(); ++i) {
            const GroupSelection& selection = series.selections[i];
            if (selection.empty()) {  // a period without bookings between two with
                EXPECT_EQ(series.values[i], 0.0) << each.source << " " << series.labels[i];
                continue;
            }
            // A week is keyed by its first day in von, a month by year and month with the month
            // padded to two digits, so year 2025 and month 3 give 2025-03.
            const std::string key = selection.count("von") ? selection.at("von") : fmt::format("{}-{:0>2}", selection.at("year"), selection.at("month"));
            const auto sum = expected.find(key);
            if (sum == expected.end()) {
                EXPECT_EQ(series.values[i], 0.0) << each.source << " " << series.labels[i];
                continue;
            }
            ++found;
            EXPECT_NEAR(series.values[i], sum->second, 1e-6) << each.source << " " << series.labels[i];
        }
        // The loop walks the series only, so a group that the chart left out is noticed here
        // alone.
        EXPECT_EQ(found, expected.size()) << each.source;
        EXPECT_EQ(series.step, each.group == month ? "monat" : "woche") << each.source;
    }
}

TEST_F(ChartsTest, HeatMapAndPivotAreTheGroupedStatements) {
    const HeatMap map = fetch_calendar_year(c, "anna", 2025, ChartMetric::soll, std::string("Giro"), SumsFrom::bookings);
    std::map<std::string, std::pair<double, std::int64_t>> days;
    for (const db::Row& row : grouped("strftime('%Y-%m-%d', datum) AS tag, SUM(IFNULL(soll, 0)), COUNT(*)",
                                      " AND strftime('%Y', datum) = '2025' AND konto = 'Giro'", " GROUP BY tag")) {
        if (!row[0].is_null()) days[row[0].as_text()] = {row[1].as_double(), row[2].as_int()};
    }
    // The map holds an entry for each date of the year, with or without bookings.
    ASSERT_EQ(map.days.size(), 365u);
    std::size_t shown = 0;
    for (const HeatMapDay& day : map.days) {
        const auto found = days.find(day.date);
        if (found == days.end()) {
            EXPECT_EQ(day.count, 0) << day.date;
            continue;
        }
        ++shown;
        EXPECT_EQ(day.value, found->second.first) << day.date;
        EXPECT_EQ(day.count, found->second.second) << day.date;
    }
    EXPECT_EQ(shown + 1, days.size());  // "2025-02-30" is no day of the year

    const MonthlyPivot pivot = fetch_monthly_pivot(c, "anna", 2025, std::nullopt, SumsFrom::bookings);
    MonthlyPivot expected;
    // NULL, an empty name and a category really called Sonstiges fall into one group.
    for (const db::Row& row : grouped("CASE WHEN kategorie IS NULL OR kategorie = '' THEN 'Sonstiges' ELSE kategorie END AS kat, "
                                      "CAST(strftime('%m', datum) AS INTEGER) AS monat, SUM(IFNULL(soll, 0))",
                                      " AND strftime('%Y', datum) = '2025'", " GROUP BY kat, monat ORDER BY kat, monat")) {
        if (!row[1].is_null()) expected[row[0].as_text()][static_cast<int>(row[1].as_int())] += row[2].as_double();
    }
    // Compares the whole maps, so a missing or additional category or month fails just as a wrong
    // sum does.
    EXPECT_EQ(pivot, expected);
}


// The year analysis (both sides), the budget overview's spending and the calendar month against
// the grouped statements they replace and the way their groups were added up.
TEST_F(ChartsTest, AnalysisBudgetAndCalendarAreTheGroupedStatements) {
    // The analysis of a plain year reads the kept groups, summed exactly in millionths: the grouped
    // statement's floating-point sums may differ from them in the last bits.
    constexpr double EXACT = 1e-6;
    for (const int year : {2025, 2024}) {
        WhereFilter filter;
        filter.owner = "anna";
        filter.year = std::vector<int>{year};
        const AnalysisSide side = fetch_analysis_data(c, filter, std::nullopt).current;
        AnalysisSide expected;
        std::map<std::string, AnalysisCategory> categories;
        std::map<int, AnalysisMonth> months;
        // The columns are summed without IFNULL here. A booking with haben NULL and soll 10 would
        // add 10 to soll but nothing to cashflow, because haben - soll is NULL. cashflow is
        // therefore a sum of its own and not derived from the other two.
        for (const db::Row& row : grouped("CAST(strftime('%m', datum) AS INTEGER) AS monat, IFNULL(kategorie, '') AS kat, SUM(haben), SUM(soll), SUM(haben - soll)",
                                          fmt::format(" AND strftime('%Y', datum) = '{}'", year), " GROUP BY monat, kat")) {
            // A sum over nothing but NULL is itself NULL and counts as 0.
            const double haben = row[2].as_double(0.0), soll = row[3].as_double(0.0), cashflow = row[4].as_double(0.0);
            expected.haben += haben;
            expected.soll += soll;
            expected.cashflow += cashflow;
            categories[row[1].as_text()].haben += haben;
            categories[row[1].as_text()].soll += soll;
            if (row[0].is_null()) continue;
            AnalysisMonth& month = months[static_cast<int>(row[0].as_int())];
            month.haben += haben;
            month.soll += soll;
            month.cashflow += cashflow;
        }
        EXPECT_NEAR(side.haben, expected.haben, EXACT) << year;
        EXPECT_NEAR(side.soll, expected.soll, EXACT) << year;
        EXPECT_NEAR(side.cashflow, expected.cashflow, EXACT) << year;
        // Has to come before the loop: looking up a name that the map lacks would insert it with
        // zeros.
        ASSERT_EQ(side.categories.size(), categories.size());
        for (const AnalysisCategory& category : side.categories) {
            EXPECT_NEAR(category.haben, categories[category.kategorie].haben, EXACT) << category.kategorie;
            EXPECT_NEAR(category.soll, categories[category.kategorie].soll, EXACT) << category.kategorie;
        }
        ASSERT_EQ(side.timeseries.size(), months.size());
        for (const AnalysisMonth& month : side.timeseries) {
            EXPECT_NEAR(month.cashflow, months[month.month].cashflow, EXACT) << month.month;
            EXPECT_NEAR(month.soll, months[month.month].soll, EXACT) << month.month;
        }
    }

    // Stores K0 to K6 in the shared set, so the overview finds them as categories of the reference
    // owner.
    for (int i = 0; i < 7; ++i) c.execute("INSERT INTO category (name, user_id) VALUES (%s, '')", {fmt::format("K{}", i)});
    const BudgetOverview budget = fetch_budget_overview(c, "anna", "", 2025, std::nullopt, std::nullopt, SumsFrom::bookings);
    std::map<std::string, double> spent;
    for (const db::Row& row : grouped("IFNULL(kategorie, '') AS kat, IFNULL(kategorie2, '') AS kat2, SUM(IFNULL(soll, 0))", " AND strftime('%Y', datum) = '2025'",
                                      " GROUP BY kat, kat2")) {
        spent[row[0].as_text()] += row[2].as_double();
    }
    // Floating-point sums depend on the order of addition. For an exact match the amounts are
    // added up per category first and then over the categories in name order.
    double total = 0.0;
    for (const auto& [name, sum] : spent) total += sum;
    EXPECT_EQ(budget.gesamt.spent, total);
    // A category without spending gets a 0 from the map here, which is what its entry must show.
    for (const BudgetCategoryEntry& entry : budget.kategorien) EXPECT_EQ(entry.spent, spent[entry.kategorie]) << entry.kategorie;

    const CalendarMonth march = fetch_calendar_month(c, std::string("anna"), 2025, 3, std::string("Karte"), SumsFrom::bookings);
    std::map<std::string, std::pair<double, double>> days;
    for (const db::Row& row : grouped("strftime('%Y-%m-%d', datum) AS tag, SUM(IFNULL(haben, 0)), SUM(IFNULL(soll, 0))",
                                      " AND strftime('%Y', datum) = '2025' AND strftime('%m', datum) = '03' AND konto = 'Karte'", " GROUP BY tag")) {
        days[row[0].as_text()] = {row[1].as_double(), row[2].as_double()};
    }
    // Makes sure there is something to compare: without any bookings both sides would be 0 and the
    // loop would pass.
    ASSERT_TRUE(days.count("2025-03-15"));
    for (const CalendarDay& day : march.days) {
        EXPECT_EQ(day.einnahmen, days[day.date].first) << day.date;
        EXPECT_EQ(day.ausgaben, days[day.date].second) << day.date;
    }
}

}  // namespace
}  // namespace zentavo::services
