// The ledger pages' values made from hand-made service results: totals, display forms, labels.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "routes/dashboard_views.h"

namespace zentavo::routes {
namespace {

using nlohmann::json;

services::FilterParams year_filter(const std::string& year, std::vector<std::string> months) {
    services::FilterParams params;
    params.year = year;
    params.month = std::move(months);
    return params;
}

TEST(DashboardView, CategoryRowsAddUpToTheTotalsWithTheirIcons) {
    const services::FilterParams params = year_filter("2025", {"3"});
    services::DashboardSums sums;
    sums.categories = {{std::nullopt, 10.0, 0.0}, {std::string("Lebensmittel"), 0.0, 120.5}, {std::string("Gehalt"), 2000.0, 0.0}};
    sums.months = {{"2025-03-01", 1889.5}};
    sums.deposits = {{"DE001", 2000.0}};
    const services::BookingPage list{{}, 3, 1};
    const services::FilterData data{{"Gehalt", "Lebensmittel"}, {{1, "Giro", "", "DE001"}}, std::nullopt};
    services::LedgerOverview overview;
    overview.totals = {42, 5000.25, 300.0};
    overview.years = {"2025", "2024"};
    const std::map<std::string, std::string> icons{{"Lebensmittel", "🛒"}};

    const std::vector<services::AccountBalance> accounts{{{1, "Giro", "", "DE001", "EUR", 10.0}, 1010.0, 3}, {{2, "", "", "Revolut CHF", "CHF"}, 50.0, 1}};

    const json view =
        dashboard_view({.params = params, .sums = sums, .list = list, .data = data, .overview = overview, .icons = icons, .accounts = accounts});

    // Each account in its currency; the euro sum names the account it leaves out.
    EXPECT_EQ(view["konten_salden"][0]["saldo_text"].get<std::string>() + " " + view["konten_salden"][0]["waehrung"].get<std::string>(), "1.010,00 €");
    EXPECT_EQ(view["konten_salden"][0]["iban"], "DE001");
    EXPECT_EQ(view["konten_salden"][1]["saldo_text"].get<std::string>() + " " + view["konten_salden"][1]["waehrung"].get<std::string>(), "50,00 CHF");
    EXPECT_EQ(view["konten_summe_text"], "1.010,00");
    EXPECT_EQ(view["konten_ohne"], "ohne Revolut CHF (CHF)");
    ASSERT_EQ(view["category_rows"].size(), 3u);
    EXPECT_EQ(view["category_rows"][0]["name"], "Ohne Kategorie");
    EXPECT_TRUE(view["labels_cat"][0].is_null());
    EXPECT_EQ(view["category_rows"][0]["icon"], "");
    EXPECT_EQ(view["category_rows"][1]["icon"], "🛒");
    EXPECT_EQ(view["category_rows"][1]["saldo_text"], "−120,50");
    EXPECT_TRUE(view["category_rows"][1]["negative"]);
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
    const std::vector<services::BusinessCategory> summary{{"Büro", 100.0, 0.0, 2}, {"Honorar", 0.0, 450.0, 1}};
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

TEST(AnalysisView, ChangesWithSignAndDecimalComma) {
    const services::FilterParams params = year_filter("2025", {});
    services::AnalysisData analysis;
    analysis.current.sparquote = 12.34;
    analysis.deltas.sparquote = -2.26;
    analysis.deltas_pct = {15.0, -3.04, 0.0, 0.0};
    const services::FilterData data;
    services::LedgerOverview overview;
    overview.years = {"2025", "2024"};
    const std::string compare = "2024";
    const std::map<std::string, std::string> icons;

    const json view = analysis_view(
        {.params = params, .compare_text = compare, .comparing = true, .analysis = analysis, .data = data, .overview = overview, .icons = icons});

    EXPECT_EQ(view["delta_haben_text"], "+15,0 %");
    EXPECT_EQ(view["delta_soll_text"], "-3,0 %");
    EXPECT_EQ(view["delta_sparquote_text"], "-2,3 Pp.");
    EXPECT_EQ(view["analysis_data"]["current"]["sparquote_text"], "12,3 %");
    EXPECT_EQ(view["compare_options"], json::parse(R"([{"value":"2025","selected":false},{"value":"2024","selected":true}])"));
}

}  // namespace
}  // namespace zentavo::routes
