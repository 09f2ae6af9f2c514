// `GET /dashboard` through the real server for one month and for a whole year (all twelve months
// ticked) on ledgers of 100,000 and 1,000,000 bookings, beside the sqlite3 library running the
// grouped statements over the bookings that give the page's figures (the floor: what recomputing
// them costs; the server reads most of them from the sums the database keeps) on the same file in
// one run: p50 and p90 of each, their ratio, and each statement's own p50 for the floor. Beside
// the wall clock, the processor time each side spent (the backend's threads, the benchmark's own
// thread) is less disturbed by other work on a shared machine.
//
//   build/bench/zentavo-bench-dashboard [bookings ...] [runs=N]   (default: 100000 1000000, 30 runs)
//   build/bench/zentavo-bench-dashboard --quick
//
// The year analysis (`GET /analysis?year=2023&month=1&…&month=12`) is measured the same way, and
// so are the JSON answers behind the other pages of figures after a change: the category chart and
// the monthly pivot of a year, the budget overview and the calendar of a month, the heat map of a
// year, each beside its own grouped statements.
// `--quick` measures only what follows a change (the dashboard of a year and the year analysis,
// 100k and 1M, 7 runs) and prints the gate's lines on the standard output, "name value target"
// (everything else goes to the error output): the dashboard's p50 in ms against 10 (100k) and
// 50 (1M), the analysis against twice the dashboard of the same ledger, and at 1M each of those
// answers' p50 over its floor's against 0.25 (`chart-vs-floor-1m`, `pivot-…`, `budget-…`,
// `calendar-month-…`, `heat-map-…`; at 100k on the error output).
//
// The ledger is generated once (bench/out/ledger_<n>.db, the start-up benchmark's) and copied to
// bench/out/dashboard/ for the backend, which adds its user there.
#include <httplib.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_support.h"
#include "db/db.h"
#include "runtime/startup.h"
#include "services/filters.h"

namespace fs = std::filesystem;
using namespace zentavo;
using Clock = std::chrono::steady_clock;

