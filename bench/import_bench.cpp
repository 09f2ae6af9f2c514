// One-step upload of a generated bank file through the real server: into an empty ledger, then
// the same file again (every row a duplicate), beside the floor: the sqlite3 command line's
// `.import` of the same data rows into a plain table. Reports each time, its ratio to the floor
// and the backend's peak memory during each upload; medians of several runs, each on a new
// backend and data directory.
//
//   build/bench/zentavo-bench-import [rows=100000] [ing|finanzguru|generic] [runs=3] [breakdown] [second]
//   build/bench/zentavo-bench-import --quick
//
// `second` uploads, after the two, another ING export of as many rows none of which the first
// holds: new rows into a ledger that holds as many already. `--quick` measures the import's
// targets on 50,000 and 500,000 rows and prints only the gate's lines (name, ratio, target; see
// bench/README.md), everything else to the error output.
//
// `breakdown` runs the backend with debug logging and prints the import run's time by phase
// from its log after each upload (the rest of the request's time is receiving the body, storing
// the file and answering).
//
// A file above the upload limit (1M ING rows are 105 MB) is put into the import folder and
// imported through the manual import instead (`/import_data`): the same run without receiving.
#include <httplib.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench_support.h"
#include "runtime/startup.h"
#include "util/files.h"
#include "util/xlsx.h"
#include "web/request_body.h"

namespace fs = std::filesystem;
using namespace zentavo;
using Clock = std::chrono::steady_clock;

namespace {

struct Format {
    std::string name;
    std::string extension;
    void (*write)(const fs::path&, int);
};

// The data rows of a delimited export: every line after its header line.
void write_text_rows(const fs::path& file, const std::string& header_start, const fs::path& rows) {
    std::ifstream in(file, std::ios::binary);
    std::ofstream out(rows, std::ios::binary);
    bool header_seen = false;
    for (std::string line; std::getline(in, line);) {
        if (header_seen) {
            out << line << '\n';
        } else if (line.rfind(header_start, 0) == 0) {
            header_seen = true;
        }
    }
}

// The rows of a workbook's first sheet below its header, as semicolon-separated text.
void write_workbook_rows(const fs::path& file, const fs::path& rows) {
    std::ofstream out(rows, std::ios::binary);
    util::xlsx::Workbook::open(file).for_each_row(0, [&](std::size_t index, util::xlsx::Row& cells) {
        if (index == 0) return true;
        for (std::size_t i = 0; i < cells.size(); ++i) out << (i > 0 ? ";" : "") << util::xlsx::cell_text(cells[i]);
        out << '\n';
        return true;
    });
}

std::size_t field_count(const fs::path& rows) {
    std::ifstream in(rows, std::ios::binary);
    std::string line;
    std::getline(in, line);
    return static_cast<std::size_t>(std::count(line.begin(), line.end(), ';')) + 1;
}

double children_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// sqlite3's own CSV import of the rows into a plain table of a new WAL database (the ledger's
// journal), one transaction; seconds of the whole command (its processor time into `cpu`).
double floor_seconds(const fs::path& rows, const fs::path& work, double& cpu) {
    const fs::path database = work / "floor.db";
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(database.string() + suffix);
    std::string columns;
    for (std::size_t i = 0; i < field_count(rows); ++i) columns += fmt::format("{}c{}", i > 0 ? ", " : "", i);
    const std::string prepare = fmt::format("sqlite3 '{}' 'PRAGMA journal_mode=WAL;' 'CREATE TABLE rows ({});' > /dev/null", database.string(), columns);
    if (std::system(prepare.c_str()) != 0) return -1;
    const std::string import = fmt::format("sqlite3 '{}' '.separator ;' '.import {} rows'", database.string(), rows.string());
    const double cpu_before = children_cpu_seconds();
    const auto started = Clock::now();
    if (std::system(import.c_str()) != 0) return -1;
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    cpu = children_cpu_seconds() - cpu_before;
    return seconds;
}

// The peak from here on: the kernel's high-water mark of the resident set starts again.
void reset_peak_memory(pid_t pid) {
    std::ofstream clear("/proc/" + std::to_string(pid) + "/clear_refs");
    clear << "5";
}

// Waits until the backend has neither written nor computed anything for half a second: an
// import copies its log into the database after its answer, and the next upload is timed on
// its own.
void wait_until_quiet(pid_t pid) {
    const auto written = [pid] {
        std::ifstream in("/proc/" + std::to_string(pid) + "/io");
        for (std::string name, value; in >> name >> value;) {
            if (name == "wchar:") return value;
        }
        return std::string();
    };
    const auto started = Clock::now();
    std::string last = written();
    double cpu = bench::process_cpu_seconds(pid);
    for (int quiet = 0; quiet < 5 && Clock::now() - started < std::chrono::seconds(20);) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::string now = written();
        const double cpu_now = bench::process_cpu_seconds(pid);
        quiet = now == last && cpu_now == cpu ? quiet + 1 : 0;
        last = now;
        cpu = cpu_now;
    }
}

