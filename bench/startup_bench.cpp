// Start-up to first health answer on an existing ledger of 100,000 bookings: the real start, with
// the check and backup copy of the data directory's zentavo.db.
//
// The ledger is generated once into bench/out/ (through the real migrations) and copied into a
// data directory as its zentavo.db. Two series: starts on an unchanged ledger (the newest backup
// holds it already: no check, no copy), and starts after one booking was written each time (check
// and copy, whose cost grows with the file).
//
//   build/bench/zentavo-bench-startup [bookings=100000] [runs=10]
//   build/bench/zentavo-bench-startup --quick
//
// `--quick` is the gate's part: on the ledger of 1,000,000 bookings (the dashboard benchmark's,
// generated once), one start that backs the copied ledger up, then 7 starts on it unchanged; the
// median of those is printed as the gate's line "startup-unchanged-1m-ms value 100" on the
// standard output, everything else on the error output. A start on the unchanged ledger that
// makes a backup all the same is named there.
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
#include "runtime/backups.h"
#include "runtime/startup.h"

namespace fs = std::filesystem;
using namespace zentavo;
using Clock = std::chrono::steady_clock;

namespace {

// Where the figures go: in the quick mode only the gate's line is the standard output.
std::FILE* g_out = stdout;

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
    std::fprintf(g_out, "start-up to health answer, %s, %d bookings, %zu runs: min %.1f ms, median %.1f ms, max %.1f ms\n", label, bookings, times.size(),
                times.front(), times[times.size() / 2], times.back());
}

// The generated ledger of `bookings`, made once and kept in bench/out/.
fs::path generated_ledger(const fs::path& out, int bookings) {
    const fs::path ledger = out / ("ledger_" + std::to_string(bookings) + ".db");
    if (!fs::exists(ledger)) {
        const auto started = Clock::now();
        bench::generate_ledger(ledger, bookings);
        std::fprintf(g_out, "generated %d bookings in %.0f ms\n", bookings, bench::elapsed_ms(started));
    }
    return ledger;
}

// A data directory in bench/out/startup/ whose zentavo.db is a fresh copy of `ledger`.
fs::path fresh_work(const fs::path& out, const fs::path& ledger) {
    const fs::path work = out / "startup";
    fs::remove_all(work);
    fs::create_directories(work / "data");
    fs::copy_file(ledger, work / "data" / "zentavo.db");
    return work;
}

std::size_t backup_count(const fs::path& work) { return runtime::backups_newest_first(work / "data" / "backups").size(); }

// The gate: starts on an unchanged ledger of a million bookings, after the one start that backs
// the fresh copy up.
int quick(const fs::path& out) {
    g_out = stderr;
    const int bookings = 1000000;
    const int runs = 7;
    const fs::path work = fresh_work(out, generated_ledger(out, bookings));
    const double first = start_once(work, runtime::choose_port(31000));
    if (first < 0) {
        std::fprintf(stderr, "no health answer within 10 s\n");
        return 1;
    }
    std::fprintf(stderr, "first start on the copied ledger of %d bookings (check and backup copy): %.1f ms\n", bookings, first);
    const std::size_t backups = backup_count(work);
    std::vector<double> unchanged;
    for (int i = 0; i <= runs; ++i) {
        const double again = start_once(work, runtime::choose_port(31000));
        if (again < 0) {
            std::fprintf(stderr, "run %d: no health answer within 10 s\n", i + 1);
            return 1;
        }
        if (i > 0) unchanged.push_back(again);  // the first warms the file cache
    }
    if (backup_count(work) != backups) std::fprintf(stderr, "a start on the unchanged ledger made a backup copy\n");
    fs::remove_all(work);  // a copy and its backup of the large ledger: half a gigabyte
    report("unchanged ledger", unchanged, bookings);
    std::printf("startup-unchanged-1m-ms %.2f %.2f\n", bench::median(unchanged), 100.0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path out = fs::path(ZENTAVO_BACKEND_EXE).parent_path() / "bench" / "out";
    fs::create_directories(out);
    if (argc > 1 && std::string(argv[1]) == "--quick") return quick(out);
    const int bookings = argc > 1 ? std::stoi(argv[1]) : 100000;
    const int runs = argc > 2 ? std::stoi(argv[2]) : 10;
    const fs::path work = fresh_work(out, generated_ledger(out, bookings));
    const fs::path live = work / "data" / "zentavo.db";
    std::vector<double> unchanged, changed;
    for (int i = 0; i <= runs; ++i) {
        write_one_booking(live);
        const double after_change = start_once(work, runtime::choose_port(31000));
        const double again = start_once(work, runtime::choose_port(31000));
        if (after_change < 0 || again < 0) {
            std::fprintf(g_out, "run %d: no health answer within 10 s\n", i + 1);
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
