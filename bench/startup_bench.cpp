// Start-up to first health answer on an existing ledger of 100,000 bookings: the real start, with
// the check and backup copy of the data directory's zentavo.db.
//
// The ledger is generated once into bench/out/ (through the real migrations) and copied into a
// data directory as its zentavo.db. Two series: starts on an unchanged ledger (the newest backup
// holds it already: no check, no copy), and starts after one booking was written each time (check
// and copy, whose cost grows with the file).
//
//   build/bench/zentavo-bench-startup [bookings=100000] [runs=10]
#include <httplib.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "db/db.h"
#include "db/migrate.h"
#include "runtime/startup.h"

namespace fs = std::filesystem;
using namespace zentavo;
using Clock = std::chrono::steady_clock;

namespace {


double start_once(const fs::path& work, int port) {
    const bench::Backend backend = bench::start_backend(work, {{"ZENTAVO_DATA_DIR", (work / "data").string()}, {"ZENTAVO_PORT", std::to_string(port)}});
    bench::stop_backend(backend);
    return backend.start_ms;
}

// One booking more, written the way a session would leave it.
void write_one_booking(const fs::path& ledger) {
    db::Database database(ledger);
    database.with_connection([](db::Connection& c) {
        c.execute("INSERT INTO buchungen (datum, beschreibung, soll, haben, kategorie) VALUES ('2026-01-02', 'Start', 1, 0, 'Sonstiges')");
        c.commit();
    });
}

void report(const char* label, std::vector<double> times, int bookings) {
    std::sort(times.begin(), times.end());
    std::printf("start-up to health answer, %s, %d bookings, %zu runs: min %.1f ms, median %.1f ms, max %.1f ms\n", label, bookings, times.size(),
                times.front(), times[times.size() / 2], times.back());
}

}  // namespace

int main(int argc, char** argv) {
    const int bookings = argc > 1 ? std::stoi(argv[1]) : 100000;
    const int runs = argc > 2 ? std::stoi(argv[2]) : 10;
    const fs::path out = fs::path(ZENTAVO_BACKEND_EXE).parent_path() / "bench" / "out";
    fs::create_directories(out);
    const fs::path ledger = out / ("ledger_" + std::to_string(bookings) + ".db");
    if (!fs::exists(ledger)) {
        const auto started = Clock::now();
        bench::generate_ledger(ledger, bookings);
        std::printf("generated %d bookings in %.0f ms\n", bookings,
                    std::chrono::duration<double, std::milli>(Clock::now() - started).count());
    }
    const fs::path work = out / "startup";
    fs::remove_all(work);
    fs::create_directories(work / "data");
    const fs::path live = work / "data" / "zentavo.db";
    fs::copy_file(ledger, live);
    std::vector<double> unchanged, changed;
    for (int i = 0; i <= runs; ++i) {
        write_one_booking(live);
        const double after_change = start_once(work, runtime::choose_port(31000));
        const double again = start_once(work, runtime::choose_port(31000));
        if (after_change < 0 || again < 0) {
            std::printf("run %d: no health answer within 10 s\n", i + 1);
            return 1;
        }
        if (i == 0) continue;  // the first pair warms the file cache
        changed.push_back(after_change);
        unchanged.push_back(again);
    }
    report("unchanged ledger", unchanged, bookings);
    report("after a change (check and backup)", changed, bookings);
    return 0;
}