// The phase lines the last run wrote into the log.
void print_breakdown(const fs::path& log, double request_seconds) {
    std::ifstream in(log);
    std::string last;
    for (std::string line; std::getline(in, line);) {
        if (line.find("Importzeiten") != std::string::npos) last = line;
    }
    const auto at = last.find("Importzeiten");
    std::printf("    request %.0f ms; %s\n", request_seconds * 1000, at == std::string::npos ? "no breakdown in the log" : last.substr(at).c_str());
}

struct Measured {
    double seconds = -1;
    double cpu = -1;
    double peak_mb = -1;
};

// One upload: its file, the file's bytes (the form body is made of them before the clock).
struct Upload {
    fs::path file;
    std::string content;
};

struct Run {
    Measured fresh;
    Measured again;
    Measured second;  // another file of as many new rows, into the ledger the first one filled
    double floor = -1;
    double floor_cpu = -1;
};

// Where the figures go: in the quick mode only the gate's lines are the standard output.
std::FILE* g_out = stdout;

// One backend, one user, the uploads one after the other.
bool measure(const std::vector<std::pair<const Upload*, Measured*>>& uploads, const fs::path& out, bool breakdown) {
    const fs::path work = out / "run";
    fs::remove_all(work);
    fs::create_directories(work);
    const fs::path data = work / "data";
    std::map<std::string, std::string> env{{"ZENTAVO_DATA_DIR", data.string()}, {"ZENTAVO_PORT", std::to_string(runtime::choose_port(32000))}};
    if (breakdown) env["LOG_LEVEL"] = "DEBUG";
    const bench::Backend backend = bench::start_backend(work, env);
    if (backend.port == 0) {
        std::fprintf(g_out, "the backend did not start\n");
        return false;
    }
    bench::Browser browser(backend.port);
    browser.setup_anna();
    bool ok = true;
    for (const auto& [upload, measured] : uploads) {
        const bool through_upload = upload->content.size() < web::UPLOAD_BODY_LIMIT - 4096;
        wait_until_quiet(backend.pid);
        reset_peak_memory(backend.pid);
        const std::string token = browser.token("/upload");
        if (!through_upload) fs::create_directories(data / "import");
        const bench::MultipartBody form =
            through_upload
                ? bench::multipart_body({{"csrf_token", token, "", ""}, {"csv_file", upload->content, upload->file.filename().string(), "text/csv"}})
                : bench::multipart_body({{"csrf_token", token, "", ""}});
        const double cpu_before = bench::process_cpu_seconds(backend.pid);
        const auto started = Clock::now();
        if (!through_upload) fs::copy_file(upload->file, data / "import" / upload->file.filename());
        const int status = browser.post_body(through_upload ? "/upload_csv" : "/import_data", form.body, form.content_type);
        measured->seconds = std::chrono::duration<double>(Clock::now() - started).count();
        measured->cpu = bench::process_cpu_seconds(backend.pid) - cpu_before;
        measured->peak_mb = bench::peak_memory_mb(backend.pid);
        if (breakdown) print_breakdown(data / "logs" / "orvanta.log", measured->seconds);
        if (status != 302) {
            std::fprintf(g_out, "import failed\n");
            ok = false;
            break;
        }
    }
    bench::stop_backend(backend);
    return ok;
}

const std::vector<Format>& formats() {
    static const std::vector<Format> all{{"ing", "csv", bench::write_ing_export},
                                         {"finanzguru", "xlsx", bench::write_finanzguru_export},
                                         {"generic", "csv", bench::write_generic_export}};
    return all;
}

