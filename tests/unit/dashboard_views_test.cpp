// The ledger pages' values made from hand-made service results: totals, display forms, labels.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "routes/dashboard_views.h"

namespace zentavo::routes {
namespace {

using nlohmann::json;

// Months are kept as text without a leading zero, as they appear in the query string. An empty
// list leaves the filter without a month.
services::FilterParams year_filter(const std::string& year, std::vector<std::string> months) {
    services::FilterParams params;
    params.year = year;
    params.month = std::move(months);
    return params;
}

TEST(DashboardView, CategoryRowsAddUpToTheTotalsWithTheirIcons) {
    const services::FilterParams params = year_filter("2025", {"3"});
    services::DashboardSums sums;
    // The first row has no category at all, which is a different case from an empty name. Each row
    // holds the name, then income, then spending.
    sums.categories = {{std::nullopt, 10.0, 0.0}, {std::string("Lebensmittel"), 0.0, 120.5}, {std::string("Gehalt"), 2000.0, 0.0}};
    sums.months = {{"2025-03-01", 1889.5}};
    sums.deposits = {{"DE001", 2000.0}};
    const services::BookingPage list{{}, 3, 1};
    const services::FilterData data{{"Gehalt", "Lebensmittel"}, {{1, "Giro", "", "DE001"}}, std::nullopt};
    services::LedgerOverview overview;
    // Chosen to differ from the filtered sums, so a view that mixed up the two sources would show
    // the wrong total.
    overview.totals = {42, 5000.25, 300.0};
    overview.years = {"2025", "2024"};
    const std::map<std::string, std::string> icons{{"Lebensmittel", "🛒"}};

    // The second account has neither a name of its own nor an IBAN and is not in euros, so it
    // tests the label and the split by currency together.
    const std::vector<services::AccountBalance> accounts{{{1, "Giro", "", "DE001", "EUR", 10.0}, 1010.0, 3}, {{2, "", "", "Revolut CHF", "CHF"}, 50.0, 1}};

    const json view =
        dashboard_view({.params = params, .sums = sums, .list = list, .data = data, .overview = overview, .icons = icons, .accounts = accounts});

    // Each account in its currency; the euro sum names the account it leaves out.
    EXPECT_EQ(view["konten_salden"][0]["saldo_text"].get<std::string>() + " " + view["konten_salden"][0]["waehrung"].get<std::string>(), "1.010,00 €");
    EXPECT_EQ(view["konten_salden"][0]["iban"], "DE001");
    EXPECT_EQ(view["konten_salden"][1]["saldo_text"].get<std::string>() + " " + view["konten_salden"][1]["waehrung"].get<std::string>(), "50,00 CHF");
    // The 50 francs are neither added nor converted: the sum is the euro account's 1010 alone.
    EXPECT_EQ(view["konten_summe_text"], "1.010,00");
    EXPECT_EQ(view["konten_ohne"], "ohne Revolut CHF (CHF)");
    ASSERT_EQ(view["category_rows"].size(), 3u);
    EXPECT_EQ(view["category_rows"][0]["name"], "Ohne Kategorie");
    // The row shows a readable name, but the label stays null, so code using the labels can still
    // tell a missing category from one that has that name.
    EXPECT_TRUE(view["labels_cat"][0].is_null());
    EXPECT_EQ(view["category_rows"][0]["icon"], "");
    EXPECT_EQ(view["category_rows"][1]["icon"], "🛒");
    // The minus is the typographic U+2212, not the ASCII hyphen, so the expected text must use the
    // same character. The value is 0 − 120.50.
    EXPECT_EQ(view["category_rows"][1]["saldo_text"], "−120,50");
    EXPECT_TRUE(view["category_rows"][1]["negative"]);
    // Summed over the category rows: 10 + 2000 = 2010 income. Less the 120.50 spent, this gives
    // the cash flow of 1,889.50 checked below.
    EXPECT_DOUBLE_EQ(view["total_haben"].get<double>(), 2010.0);
    EXPECT_DOUBLE_EQ(view["total_soll"].get<double>(), 120.5);
    EXPECT_EQ(view["cashflow_text"], "1.889,50");
    EXPECT_FALSE(view["cashflow_negative"]);
    // The ledger's totals come from the overview, not from the filtered sums.
    EXPECT_EQ(view["total_saldo_text"], "5.000,25");
    EXPECT_EQ(view["total_count_system"], 42);
    EXPECT_EQ(view["labels_iban"], json::array({"DE001"}));
    EXPECT_EQ(view["konten"][0]["iban"], "DE001");
    EXPECT_EQ(view["year"], "2025");
}

// Every bar and row of the dashboard opens its bookings: the list with the dashboard's filter
// narrowed to the category, the month or the counter IBAN.
TEST(DashboardView, BarsAndRowsLinkToTheirBookings) {
    services::FilterParams params = year_filter("2025", {"2", "3"});
    params.konto = "Giro";
    params.beschreibung_filter = "Markt";
    params.exclude_kat = {"Reisen"};  // the list has no exclusions: left out of the link
    services::DashboardSums sums;
    sums.categories = {{std::nullopt, 10.0, 0.0}, {std::string("Essen & Trinken"), 0.0, 12.0}};
    // December 2024 lies outside the 2025 filter on purpose, to show that a month's link takes its
    // year from its own date.
    sums.months = {{"2024-12-01", 5.0}, {"2025-03-01", -2.0}};
    sums.deposits = {{"DE001", 2000.0}};
    const services::BookingPage list{{}, 0, 1};
    const services::FilterData data;
    const services::LedgerOverview overview;
    const std::map<std::string, std::string> icons;
    const std::vector<services::AccountBalance> accounts;
    const json view =
        dashboard_view({.params = params, .sums = sums, .list = list, .data = data, .overview = overview, .icons = icons, .accounts = accounts});
    // chart_data is a string that itself holds JSON, so it has to be parsed a second time before
    // its fields can be read.
    const json chart = json::parse(view["chart_data"].get<std::string>());
    // A bar without a category has no link. The other keeps the filter's year, both months,
    // account and search text, and the name is percent-encoded, because a bare "&" would end the
    // parameter early.
    EXPECT_EQ(chart["links_cat"], json::parse(R"([null, "/buchungen?year=2025&month=2&month=3&kategorie=Essen%20%26%20Trinken&konto=Giro&q=Markt"])"));
    EXPECT_EQ(view["category_rows"][1]["href"], chart["links_cat"][1]);
    // Here the bar's own month replaces both months of the filter, while account and search text
    // stay.
    EXPECT_EQ(chart["links_ts"], json::parse(R"(["/buchungen?year=2024&month=12&konto=Giro&q=Markt", "/buchungen?year=2025&month=3&konto=Giro&q=Markt"])"));
    // The counter IBAN goes into q, the search parameter, and so takes the place of "Markt"
    // instead of joining it.
    EXPECT_EQ(chart["links_iban"], json::parse(R"(["/buchungen?year=2025&month=2&month=3&konto=Giro&q=DE001"])"));
}

// Months are joined with "-" in the order given. Without months the part after the year is empty,
// but its underscore stays, as in "buchungen_2024_.csv".
TEST(DashboardView, ExportFileNameJoinsTheMonths) {
    const struct {
        services::FilterParams params;
        std::string name;
    } cases[] = {
        {year_filter("2025", {"1", "2", "12"}), "buchungen_2025_1-2-12.csv"},
        {year_filter("2024", {}), "buchungen_2024_.csv"},
    };
    for (const auto& c : cases) EXPECT_EQ(export_file_name(c.params), c.name) << c.params.year;
}

TEST(BusinessView, TotalsAndShortMonthLabels) {
    const services::FilterParams params = year_filter("2025", {});
    const services::BookingPage list;
    // Spending comes before income in these rows, the reverse of the dashboard's categories. The
    // expected balance is 450 − 100 = 350.
    const std::vector<services::BusinessCategory> summary{{"Büro", 100.0, 0.0, 2}, {"Honorar", 0.0, 450.0, 1}};
    // Month 13 is there for the range check: it must get the label of month 12, which is why "Dez"
    // is expected twice.
    const std::vector<services::BusinessMonth> monthly{{1, 100.0, 0.0}, {12, 0.0, 450.0}, {13, 0.0, 0.0}};
    const services::FilterData data;
    const std::vector<std::string> years{"2025"};

    const json view = business_view(
        {.params = params, .narrowed = params, .list = list, .summary = summary, .monthly = monthly, .data = data, .years = years});

    EXPECT_EQ(view["total_ausgaben_text"], "100,00");
    EXPECT_EQ(view["total_einnahmen_text"], "450,00");
    EXPECT_EQ(view["total_saldo_text"], "350,00");
    // A month out of range is shown as the nearest one rather than failing the page.
    EXPECT_EQ(view["monthly_labels"], json::array({"Jan", "Dez", "Dez"}));
    EXPECT_EQ(view["category_summary"][0]["anzahl"], 2);
}

// A change is a percentage where the base carries one; from nothing it is "neu", from a tiny
// base or beyond any sensible share it is the amount.
TEST(AnalysisView, ChangesAsPercentOrAmount) {
    // The percentage is an input, not an expected value: the test writes it into deltas_pct, and
    // the view only decides whether to show it, the amount or a word.
    struct Case {
        double current, previous, percent;
        std::string text;
    };
    // From 100 to 115 the base is large enough, so "+15,0 %" is shown. From 40 to 10 the −75 %
    // gives way to the difference of −30 €, and from 600 to 4000 the 566.7 % gives way to +3,400
    // €. With a previous value of 0, the current value decides between "neu" and "unverändert".
    const std::vector<Case> cases{
        {115.0, 100.0, 15.0, "+15,0 %"},
        {96.96, 100.0, -3.04, "\u22123,0 %"},
        {600.0, 1.0, 59900.0, "+599,00 €"},   // a tiny base
        {10.0, 40.0, -75.0, "\u221230,00 €"},      // below the base for percentages
        {4000.0, 600.0, 566.7, "+3.400,00 €"},  // beyond any sensible share
        {250.0, 0.0, 0.0, "neu"},
        {0.0, 0.0, 0.0, "unverändert"},
    };
    const services::FilterParams params = year_filter("2025", {"3"});
    const services::FilterData data;
    services::LedgerOverview overview;
    overview.years = {"2025", "2024"};
    const std::string compare = "2024";
    const std::map<std::string, std::string> icons;
    for (const Case& c : cases) {
        // Made anew for each case, so no value from the case before can leak into the next view.
        services::AnalysisData analysis;
        analysis.current.soll = c.current;
        analysis.previous.soll = c.previous;
        analysis.deltas_pct.soll = c.percent;
        analysis.current.sparquote = 12.34;
        // The change of a rate is given in percentage points, not as a percentage of the rate:
        // −2.26 is rounded to "−2,3 Pp.".
        analysis.deltas.sparquote = -2.26;
        const json view = analysis_view(
            {.params = params, .compare_text = compare, .comparing = true, .analysis = analysis, .data = data, .overview = overview, .icons = icons});
        EXPECT_EQ(view["delta_soll_text"], c.text) << c.current << " " << c.previous;
        EXPECT_EQ(view["delta_sparquote_text"], "\u22122,3 Pp.");
        EXPECT_EQ(view["analysis_data"]["current"]["sparquote_text"], "12,3 %");
        // The filter's own year is still offered for comparison; only the chosen 2024 is marked as
        // selected.
        EXPECT_EQ(view["filter"]["compare_options"], json::parse(R"([{"value":"2025","selected":false},{"value":"2024","selected":true}])"));
    }
}

// Rows and months of both years link to their bookings, each in its own year; what only the
// comparison year has still gets a row.
TEST(AnalysisView, RowsOfBothYearsLinkToTheirBookings) {
    services::FilterParams params = year_filter("2025", {"3", "4"});
    params.konto = "Giro";
    services::AnalysisData analysis;
    // The two years share only "Essen". Each also has a category the other lacks, so the three
    // rows checked below are the union of both lists.
    analysis.current.categories = {{"", 0.0, 5.0}, {"Essen", 0.0, 80.0}};
    analysis.previous.categories = {{"Auto", 0.0, 900.0}, {"Essen", 0.0, 60.0}};
    // Each year has one month the other lacks, and its spending matches the categories: 5 + 80 =
    // 85 here and 900 + 60 = 960 in the comparison year.
    analysis.current.timeseries = {{4, 0.0, 85.0, -85.0}};
    analysis.previous.timeseries = {{3, 0.0, 960.0, -960.0}};
    const services::FilterData data;
    const services::LedgerOverview overview;
    const std::string compare = "2024";
    const std::map<std::string, std::string> icons;
    const json view = analysis_view(
        {.params = params, .compare_text = compare, .comparing = true, .analysis = analysis, .data = data, .overview = overview, .icons = icons});

    const json& rows = view["category_rows"];
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]["href"], nullptr);  // no category: the list cannot select it
    EXPECT_EQ(rows[1]["name"], "Auto");   // only in the comparison year, in its place
    // The current year has no bookings for this category, so only the comparison side gets a link.
    EXPECT_EQ(rows[1]["href"], nullptr);
    // The comparison link swaps the year but keeps the filter's months and account, so it opens
    // the same period one year earlier.
    EXPECT_EQ(rows[1]["previous"]["href"], "/buchungen?year=2024&month=3&month=4&kategorie=Auto&konto=Giro");
    EXPECT_EQ(rows[2]["href"], "/buchungen?year=2025&month=3&month=4&kategorie=Essen&konto=Giro");
    EXPECT_EQ(rows[2]["previous"]["soll_text"], "60,00");
    const json& months = view["month_rows"];
    ASSERT_EQ(months.size(), 2u);
    EXPECT_EQ(months[0]["name"], "März");
    // A month row narrows the link to its own month, where the category links keep both months of
    // the filter.
    EXPECT_EQ(months[0]["previous"]["href"], "/buchungen?year=2024&month=3&konto=Giro");
    EXPECT_EQ(months[1]["href"], "/buchungen?year=2025&month=4&konto=Giro");
    const json chart = json::parse(view["chart_data"].get<std::string>());
    EXPECT_EQ(chart["year"], "2025");
    EXPECT_EQ(chart["compare_year"], "2024");
}

}  // namespace
}  // namespace zentavo::routes
