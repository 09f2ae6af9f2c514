// The dashboard's queries on a ledger of 100,000 and 1,000,000 bookings: category summary,
// time series, deposits, one page of bookings, the totals, the budget overview, the calendar and
// the year analysis, for one month and a whole year.
//
//   build/bench/zentavo-bench-queries [bookings ...]   (default: 100000 1000000)
//
// ZENTAVO_BENCH_ONLY="dashboard sums" runs that one query only (for a profiler).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "bench_support.h"
#include "services/budgets.h"
#include "services/data_service.h"
#include "services/period_analysis.h"

namespace fs = std::filesystem;
using namespace zentavo;

namespace {

double median_ms(const std::function<void()>& query, int runs = 15) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto started = std::chrono::steady_clock::now();
        query();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::stoi(argv[i]));
    if (sizes.empty()) sizes = {100000, 1000000};
    const fs::path out = fs::path(argv[0]).parent_path() / "out" / "queries";
    fs::create_directories(out);
    const char* only = std::getenv("ZENTAVO_BENCH_ONLY");
    std::printf("%-24s %10s %12s %12s\n", "query (median of 15)", "bookings", "month ms", "year ms");
    for (const int bookings : sizes) {
        const fs::path ledger = out / fmt::format("ledger_{}.db", bookings);
        if (!fs::exists(ledger)) bench::generate_ledger(ledger, bookings);
        const db::Database database(ledger);
        db::Connection c = database.connect();
        const fs::path receipts = out / "belege";  // the generated bookings carry no receipts
        services::WhereFilter month;
        month.owner = "anna";
        month.year = std::vector<int>{2023};
        month.month = std::vector<int>{3};
        services::WhereFilter year = month;
        year.month = std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};  // as the dashboard asks for a year
        const std::optional<std::string> owner("anna");
        const std::pair<const char*, std::function<void(const services::WhereFilter&)>> queries[] = {
            // The category summary, time series, deposits and count in their one pass.
            {"dashboard sums", [&](const auto& f) { services::fetch_dashboard_sums(c, f); }},
            {"booking page", [&](const auto& f) { services::fetch_buchungen(c, receipts, f, 1, 30); }},
            {"total count", [&](const auto&) { services::fetch_total_count(c, owner); }},
            {"total balance", [&](const auto&) { services::fetch_total_saldo(c, owner); }},
            {"investment total", [&](const auto&) { services::fetch_investment_total(c, owner); }},
            {"the three in one pass", [&](const auto&) { services::fetch_ledger_totals(c, owner); }},
            {"available years", [&](const auto&) { services::fetch_available_years(c, owner); }},
            {"budget overview", [&](const auto& f) {
                 services::fetch_budget_overview(c, "anna", "", 2023, f.month->size() == 1 ? std::optional<int>(3) : std::nullopt, std::nullopt);
             }},
            {"calendar month", [&](const auto&) { services::fetch_calendar_month(c, std::string("anna"), 2023, 3, std::nullopt); }},
            {"year analysis", [&](const auto& f) { services::fetch_analysis_data(c, f, 2022); }},
        };
        for (const auto& [name, query] : queries) {
            if (only != nullptr && name != std::string_view(only)) continue;
            std::printf("%-24s %10d %12.2f %12.2f\n", name, bookings, median_ms([&] { query(month); }), median_ms([&] { query(year); }));
        }
        c.close();
    }
    return 0;
}