// The generated export of `rows` rows (and the floor's data rows beside it), made once.
Upload export_of(const Format& format, int rows, const fs::path& out) {
    const fs::path file = out / fmt::format("{}_{}.{}", format.name, rows, format.extension);
    if (!fs::exists(file)) format.write(file, rows);
    const fs::path data_rows = out / fmt::format("{}_{}_rows.csv", format.name, rows);
    if (!fs::exists(data_rows)) {
        if (format.name == "ing") write_text_rows(file, "Buchung;", data_rows);
        if (format.name == "generic") write_text_rows(file, "Buchungstag;", data_rows);
        if (format.name == "finanzguru") write_workbook_rows(file, data_rows);
    }
    return Upload{file, util::read_file(file)};
}

// A second ING export of as many rows, none of them in the first.
Upload later_export_of(int rows, const fs::path& out) {
    const fs::path file = out / fmt::format("ing_{}_from_{}.csv", rows, rows);
    if (!fs::exists(file)) bench::write_ing_export_from(file, rows, rows);
    return Upload{file, util::read_file(file)};
}

fs::path rows_of(const Upload& upload) {
    const fs::path file = upload.file;
    return file.parent_path() / (file.stem().string() + "_rows.csv");
}

// A line of the gate: name, measured ratio (or figure), its target; past the target it fails.
void gate_line(const char* name, double value, double target) { std::printf("%s %.2f %.2f\n", name, value, target); }

