// The chart, heat-map, pivot, calendar and budget answers of the JSON API through the real
// server on a ledger of 100,000 bookings, each beside the sqlite3 command line running the same
// grouped query on the same file (its own ".timer" figure, without process start). Medians.
//
//   build/bench/zentavo-bench-charts [bookings=100000] [runs=15]
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_support.h"

namespace fs = std::filesystem;
using namespace zentavo;

namespace {

// sqlite3's own time for the statement, in ms (median of its runs within one process).
double sqlite3_ms(const fs::path& database, const std::string& statement, int runs) {
    // The statement is repeated inside one sqlite3 process, so a slow first pass over a cold cache
    // is one value among several and hardly moves the median.
    std::string script = ".timer on\n";
    for (int i = 0; i < runs; ++i) script += statement + ";\n";
    // The script lies beside the database copy and is overwritten for the next case.
    const fs::path script_file = database.parent_path() / "query.sql";
    std::FILE* out = std::fopen(script_file.c_str(), "w");
    std::fputs(script.c_str(), out);
    // Closing flushes the buffered script; the shell command below would otherwise read an empty
    // or cut-off file.
    std::fclose(out);
    // Error messages join the same stream through 2>&1. They do not match the timer pattern and
    // are skipped, as are the result rows of the query.
    const std::string command = fmt::format("sqlite3 '{}' < '{}' 2>&1", database.string(), script_file.string());
    // The deleter runs pclose on return, which also waits for the sqlite3 process to end.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::vector<double> times;
    static const std::regex timer(R"(Run Time: real ([0-9.]+))");
    std::array<char, 4096> line{};
    // A pipe that could not be opened ends the loop at once; the times then stay empty and the
    // median is -1, which main prints with a ratio of 0.00.
    while (pipe && std::fgets(line.data(), line.size(), pipe.get())) {
        std::cmatch match;
        // The shell reports seconds: "Run Time: real 0.015" becomes 15.0 ms.
        if (std::regex_search(line.data(), match, timer)) times.push_back(std::stod(match[1].str()) * 1000.0);
    }
    return bench::median(times);
}

// One line of the result table: path goes to the server and sql to sqlite3_ms. The sql carries no
// closing semicolon, because sqlite3_ms appends one per repetition.
struct Case {
    const char* name;
    std::string path;
    std::string sql;  // the equivalent grouped query
};

}  // namespace