namespace {

const char* const OWNER = "anna";

// Where the figures go: in the quick mode only the gate's lines are the standard output.
std::FILE* g_out = stdout;

// ---- the same statements through the sqlite3 library ----------------------------------------

using Query = bench::LibraryQuery;

Query query(std::string name, const std::string& sql, db::Params params = {}) { return bench::library_query(std::move(name), sql, std::move(params)); }

// The grouped statements of the whole-ledger figures over the bookings, which the kept sums
// replace: the floor is what recomputing the page's figures costs the sqlite3 library.
std::vector<Query> overview_queries() {
    const db::Params owner{OWNER};
    return {
        query("subcategories", "SELECT DISTINCT kategorie2 FROM buchungen WHERE user_id = %s AND kategorie2 IS NOT NULL AND kategorie2 <> '' ORDER BY kategorie2",
              owner),
        query("available years", "SELECT DISTINCT YEAR(tag) AS jahr FROM (SELECT DISTINCT datum AS tag FROM buchungen WHERE user_id = %s) ORDER BY jahr DESC",
              owner),
        query("investment setting", "SELECT setting_value FROM app_settings WHERE setting_key = %s", {"investment_filters"}),
        query("totals", "SELECT COUNT(*), SUM(IFNULL(haben, 0) - IFNULL(soll, 0)), SUM(CASE WHEN (kategorie = %s AND kategorie2 = %s) THEN IFNULL(soll, 0) END) "
                        "FROM buchungen WHERE user_id = %s",
              {"Sparen", "Kapitalanlage", OWNER}),
    };
}

// The reference data every page of the ledger reads.
std::vector<Query> reference_queries() {
    const db::Params owner{OWNER};
    return {
        query("categories", "SELECT name FROM category WHERE user_id = %s UNION SELECT DISTINCT kategorie FROM buchungen WHERE user_id = %s ORDER BY 1",
              {OWNER, OWNER}),
        query("accounts", "SELECT id, name, beschreibung, iban FROM konten WHERE user_id = %s ORDER BY name", owner),
        query("category icons", "SELECT name, icon FROM category WHERE user_id = %s", owner),
    };
}

std::vector<Query> with(std::vector<Query> queries, const std::vector<Query>& more) {
    queries.insert(queries.end(), more.begin(), more.end());
    return queries;
}

// The statements GET /dashboard runs for `filter` (see routes/dashboard.cpp, services/data_service.cpp),
// with the default settings (no investment filters stored) and one page of 30 bookings.
std::vector<Query> dashboard_queries(const services::WhereFilter& filter) {
    const services::WhereClause where = services::build_indexed_where(filter);
    const std::string w = where.text();
    db::Params page = where.params;
    page.emplace_back(30);
    page.emplace_back(0);
    return with(with({
                         query("category summary", "SELECT kategorie, SUM(haben) AS haben, SUM(soll) AS soll FROM buchungen WHERE " + w +
                                                       " GROUP BY kategorie ORDER BY kategorie",
                               where.params),
                         query("time series", "SELECT strftime('%%Y-%%m-01', datum) AS period, SUM(haben - soll) AS saldo FROM buchungen WHERE " + w +
                                                  " GROUP BY period ORDER BY period",
                               where.params),
                         query("booking count", "SELECT COUNT(*) FROM buchungen WHERE " + w, where.params),
                         query("booking page", "SELECT id, datum, art, beschreibung, soll, haben, kategorie, kategorie2, konto, beleg_pfad, geschaeftlich, kommentar FROM buchungen WHERE " +
                                                   w + " ORDER BY datum DESC, id DESC LIMIT %s OFFSET %s",
                               page),
                         query("deposits by IBAN", "SELECT gegen_iban, SUM(haben) AS betrag FROM buchungen WHERE " + w +
                                                       " AND haben > 0 AND gegen_iban IS NOT NULL AND gegen_iban <> '' GROUP BY gegen_iban ORDER BY betrag DESC LIMIT 20",
                               where.params),
                     },
                     reference_queries()),
                overview_queries());
}

// The statements GET /analysis runs for a year without a comparison year: the year's sums by
// month and category, the reference data and the whole-ledger figures.
std::vector<Query> analysis_queries(const services::WhereFilter& filter) {
    const services::WhereClause where = services::build_indexed_where(filter);
    return with(with({query("months and categories", "SELECT MONTH(datum) AS monat, IFNULL(kategorie, '') AS k, SUM(haben), SUM(soll), SUM(haben - soll) "
                                                     "FROM buchungen WHERE " + where.text() + " GROUP BY monat, k ORDER BY monat, k",
                            where.params)},
                     reference_queries()),
                overview_queries());
}

// The JSON answers behind the chart, pivot, budget and calendar pages for a year (a month for the
// budget and the calendar), each beside the grouped statements over the bookings that give its
// figures, with the conditions the service adds (transfers between own accounts and, without an
// account, accounts in another currency left out).
services::WhereFilter page_filter(std::vector<int> months, bool nur_euro) {
    services::WhereFilter filter;
    filter.owner = OWNER;
    filter.year = std::vector<int>{2023};
    if (!months.empty()) filter.month = std::move(months);
    filter.ohne_umbuchungen = true;
    filter.nur_euro = nur_euro;
    return filter;
}

std::vector<Query> chart_queries() {
    const services::WhereClause where = services::build_indexed_where(page_filter({}, true));
    return {query("categories of the year", "SELECT IFNULL(kategorie, 'Sonstiges') AS g, SUM(IFNULL(soll, 0)) AS s, SUM(IFNULL(haben, 0)) FROM buchungen WHERE " +
                                                where.text() + " GROUP BY g ORDER BY s DESC, g",
                  where.params)};
}

std::vector<Query> pivot_queries() {
    const services::WhereClause where = services::build_indexed_where(page_filter({}, true));
    return {query("categories by month", "SELECT CASE WHEN kategorie IS NULL OR kategorie = '' THEN 'Sonstiges' ELSE kategorie END AS k, "
                                         "CAST(strftime('%%m', datum) AS INTEGER) AS m, SUM(IFNULL(soll, 0)) FROM buchungen WHERE " +
                                             where.text() + " GROUP BY k, m ORDER BY k, m",
                  where.params)};
}

std::vector<Query> budget_queries() {
    const services::WhereClause where = services::build_indexed_where(page_filter({3}, false));
    services::WhereFilter ledger;
    ledger.owner = OWNER;
    ledger.ohne_umbuchungen = true;
    const services::WhereClause whole = services::build_where(ledger);
    return with({query("spending by pair", "SELECT IFNULL(kategorie, '') AS k, IFNULL(kategorie2, '') AS k2, SUM(IFNULL(soll, 0)) FROM buchungen WHERE " +
                                               where.text() + " GROUP BY k, k2",
                       where.params),
                 query("income categories", "SELECT IFNULL(kategorie, '') FROM buchungen WHERE " + whole.text() +
                                                " GROUP BY IFNULL(kategorie, '') HAVING SUM(IFNULL(haben, 0)) > SUM(IFNULL(soll, 0))",
                       whole.params),
                 query("subcategory pairs", "SELECT DISTINCT kategorie, kategorie2 FROM buchungen WHERE user_id = %s", {OWNER}),
                 query("budgets", "SELECT kategorie, unterkategorie, monat, budget FROM kategorie_budget WHERE user_id = %s", {OWNER})},
                reference_queries());
}

std::vector<Query> calendar_month_queries() {
    const services::WhereClause where = services::build_indexed_where(page_filter({3}, true));
    return {query("days of the month", "SELECT strftime('%%Y-%%m-%%d', datum) AS g, SUM(IFNULL(haben, 0)), SUM(IFNULL(soll, 0)) FROM buchungen WHERE " +
                                           where.text() + " GROUP BY g",
                  where.params)};
}

std::vector<Query> heat_map_queries() {
    const services::WhereClause where = services::build_indexed_where(page_filter({}, true));
    return {query("days of the year", "SELECT strftime('%%Y-%%m-%%d', datum) AS g, SUM(IFNULL(soll, 0)), SUM(IFNULL(haben, 0)), COUNT(*) FROM buchungen WHERE " +
                                          where.text() + " GROUP BY g",
                  where.params)};
}

// ---- one ledger ---------------------------------------------------------------------------

struct Case;
std::vector<Case> with_cases(std::vector<Case> cases, const std::vector<Case>& more);

struct Case {
    std::string name;
    std::string path;
    std::vector<Query> queries;
    // A commit to the database before each request, as after an edit or an import: nothing the
    // backend keeps between requests is used.
    bool after_commit = false;
};

std::vector<Case> with_cases(std::vector<Case> cases, const std::vector<Case>& more) {
    cases.insert(cases.end(), more.begin(), more.end());
    return cases;
}

std::vector<Case> cases(bool quick) {
    services::WhereFilter month;
    month.owner = OWNER;
    month.year = std::vector<int>{2023};
    month.month = std::vector<int>{3};
    services::WhereFilter year = month;
    year.month = std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    std::string all_months;
    for (int m = 1; m <= 12; ++m) all_months += fmt::format("&month={}", m);
    services::WhereFilter analysis = year;
    analysis.nur_euro = true;  // as the page asks without an account chosen
    const Case dashboard_year{"year, changed", "/dashboard?year=2023" + all_months, dashboard_queries(year), true};
    const Case analysis_year{"analysis, changed", "/analysis?year=2023" + all_months, analysis_queries(analysis), true};
    std::vector<Case> pages{{"chart, changed", "/api/chart-data?source=kategorie&year=2023", chart_queries(), true},
                            {"pivot, changed", "/api/monthly-pivot?year=2023", pivot_queries(), true},
                            {"budget, changed", "/api/budget-overview?year=2023&month=3", budget_queries(), true},
                            {"calendar, changed", "/api/calendar-month?year=2023&month=3", calendar_month_queries(), true},
                            {"heat map, changed", "/api/calendar-data?year=2023", heat_map_queries(), true}};
    if (quick) return with_cases({dashboard_year, analysis_year}, pages);
    return with_cases({{"month", "/dashboard?year=2023&month=3", dashboard_queries(month)},
            {"year", "/dashboard?year=2023" + all_months, dashboard_queries(year)},
            {"month, changed", "/dashboard?year=2023&month=3", dashboard_queries(month), true},
            dashboard_year,
            {"analysis", "/analysis?year=2023" + all_months, analysis_queries(analysis)},
            analysis_year},
                      pages);
}

fs::path ledger_copy(const fs::path& out, int bookings) {
    const fs::path generated = out / fmt::format("ledger_{}.db", bookings);
    if (!fs::exists(generated)) {
        const auto started = Clock::now();
        bench::generate_ledger(generated, bookings);
        std::fprintf(g_out, "generated %d bookings in %.0f ms\n", bookings, bench::elapsed_ms(started));
    }
    const fs::path copy = out / "dashboard" / fmt::format("ledger_{}.db", bookings);
    if (!fs::exists(copy)) {
        fs::create_directories(copy.parent_path());
        fs::copy_file(generated, copy);
    }
    return copy;
}

struct Figures {
    double p50 = 0.0;    // the server's wall clock
    double ratio = 0.0;  // its p50 over the library's
};

// The server's wall-clock p50 of each case by its name, and its ratio to the floor; empty when a
// request failed.
std::map<std::string, Figures> measure(const fs::path& ledger, int bookings, int runs, bool quick) {
    std::map<std::string, Figures> server_p50;
    const bench::Backend backend = bench::start_on_ledger(ledger, ledger.parent_path() / "run", 33000);
    if (backend.port == 0) {
        std::fprintf(g_out, "the backend did not start\n");
        return {};
    }
    bench::FormBrowser session(backend.port);
    session.client().set_keep_alive(true);
    if (!bench::log_in(session, OWNER)) {
        std::fprintf(g_out, "no dashboard after logging in\n");
        bench::stop_backend(backend);
        return {};
    }
    sqlite3* handle = bench::open_library(ledger);
    sqlite3* writer = nullptr;
    sqlite3_open(ledger.c_str(), &writer);
    sqlite3_busy_timeout(writer, 10000);
    sqlite3_exec(writer, "CREATE TABLE IF NOT EXISTS bench_commits (n INTEGER)", nullptr, nullptr, nullptr);

    bool ok = true;
    for (const Case& c : cases(quick)) {
        const std::vector<Query>& queries = c.queries;
        std::vector<double> server, library, server_cpu, library_cpu;
        std::map<std::string, std::vector<double>> each;
        for (int i = 0; i < runs + 2 && ok; ++i) {  // two warm-up rounds
            if (c.after_commit) sqlite3_exec(writer, fmt::format("INSERT INTO bench_commits VALUES ({})", i).c_str(), nullptr, nullptr, nullptr);
            auto started = Clock::now();
            const double server_cpu_before = bench::process_cpu_ms(backend.pid);
            const auto answer = session.get(c.path);
            const double server_ms = bench::elapsed_ms(started);
            const double server_cpu_ms = bench::process_cpu_ms(backend.pid) - server_cpu_before;
            ok = answer && answer->status == 200;
            started = Clock::now();
            const double library_cpu_before = bench::thread_cpu_ms();
            for (const Query& q : queries) {
                const double one = bench::thread_cpu_ms();
                bench::run_library_query(handle, q);
                if (i >= 2) each[q.name].push_back(bench::thread_cpu_ms() - one);
            }
            const double library_ms = bench::elapsed_ms(started);
            if (i >= 2) {
                server.push_back(server_ms);
                library.push_back(library_ms);
                server_cpu.push_back(server_cpu_ms);
                library_cpu.push_back(bench::thread_cpu_ms() - library_cpu_before);
            }
        }
        if (!ok) {
            std::fprintf(g_out, "GET %s failed\n", c.path.c_str());
            break;
        }
        const bench::Percentiles s = bench::percentiles(server), l = bench::percentiles(library), sc = bench::percentiles(server_cpu), lc = bench::percentiles(library_cpu);
        std::fprintf(g_out, "%-14s %9d  wall: server p50 %7.2f p90 %7.2f ms, sqlite3 p50 %7.2f p90 %7.2f ms, p50 ratio %.2f\n", c.name.c_str(), bookings, s.p50,
                    s.p90, l.p50, l.p90, s.p50 / l.p50);
        std::fprintf(g_out, "%-14s %9d  cpu:  server p50 %7.2f p90 %7.2f ms, sqlite3 p50 %7.2f p90 %7.2f ms, p50 ratio %.2f\n", c.name.c_str(), bookings, sc.p50,
                    sc.p90, lc.p50, lc.p90, sc.p50 / lc.p50);
        for (const Query& q : queries) std::fprintf(g_out, "         %-22s sqlite3 cpu p50 %7.2f ms\n", q.name.c_str(), bench::percentiles(each[q.name]).p50);
        server_p50[c.name] = {s.p50, s.p50 / l.p50};
    }
    sqlite3_close(handle);
    sqlite3_close(writer);
    bench::stop_backend(backend);
    return ok ? server_p50 : std::map<std::string, Figures>{};
}

// A line of the gate: name, measured value, its target; past the target it fails.
void gate_line(const std::string& name, double value, double target) { std::printf("%s %.2f %.2f\n", name.c_str(), value, target); }

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    int runs = 30;
    bool quick = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--quick") {
            quick = true;
            g_out = stderr;
            runs = 7;
        } else if (argument.rfind("runs=", 0) == 0) {
            runs = std::max(1, std::stoi(argument.substr(5)));
        } else {
            sizes.push_back(std::stoi(argument));
        }
    }
    if (sizes.empty()) sizes = {100000, 1000000};
    const fs::path out = fs::path(ZENTAVO_BACKEND_EXE).parent_path() / "bench" / "out";
    fs::create_directories(out);
    std::fprintf(g_out, "GET /dashboard through the server beside the sqlite3 library running its statements; %d runs each\n", runs);
    for (const int bookings : sizes) {
        const std::map<std::string, Figures> p50 = measure(ledger_copy(out, bookings), bookings, runs, quick);
        if (p50.empty()) return 1;
        if (!quick) continue;
        const std::string size = bookings % 1000000 == 0 ? fmt::format("{}m", bookings / 1000000) : fmt::format("{}k", bookings / 1000);
        const double dashboard = p50.at("year, changed").p50;
        gate_line("dashboard-year-changed-" + size + "-ms", dashboard, bookings <= 100000 ? 10 : 50);
        gate_line("analysis-vs-dashboard-" + size, p50.at("analysis, changed").p50 / dashboard, 2);
        // The pages' target holds at a million bookings; below, the floor is too small to part
        // the answer's own cost (HTTP, JSON) from the sums.
        for (const auto& [name, page] : std::vector<std::pair<std::string, std::string>>{
                 {"chart", "chart, changed"}, {"pivot", "pivot, changed"}, {"budget", "budget, changed"}, {"calendar-month", "calendar, changed"}, {"heat-map", "heat map, changed"}}) {
            if (bookings >= 1000000) {
                gate_line(name + "-vs-floor-" + size, p50.at(page).ratio, 0.25);
            } else {
                std::fprintf(stderr, "%s-vs-floor-%s %.2f\n", name.c_str(), size.c_str(), p50.at(page).ratio);
            }
        }
    }
    return 0;
}
