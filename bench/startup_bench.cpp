// Start-up to first health answer on an existing ledger of 100,000 bookings.
//
// The ledger is generated once into bench/out/ (through the real migrations), then the backend
// is started repeatedly with ZENTAVO_DB pointing at it, so the automatic backup of the data
// directory's zentavo.db (a copy whose cost grows with the file) is not part of the figure.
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


double start_once(const fs::path& work, const fs::path& ledger, int port) {
    const bench::Backend backend = bench::start_backend(
        work, {{"ZENTAVO_DATA_DIR", (work / "data").string()}, {"ZENTAVO_DB", ledger.string()}, {"ZENTAVO_PORT", std::to_string(port)}});
    bench::stop_backend(backend);
    return backend.start_ms;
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
    fs::create_directories(work);
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const int port = runtime::choose_port(31000);
        const double ms = start_once(work, ledger, port);
        if (ms < 0) {
            std::printf("run %d: no health answer within 10 s\n", i + 1);
            return 1;
        }
        times.push_back(ms);
    }
    std::sort(times.begin(), times.end());
    std::printf("start-up to health answer, %d bookings, %d runs: min %.1f ms, median %.1f ms, max %.1f ms\n", bookings, runs,
                times.front(), times[times.size() / 2], times.back());
    return 0;
}
