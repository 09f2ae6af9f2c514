// The import wizard through the real server on a generated generic CSV export: the preview
// (upload, look into the file, proposal), the execute of all rows into an empty ledger, and
// beside it the one-step upload of the same file into an empty ledger of its own. Medians of
// several runs, each on new backends and data directories.
//
//   build/bench/zentavo-bench-wizard [rows=100000] [runs=3]
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_browser.h"
#include "bench_support.h"
#include "runtime/startup.h"
#include "util/files.h"

namespace fs = std::filesystem;
using namespace zentavo;
using Clock = std::chrono::steady_clock;

namespace {

// Every preview of a run sends the same file to the same backend; with five values the median
// ignores up to two outliers on either side.
constexpr int PREVIEWS_PER_RUN = 5;

// Wall-clock times are in seconds, only preview_cpu is in milliseconds; -1 marks a step that was
// not measured.
struct Run {
    double preview = -1;      // median of the run's previews
    double preview_cpu = -1;  // the backend's processor time for them (ms), median
    double execute = -1;
    double upload = -1;
};

// The clock is steady, so a change of the system time during a request cannot distort the result.
double seconds_since(Clock::time_point started) { return std::chrono::duration<double>(Clock::now() - started).count(); }

// A backend with the first user set up; port 0 when it did not start.
bench::Backend fresh_backend(const fs::path& work) {
    // Whatever an earlier run left here must go first: its data directory would bring back a
    // ledger that already has a user and bookings, and the import would no longer start empty.
    fs::remove_all(work);
    fs::create_directories(work);
    return bench::start_backend(work, {{"ZENTAVO_DATA_DIR", (work / "data").string()}, {"ZENTAVO_PORT", std::to_string(runtime::choose_port(33000))}});
}

// The form's token has to be fetched before the post that sends it back. The browser comes by
// reference because the measured requests go on with the same one.
void set_up_user(bench::JsonBrowser& browser) {
    const std::string token = browser.token("/setup");
    browser.post("/setup", {{"username", "anna", "", ""}, {"password", "geheim", "", ""}, {"password2", "geheim", "", ""}, {"csrf_token", token, "", ""}});
}

// Runs the wizard's two requests in the order a user would: the preview's answer supplies the body
// of the execute. Returns false on a failed step, with the backend stopped on each path that
// started one.
bool measure_wizard(const fs::path& file, const std::string& content, const fs::path& out, Run& run) {
    const bench::Backend backend = fresh_backend(out / "wizard");
    if (backend.port == 0) return false;
    bench::JsonBrowser browser(backend.port);
    set_up_user(browser);
    std::vector<double> previews, preview_cpu;
    std::string tmp_file;
    nlohmann::json shown;
    for (int i = 0; i < PREVIEWS_PER_RUN; ++i) {
        const std::string token = browser.token("/upload/wizard");
        const auto started = Clock::now();
        const double cpu_before = bench::process_cpu_ms(backend.pid);
        // The token was fetched before the clock started, so the measured span covers just sending
        // the whole file and waiting for the answer.
        const httplib::Result answer = browser.post("/upload/preview", {{"csrf_token", token, "", ""}, {"csv_file", content, file.filename().string(), "text/csv"}});
        previews.push_back(seconds_since(started));
        preview_cpu.push_back(bench::process_cpu_ms(backend.pid) - cpu_before);
        if (!answer || answer->status != 200) {
            std::printf("preview failed: %s\n", answer ? answer->body.c_str() : "no answer");
            bench::stop_backend(backend);
            return false;
        }
        // Each round overwrites this, so the execute below works with the temporary file and the
        // proposal of the last preview.
        shown = nlohmann::json::parse(answer->body);
    }
    run.preview = bench::median(previews);
    run.preview_cpu = bench::median(preview_cpu);

    // The proposal knows no "Buchungstag": the user assigns it, as on the page.
    nlohmann::json mapping = shown["suggested_mapping"];
    mapping["datum"] = "Buchungstag";
    // Apart from the date column, the preview's findings go back unchanged, so the execute reads
    // the file with the delimiter, encoding and skipped rows that were detected.
    const nlohmann::json body{{"tmp_file", shown["tmp_file"]},
                              {"mapping", mapping},
                              {"delimiter", shown["sniff_info"]["delimiter"]},
                              {"encoding", shown["sniff_info"]["encoding"]},
                              {"skip_rows", shown["sniff_info"]["skip_rows"]}};
    const std::string token = browser.token("/upload/wizard");
    const auto started = Clock::now();
    const httplib::Result answer = browser.post_json("/upload/execute", body.dump(), token);
    run.execute = seconds_since(started);
    // Stopping before the answer is checked lets the returns below leave no process behind; the
    // answer is already held in memory.
    bench::stop_backend(backend);
    if (!answer || answer->status != 200) {
        std::printf("execute failed: %s\n", answer ? answer->body.c_str() : "no answer");
        return false;
    }
    const auto counts = nlohmann::json::parse(answer->body);
    // A status of 200 alone does not prove that rows were stored, and an execute that imported
    // none would look splendidly fast.
    if (counts["imported"].get<std::int64_t>() == 0) {
        std::printf("execute imported nothing: %s\n", answer->body.c_str());
        return false;
    }
    return true;
}

// Uses a directory and backend of its own, so the rows the wizard has just imported cannot turn
// this upload into duplicates. Success is a redirect (302) here, not a 200 with JSON as in the
// wizard.
bool measure_upload(const fs::path& file, const std::string& content, const fs::path& out, Run& run) {
    const bench::Backend backend = fresh_backend(out / "upload");
    if (backend.port == 0) return false;
    bench::JsonBrowser browser(backend.port);
    set_up_user(browser);
    const std::string token = browser.token("/upload");
    const auto started = Clock::now();
    const httplib::Result answer = browser.post("/upload_csv", {{"csrf_token", token, "", ""}, {"csv_file", content, file.filename().string(), "text/csv"}});
    run.upload = seconds_since(started);
    bench::stop_backend(backend);
    return answer && answer->status == 302;
}

}  // namespace

