// The settings page's full export of all bookings and its re-import, through the real server:
// the export of a generated ledger's owner (default 100,000 bookings), the import of that file
// into an empty owner, and the same file again (every row a duplicate). Medians of several runs,
// each on a fresh copy of the ledger and a new backend; the targets are printed beside them.
// Each step is given as wall-clock time of the request and as the backend's processor time
// (all its threads), which stays steady while other work shares the machine.
//
//   build/bench/zentavo-bench-transfer [bookings=100000] [runs=3]
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_support.h"

namespace fs = std::filesystem;
using namespace zentavo;
using Clock = std::chrono::steady_clock;

namespace {

// One request's wall-clock and backend processor time, in seconds.
struct Step {
    double wall = -1, cpu = -1;
};

struct Run {
    Step exported, imported, again;
    double export_mb = 0;
};

// Times `request` (true when it answered as it should).
template <class Request>
bool timed(const bench::Backend& backend, Step& step, Request&& request) {
    const double cpu_before = bench::process_cpu_seconds(backend.pid);
    const auto started = Clock::now();
    const bool ok = request();
    step.wall = std::chrono::duration<double>(Clock::now() - started).count();
    step.cpu = bench::process_cpu_seconds(backend.pid) - cpu_before;
    return ok;
}

std::int64_t bookings_of(const fs::path& database, const std::string& owner) {
    return db::Database(database).with_connection(
        [&](db::Connection& c) { return c.execute("SELECT COUNT(*) FROM buchungen WHERE user_id = %s", {owner}).fetchone().value()[0].as_int(); });
}

bool measure(const fs::path& ledger, const fs::path& out, int bookings, Run& run) {
    const fs::path work = out / "run";
    const bench::Backend backend = bench::start_on_ledger_copy(ledger, work, 34000);
    if (backend.port == 0) {
        std::printf("the backend did not start\n");
        return false;
    }
    bench::FormBrowser anna(backend.port);
    anna.post_form("/setup", {{"username", "anna"}, {"password", "geheim"}, {"password2", "geheim"}});
    anna.post("/admin/users/create", {{"username", "ben", "", ""}, {"password", "geheim-ben", "", ""}, {"csrf_token", anna.token("/admin/"), "", ""}});
    bench::FormBrowser ben(backend.port);
    ben.post_form("/login", {{"username", "ben"}, {"password", "geheim-ben"}});

    std::string exported;
    bool ok = timed(backend, run.exported, [&] {
        const auto answer = anna.get("/settings/export-all");
        if (!answer || answer->status != 200) return false;
        exported = answer->body;
        return true;
    });
    if (!ok) std::printf("export failed\n");
    run.export_mb = static_cast<double>(exported.size()) / 1e6;
    for (Step* step : {&run.imported, &run.again}) {
        if (!ok) break;
        const std::string token = ben.token("/dashboard");
        ok = timed(backend, *step, [&] {
            const auto answer = ben.post("/settings/import", {{"csrf_token", token, "", ""}, {"csv_file", exported, "alle_buchungen.csv", "text/csv"}});
            return answer && answer->status == 302;
        });
        if (!ok) std::printf("import failed\n");
    }
    bench::stop_backend(backend);
    if (ok && bookings_of(work / "zentavo.db", "ben") != bookings) {
        std::printf("the import stored %lld of %d bookings\n", static_cast<long long>(bookings_of(work / "zentavo.db", "ben")), bookings);
        ok = false;
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const int bookings = argc > 1 ? std::stoi(argv[1]) : 100000;
    const int runs = argc > 2 ? std::max(1, std::stoi(argv[2])) : 3;
    const fs::path out = fs::path(argv[0]).parent_path() / "out" / "transfer";
    fs::create_directories(out);
    const fs::path ledger = out / fmt::format("ledger_{}.db", bookings);
    if (!fs::exists(ledger)) bench::generate_ledger(ledger, bookings);

    std::vector<Run> results;
    for (int i = 0; i < runs; ++i) {
        Run run;
        if (!measure(ledger, out, bookings, run)) return 1;
        std::printf("  run %d: export %.3f s (cpu %.3f s, %.1f MB), import %.3f s (cpu %.3f s), again %.3f s (cpu %.3f s)\n", i + 1, run.exported.wall,
                    run.exported.cpu, run.export_mb, run.imported.wall, run.imported.cpu, run.again.wall, run.again.cpu);
        results.push_back(run);
    }
    std::printf("%d bookings, median of %d runs\n%-34s %10s %10s %10s %10s\n", bookings, runs, "", "wall s", "cpu s", "rows/s", "target s");
    const auto print = [&](const char* name, Step Run::*step, const char* target) {
        std::vector<double> wall, cpu;
        for (const Run& run : results) wall.push_back((run.*step).wall), cpu.push_back((run.*step).cpu);
        std::printf("%-34s %10.3f %10.3f %10.0f %10s\n", name, bench::median(wall), bench::median(cpu), bookings / bench::median(wall), target);
    };
    print("export (GET /settings/export-all)", &Run::exported, "< 1");
    print("import into an empty owner", &Run::imported, "< 3");
    print("same file again (all duplicates)", &Run::again, "< 2");
    return 0;
}