int main(int argc, char** argv) {
    const int bookings = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 15;
    const fs::path out = fs::path(argv[0]).parent_path() / "out" / "charts";
    fs::create_directories(out);
    // The booking count is part of the file name, so ledgers of different sizes stand side by side
    // and a later run with the same count reuses its file.
    const fs::path ledger = out / fmt::format("ledger_{}.db", bookings);
    if (!fs::exists(ledger)) bench::generate_ledger(ledger, bookings);
    const fs::path work = out / "run";
    // Has to name the copy the backend serves, so that the server and sqlite3 read the same rows.
    const fs::path database = work / "zentavo.db";
    // The work folder is emptied by this call; the generated ledger lies one level above it and
    // survives.
    const bench::Backend backend = bench::start_on_ledger_copy(ledger, work, 33000);
    if (backend.port == 0) {
        std::printf("the backend did not start\n");
        return 1;
    }
    bench::Browser browser(backend.port);
    // Must come before the timed requests, which rely on the session it leaves in the browser. The
    // user is anna because the generated bookings belong to her and the queries below filter on
    // that name.
    browser.setup_anna();

    const std::string owner = "user_id = 'anna'";
    // The half-open range selects the same rows as the strftime test: 2023-12-31 is in, 2024-01-01
    // is out. It compares the bare column, which an index on datum can serve, while the strftime
    // call hides the column from such an index.
    const std::string year = owner + " AND strftime('%Y', datum) = '2023' AND datum >= '2023-01-01' AND datum < '2024-01-01'";
    // The parameters in a path and the WHERE clause beside it must select the same period; change
    // them together, or the ratio compares different work.
    const std::vector<Case> cases{
        {"chart kategorie, year", "/api/chart-data?source=kategorie&year=2023",
         "SELECT IFNULL(kategorie, 'Sonstiges') AS g, SUM(IFNULL(soll, 0)) AS s, SUM(IFNULL(haben, 0)) FROM buchungen WHERE " + year + " GROUP BY g ORDER BY s DESC, g"},
        {"chart kategorie, all", "/api/chart-data?source=kategorie",
         "SELECT IFNULL(kategorie, 'Sonstiges') AS g, SUM(IFNULL(soll, 0)) AS s, SUM(IFNULL(haben, 0)) FROM buchungen WHERE " + owner + " GROUP BY g ORDER BY s DESC, g"},
        {"chart monat, year", "/api/chart-data?source=monat&metric=saldo&year=2023",
         "SELECT CAST(strftime('%m', datum) AS INTEGER) AS g, SUM(IFNULL(soll, 0)), SUM(IFNULL(haben, 0)) FROM buchungen WHERE " + year + " GROUP BY g ORDER BY g"},
        {"chart tag, all", "/api/chart-data?source=tag",
         "SELECT strftime('%Y-%m-%d', datum) AS g, SUM(IFNULL(soll, 0)), SUM(IFNULL(haben, 0)) FROM buchungen WHERE " + owner + " GROUP BY g ORDER BY g"},
        {"heat map, year", "/api/calendar-data?year=2023",
         "SELECT strftime('%Y-%m-%d', datum) AS g, SUM(IFNULL(soll, 0)), SUM(IFNULL(haben, 0)), COUNT(*) FROM buchungen WHERE " + year + " GROUP BY g"},
        {"monthly pivot, year", "/api/monthly-pivot?year=2023",
         "SELECT CASE WHEN kategorie IS NULL OR kategorie = '' THEN 'Sonstiges' ELSE kategorie END AS k, CAST(strftime('%m', datum) AS INTEGER) AS m, "
         "SUM(IFNULL(soll, 0)) FROM buchungen WHERE " + year + " GROUP BY k, m ORDER BY k, m"},
        {"calendar month", "/api/calendar-month?year=2023&month=3",
         "SELECT strftime('%Y-%m-%d', datum) AS g, SUM(IFNULL(haben, 0)), SUM(IFNULL(soll, 0)) FROM buchungen WHERE " + owner +
             " AND strftime('%Y', datum) = '2023' AND strftime('%m', datum) IN ('03') AND datum >= '2023-03-01' AND datum < '2023-04-01' GROUP BY g"},
        {"budget overview, month", "/api/budget-overview?year=2023&month=3",
         "SELECT IFNULL(kategorie, '') AS k, IFNULL(kategorie2, '') AS k2, SUM(IFNULL(soll, 0)) FROM buchungen WHERE " + owner +
             " AND strftime('%Y', datum) = '2023' AND strftime('%m', datum) IN ('03') AND datum >= '2023-03-01' AND datum < '2023-04-01' GROUP BY k, k2"},
    };
    std::printf("%d bookings, median of %d\n%-24s %10s %10s %8s\n", bookings, runs, "answer", "server ms", "sqlite3 ms", "ratio");
    // The two sides run one after the other, so the server is idle while sqlite3 is being timed.
    for (const Case& c : cases) {
        std::vector<double> times;
        for (int i = 0; i < runs; ++i) {
            // The clock covers the request, the server's work and the transfer of the body, so the
            // server figure holds more than the query itself.
            const auto started = std::chrono::steady_clock::now();
            const auto [status, body] = browser.get(c.path);
            times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
            // Status 0, meaning no answer came, ends the benchmark here too. The backend is
            // stopped explicitly because Backend has no destructor that would do it.
            if (status != 200) {
                std::printf("%s answered %d: %s\n", c.path.c_str(), status, body.substr(0, 200).c_str());
                bench::stop_backend(backend);
                return 1;
            }
        }
        const double server = bench::median(times);
        const double floor = sqlite3_ms(database, c.sql, runs);
        // A server median of 8 ms against 4 ms gives 2.00.
        std::printf("%-24s %10.2f %10.2f %8.2f\n", c.name, server, floor, floor > 0 ? server / floor : 0.0);
    }
    bench::stop_backend(backend);
    return 0;
}