// The import's targets on smaller sizes than the full benchmark, to take about a minute: 50,000
// and 500,000 ING rows (ten times as many, as 100,000 and 1,000,000 are).
int quick(const fs::path& out) {
    g_out = stderr;
    constexpr int SMALL = 50000;
    constexpr int LARGE = 500000;
    const Format& ing = formats().front();
    const Upload small = export_of(ing, SMALL, out);
    const Upload large = export_of(ing, LARGE, out);
    const Upload later = later_export_of(LARGE, out);
    std::fprintf(stderr, "import, quick mode: ING rows, %d (3 runs, medians) and %d (1 run), then %d more into that ledger\n", SMALL, LARGE, LARGE);
    std::vector<double> fresh, again, floors, peaks;
    for (int i = 0; i < 3; ++i) {
        Run run;
        if (!measure({{&small, &run.fresh}, {&small, &run.again}}, out, false)) return 1;
        run.floor = floor_seconds(rows_of(small), out, run.floor_cpu);
        if (run.floor < 0) {
            std::fprintf(stderr, "sqlite3 .import failed (is the sqlite3 command installed?)\n");
            return 1;
        }
        std::fprintf(stderr, "  %d rows: new %.3f s, duplicates %.3f s, sqlite3 .import %.3f s\n", SMALL, run.fresh.seconds, run.again.seconds, run.floor);
        fresh.push_back(run.fresh.seconds);
        again.push_back(run.again.seconds);
        floors.push_back(run.floor);
        peaks.push_back(std::max(run.fresh.peak_mb, run.again.peak_mb));
    }
    Run big;
    if (!measure({{&large, &big.fresh}, {&later, &big.second}}, out, false)) return 1;
    std::fprintf(stderr, "  %d rows: new %.3f s (peak %.1f MB), %d more into that ledger %.3f s (peak %.1f MB)\n", LARGE, big.fresh.seconds, big.fresh.peak_mb,
                 LARGE, big.second.seconds, big.second.peak_mb);
    peaks.push_back(std::max(big.fresh.peak_mb, big.second.peak_mb));
    const double small_fresh = bench::median(fresh);
    const double floor = bench::median(floors);
    gate_line("import-10x-rows-time", big.fresh.seconds / small_fresh, 12);
    gate_line("import-into-full-ledger", big.second.seconds / big.fresh.seconds, 1.5);
    gate_line("import-new-rows-vs-floor", small_fresh / floor, 3);
    gate_line("import-duplicates-vs-floor", bench::median(again) / floor, 1);
    gate_line("import-peak-mb", *std::max_element(peaks.begin(), peaks.end()), 100);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path out = fs::path(argv[0]).parent_path() / "out" / "import";
    fs::create_directories(out);
    if (argc > 1 && std::string(argv[1]) == "--quick") return quick(out);
    const int rows = argc > 1 ? std::stoi(argv[1]) : 100000;
    const std::string format_name = argc > 2 ? argv[2] : "ing";
    const int runs = argc > 3 ? std::max(1, std::stoi(argv[3])) : 3;
    bool breakdown = false;
    bool second = false;
    for (int i = 4; i < argc; ++i) {
        breakdown = breakdown || std::string(argv[i]) == "breakdown";
        second = second || std::string(argv[i]) == "second";
    }
    const auto format = std::find_if(formats().begin(), formats().end(), [&](const Format& f) { return f.name == format_name; });
    if (format == formats().end()) {
        std::printf("unknown format %s (ing, finanzguru, generic)\n", format_name.c_str());
        return 2;
    }
    if (second && format->name != "ing") {
        std::printf("a second export is made for ING only\n");
        return 2;
    }

    const Upload upload = export_of(*format, rows, out);
    const Upload later = second ? later_export_of(rows, out) : Upload{};
    const bool through_upload = upload.content.size() < web::UPLOAD_BODY_LIMIT - 4096;
    std::printf("%s, %d rows, %.1f MB, %s; median of %d runs\n", format->name.c_str(), rows, static_cast<double>(upload.content.size()) / 1e6,
                through_upload ? "one-step upload" : "manual import (above the upload limit)", runs);

    std::vector<Run> results;
    for (int i = 0; i < runs; ++i) {
        Run run;
        std::vector<std::pair<const Upload*, Measured*>> uploads{{&upload, &run.fresh}, {&upload, &run.again}};
        if (second) uploads.emplace_back(&later, &run.second);
        if (!measure(uploads, out, breakdown)) return 1;
        run.floor = floor_seconds(rows_of(upload), out, run.floor_cpu);
        if (run.floor < 0) {
            std::printf("sqlite3 .import failed (is the sqlite3 command installed?)\n");
            return 1;
        }
        std::printf("  run %d: new %.3f s (cpu %.3f s, peak %.1f MB), duplicates %.3f s (cpu %.3f s, peak %.1f MB), sqlite3 .import %.3f s (cpu %.3f s)\n",
                    i + 1, run.fresh.seconds, run.fresh.cpu, run.fresh.peak_mb, run.again.seconds, run.again.cpu, run.again.peak_mb, run.floor,
                    run.floor_cpu);
        if (second) {
            std::printf("         %d more new rows into that ledger %.3f s (cpu %.3f s, peak %.1f MB)\n", rows, run.second.seconds, run.second.cpu,
                        run.second.peak_mb);
        }
        results.push_back(run);
    }
    const auto pick = [&](auto field) {
        std::vector<double> values;
        for (const Run& run : results) values.push_back(field(run));
        return bench::median(values);
    };
    const double floor = pick([](const Run& r) { return r.floor; });
    const double fresh = pick([](const Run& r) { return r.fresh.seconds; });
    const double again = pick([](const Run& r) { return r.again.seconds; });
    const double floor_cpu = pick([](const Run& r) { return r.floor_cpu; });
    const double fresh_cpu = pick([](const Run& r) { return r.fresh.cpu; });
    const double again_cpu = pick([](const Run& r) { return r.again.cpu; });
    std::printf("%-26s %10s %10s %12s %10s %12s %16s\n", "", "seconds", "rows/s", "x floor", "cpu s", "cpu x floor", "backend peak MB");
    std::printf("%-26s %10.3f %10.0f %12.2f %10.3f %12.2f %16.1f\n", "into an empty ledger", fresh, rows / fresh, fresh / floor, fresh_cpu,
                fresh_cpu / floor_cpu, pick([](const Run& r) { return r.fresh.peak_mb; }));
    std::printf("%-26s %10.3f %10.0f %12.2f %10.3f %12.2f %16.1f\n", "again (all duplicates)", again, rows / again, again / floor, again_cpu,
                again_cpu / floor_cpu, pick([](const Run& r) { return r.again.peak_mb; }));
    if (second) {
        const double more = pick([](const Run& r) { return r.second.seconds; });
        std::printf("%-26s %10.3f %10.0f %12.2f %10.3f %12s %16.1f\n", "new rows into that ledger", more, rows / more, more / floor,
                    pick([](const Run& r) { return r.second.cpu; }), "-", pick([](const Run& r) { return r.second.peak_mb; }));
        std::printf("into that ledger / into an empty one: %.2f\n", more / fresh);
    }
    std::printf("%-26s %10.3f %10.0f %12.2f %10.3f %12.2f %16s\n", "sqlite3 .import (floor)", floor, rows / floor, 1.0, floor_cpu, 1.0, "-");
    return 0;
}
