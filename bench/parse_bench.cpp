// Parsing throughput and peak memory on generated bank files of 10k, 100k and 1M rows:
// ING CSV, generic bank CSV, a Finanzguru XLSX workbook, a CAMT.053 statement and an MT940 file.
//
//   build/bench/zentavo-bench-parse [rows ...]     (default: 10000 100000 1000000)
//
// Each measurement runs in a child process, so its peak resident memory is its own.
#include <xlsxwriter.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_support.h"
#include "importing/format_parsers.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The parent fills this in from two sources: rows and seconds arrive through the pipe, peak_kb
// comes from the kernel's accounting of the child. If the child ends before it has written, the
// first two keep their 0.
struct Measurement {
    long rows = 0;
    double seconds = 0;
    // In kilobytes, the unit Linux uses for ru_maxrss; main divides by 1024 for the table.
    long peak_kb = 0;
};

// `keep` collects the transactions into a list (as parse_file does); otherwise they stream
// through a sink that only counts them (as an importer that writes each row would).
Measurement measure(const fs::path& file, bool keep) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_fds[0]);
        // Taken inside the child, so the cost of the fork is not part of the parsing time.
        const auto started = Clock::now();
        long rows = 0;
        if (keep) {
            const auto result = zentavo::importing::parse_file(file);
            // Rows the parser left out as transfers were still read, so they are added back: 9,900
            // transactions and 100 skipped count as 10,000 rows. A format without that figure adds
            // 0.
            rows = static_cast<long>(result.transactions.size()) + result.stats.skipped_umbuchung.value_or(0);
        } else {
            // The sink drops every transaction at once, so none of them pile up in memory; the row
            // count comes from the returned stats.
            const auto streamed = zentavo::importing::stream_file(file, {}, [&](zentavo::importing::ParsedTransaction&&) {});
            rows = static_cast<long>(streamed.stats.total + streamed.stats.skipped_umbuchung.value_or(0));
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        (void)!::write(pipe_fds[1], &rows, sizeof rows);
        (void)!::write(pipe_fds[1], &seconds, sizeof seconds);
        // Ends the child without running the exit handlers and static destructors it inherited
        // from the parent. Table text still in the copied stdout buffer is not printed a second
        // time either.
        std::_Exit(0);
    }
    ::close(pipe_fds[1]);
    // The reads wait for the child and must keep the order of its writes, rows before seconds. As
    // the parent has closed its own write end, a child that dies early ends the reads instead of
    // blocking them.
    Measurement m;
    (void)!::read(pipe_fds[0], &m.rows, sizeof m.rows);
    (void)!::read(pipe_fds[0], &m.seconds, sizeof m.seconds);
    ::close(pipe_fds[0]);
    int status = 0;
    // wait4 reports the usage of this one child; RUSAGE_CHILDREN would give the largest peak of
    // all children so far.
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    m.peak_kb = usage.ru_maxrss;
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::stoi(argv[i]));
    if (sizes.empty()) sizes = {10000, 100000, 1000000};
    const fs::path out = fs::path(argv[0]).parent_path() / "out" / "parse";
    fs::create_directories(out);

    std::printf("%-12s %9s %9s | %12s %9s %9s | %12s %9s %9s\n", "", "", "", "streamed", "", "", "as list", "", "");
    std::printf("%-12s %9s %9s | %12s %9s %9s | %12s %9s %9s\n", "format", "rows", "file MB", "rows/s", "peak MB", "peak/file", "rows/s",
                "peak MB", "peak/file");
    for (const int rows : sizes) {
        const struct {
            const char* name;
            const char* extension;
            void (*write)(const fs::path&, int);
        } kinds[] = {{"ing", "csv", zentavo::bench::write_ing_export}, {"generic", "csv", zentavo::bench::write_generic_export}, {"finanzguru", "xlsx", zentavo::bench::write_finanzguru_export},
                     {"camt", "xml", zentavo::bench::write_camt_statement}, {"mt940", "sta", zentavo::bench::write_mt940_statement}};
        for (const auto& kind : kinds) {
            const fs::path file = out / fmt::format("{}_{}.{}", kind.name, rows, kind.extension);
            // Files stay in place between runs, so after a change to a generator the old ones must
            // be deleted to be written anew.
            if (!fs::exists(file)) kind.write(file, rows);
            const Measurement streamed = measure(file, false);
            const Measurement listed = measure(file, true);
            const double file_mb = static_cast<double>(fs::file_size(file)) / 1e6;
            const double streamed_mb = static_cast<double>(streamed.peak_kb) / 1024.0;
            const double listed_mb = static_cast<double>(listed.peak_kb) / 1024.0;
            std::printf("%-12s %9ld %9.1f | %12.0f %9.1f %9.2f | %12.0f %9.1f %9.2f\n", kind.name, streamed.rows, file_mb,
                        static_cast<double>(streamed.rows) / streamed.seconds, streamed_mb, streamed_mb / file_mb,
                        static_cast<double>(listed.rows) / listed.seconds, listed_mb,
                        listed_mb / file_mb);
            // Empties the buffer before the next fork copies it, and shows each line as soon as it
            // is measured.
            std::fflush(stdout);
        }
    }
    return 0;
}