int main(int argc, char** argv) {
    const int rows = argc > 1 ? std::stoi(argv[1]) : 100000;
    // At least one run is made, so the medians below have a value to work on.
    const int runs = argc > 2 ? std::max(1, std::stoi(argv[2])) : 3;
    const fs::path out = fs::path(argv[0]).parent_path() / "out" / "wizard";
    fs::create_directories(out);
    const fs::path file = out / fmt::format("generic_{}.csv", rows);
    // The file is kept between calls and found by its row count, e.g. generic_100000.csv. After a
    // change to the generator it must be deleted, or the old content is measured again.
    if (!fs::exists(file)) bench::write_generic_export(file, rows);
    const std::string content = util::read_file(file);
    std::printf("generic CSV, %d rows, %.1f MB; median of %d runs (previews: median of %d each)\n", rows, static_cast<double>(content.size()) / 1e6,
                runs, PREVIEWS_PER_RUN);

    std::vector<Run> results;
    for (int i = 0; i < runs; ++i) {
        Run run;
        // The upload is skipped when the wizard fails, and one failed run ends the program without
        // printing medians.
        if (!measure_wizard(file, content, out, run) || !measure_upload(file, content, out, run)) {
            std::printf("run %d failed\n", i + 1);
            return 1;
        }
        std::printf("  run %d: preview %.0f ms (backend processor time %.0f ms), execute %.3f s, one-step upload %.3f s\n", i + 1, run.preview * 1000,
                    run.preview_cpu, run.execute, run.upload);
        results.push_back(run);
    }
    // Takes the median over the runs of whatever the given function reads from a Run. For the
    // previews this is a median of medians.
    const auto pick = [&](auto field) {
        std::vector<double> values;
        for (const Run& run : results) values.push_back(field(run));
        return bench::median(values);
    };
    const double upload = pick([](const Run& r) { return r.upload; });
    const double execute = pick([](const Run& r) { return r.execute; });
    std::printf("preview (upload + look into the file): %.0f ms, backend processor time %.0f ms\n", pick([](const Run& r) { return r.preview; }) * 1000,
                pick([](const Run& r) { return r.preview_cpu; }));
    // A ratio above 1 means the wizard's execute is slower: 3.0 s against 2.0 s gives 1.50.
    std::printf("execute: %.3f s; one-step upload: %.3f s; execute / upload: %.2f\n", execute, upload, execute / upload);
    return 0;
}
