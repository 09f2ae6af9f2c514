// The settings page's full export of all bookings and its re-import, through the real server:
// the export of a generated ledger's owner (default 100,000 bookings), the import of that file
// into an empty owner, and the same file again (every row a duplicate). Medians of several runs,
// each on a fresh copy of the ledger and a new backend; the targets are printed beside them.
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

struct Run {
    double export_s = -1, import_s = -1, again_s = -1;
    double export_mb = 0;
};

double seconds_since(Clock::time_point started) { return std::chrono::duration<double>(Clock::now() - started).count(); }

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

    bool ok = true;
    auto started = Clock::now();
    const auto exported = anna.get("/settings/export-all");
    run.export_s = seconds_since(started);
    if (!exported || exported->status != 200) {
        std::printf("export failed\n");
        ok = false;
    } else {
        run.export_mb = static_cast<double>(exported->body.size()) / 1e6;
    }
    for (double* seconds : {&run.import_s, &run.again_s}) {
        if (!ok) break;
        const std::string token = ben.token("/dashboard");
        started = Clock::now();
        const auto answer = ben.post("/settings/import", {{"csrf_token", token, "", ""}, {"csv_file", exported->body, "alle_buchungen.csv", "text/csv"}});
        *seconds = seconds_since(started);
        if (!answer || answer->status != 302) {
            std::printf("import failed\n");
            ok = false;
        }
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
        std::printf("  run %d: export %.3f s (%.1f MB), import %.3f s, again %.3f s\n", i + 1, run.export_s, run.export_mb, run.import_s, run.again_s);
        results.push_back(run);
    }
    const auto pick = [&](double Run::*field) {
        std::vector<double> values;
        for (const Run& run : results) values.push_back(run.*field);
        return bench::median(values);
    };
    std::printf("%d bookings, median of %d runs\n%-34s %10s %10s %10s\n", bookings, runs, "", "seconds", "rows/s", "target s");
    std::printf("%-34s %10.3f %10.0f %10s\n", "export (GET /settings/export-all)", pick(&Run::export_s), bookings / pick(&Run::export_s), "< 1");
    std::printf("%-34s %10.3f %10.0f %10s\n", "import into an empty owner", pick(&Run::import_s), bookings / pick(&Run::import_s), "< 3");
    std::printf("%-34s %10.3f %10.0f %10s\n", "same file again (all duplicates)", pick(&Run::again_s), bookings / pick(&Run::again_s), "< 2");
    return 0;
}
