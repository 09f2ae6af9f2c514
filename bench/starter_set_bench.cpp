// How much of real bank exports the starter set sorts: every file of ../shared/samples/ (or the
// folder given) is imported into a ledger of its own that has the starter set, the rules are run,
// and the share of bookings left in "Sonstiges" and the transfers between own accounts found are
// printed per file and in total; then all files go into one ledger, as a household with several
// accounts would import them, and the transfers found there are printed. A figure, not a test:
// it shows where the set's rules fall short.
//   zentavo-bench-starter-set [folder]
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>

#include <fmt/format.h>

#include "bench_support.h"
#include "importing/bank_formats.h"
#include "importing/format_parsers.h"
#include "importing/import_data.h"
#include "services/accounts.h"
#include "services/reload_category.h"
#include "services/starter_set.h"

namespace fs = std::filesystem;
using namespace zentavo;

namespace {

// Standard output goes nowhere while it lives.
class QuietConsole {
public:
    // Keeps a duplicate of the real standard output, the only way back to it once descriptor 1
    // points elsewhere.
    QuietConsole() : saved_(::dup(STDOUT_FILENO)) {
        // Table lines still in the buffer must leave before the switch, or they would end up in
        // /dev/null.
        std::fflush(stdout);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
    ~QuietConsole() {
        // The reverse case: what the import left in the buffer has to go to /dev/null before the
        // real output is back, or it would appear in the table.
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
    }

private:
    // Owned by this object: opened in the constructor, closed in the destructor.
    int saved_;
};

}  // namespace

// Bookings that are transfers between their owner's own accounts.
std::int64_t count_transfers(db::Connection& c) {
    // The owner is passed as a column, so the condition is tied to the user of each booking, not
    // to one fixed user. COUNT(*) without grouping yields exactly one row, even on an empty table,
    // so fetchone() can be dereferenced.
    return c.execute("SELECT COUNT(*) FROM buchungen WHERE " + services::transfer_condition_sql("buchungen.user_id"))
        .fetchone()
        ->at(0)
        .as_int();
}

int main(int argc, char** argv) {
    const fs::path samples = argc > 1 ? fs::path(argv[1]) : fs::path(ZENTAVO_SOURCE_DIR) / ".." / "shared" / "samples";
    if (!fs::is_directory(samples)) {
        std::cerr << "Kein Ordner mit Beispieldateien: " << samples << "\n";
        return 1;
    }
    // The process id in the name keeps two runs at the same time out of each other's folders.
    const fs::path work = fs::temp_directory_path() / fmt::format("zentavo-starter-set-{}", ::getpid());
    fs::create_directories(work);
    std::int64_t all = 0, unsorted = 0, all_transfers = 0;
    const fs::path together = work / "alle" / "import";
    fs::create_directories(together);
    // Summed over the ledgers of the single files; being a map, it prints sorted by category name.
    std::map<std::string, std::int64_t> per_category;
    int all_files = 0;
    fmt::print("{:<70} {:>9} {:>10} {:>7} {:>11}\n", "Datei", "Buchungen", "Sonstiges", "Anteil", "Umbuchungen");
    for (const auto& entry : fs::recursive_directory_iterator(samples)) {
        if (!entry.is_regular_file() || !importing::is_bank_file_name(entry.path().filename().string())) continue;
        const fs::path folder = work / std::to_string(all) / "import";
        fs::create_directories(folder);
        fs::copy_file(entry.path(), folder / entry.path().filename());
        // The running number keeps equal names from different subfolders apart, as copy_file
        // throws when the target exists: two files a.csv become 0_a.csv and 1_a.csv. A file whose
        // own import fails later is still part of the joint ledger.
        fs::copy_file(entry.path(), together / fmt::format("{}_{}", all_files++, entry.path().filename().string()));
        const db::Database database(work / std::to_string(all) / "ledger.db");
        bench::migrate_quietly(database);
        // The rules go in under the empty user id, the same one handed to the re-categorisation
        // below, while the bookings belong to "bench".
        database.with_connection([](db::Connection& c) { services::add_starter_set(c, ""); });
        importing::RunSetup setup;
        setup.import_folder = folder;
        setup.paperless_folder = work / "paperless";
        importing::RunOptions options;
        options.owner = "bench";
        std::int64_t bookings = 0, left = 0, transfers = 0;
        try {
            // Lives until the end of the try block. An exception destroys it before the handler
            // runs, so the error line below reaches the real output.
            const QuietConsole quiet;  // the run's console lines
            const importing::ImportLock lock;
            importing::run(database, setup, options, lock);
            database.with_connection([&](db::Connection& c) {
                // The counts below depend on the categories this run assigns, so it has to come
                // first.
                services::reload_category::run(c, std::string("bench"), "");
                bookings = c.execute("SELECT COUNT(*) FROM buchungen").fetchone()->at(0).as_int();
                left = c.execute("SELECT COUNT(*) FROM buchungen WHERE kategorie = 'Sonstiges'").fetchone()->at(0).as_int();
                transfers = count_transfers(c);
                // Set to anything, even to nothing, the variable shows up to eight unsorted
                // descriptions per file. They go to the error output because standard output is
                // muted here.
                if (std::getenv("ZENTAVO_BENCH_SHOW_UNSORTED") != nullptr) {
                    for (const db::Row& row : c.execute("SELECT beschreibung FROM buchungen WHERE kategorie = 'Sonstiges' LIMIT 8").fetchall()) {
                        fmt::print(stderr, "    {}\n", row[0].as_text().substr(0, 100));
                    }
                }
                for (const db::Row& row : c.execute("SELECT kategorie, COUNT(*) FROM buchungen GROUP BY kategorie").fetchall()) {
                    per_category[row[0].as_text()] += row[1].as_int();
                }
            });
        } catch (const std::exception& e) {
            fmt::print("{:<70} Fehler: {}\n", fs::relative(entry.path(), samples).string(), e.what());
            // Leaves before the totals are raised, so a failed file does not count in the sum
            // line.
            continue;
        }
        all += bookings;
        unsorted += left;
        all_transfers += transfers;
        fmt::print("{:<70} {:>9} {:>10} {:>6.0f}% {:>11}\n", fs::relative(entry.path(), samples).string(), bookings, left,
                   bookings > 0 ? 100.0 * static_cast<double>(left) / static_cast<double>(bookings) : 0.0, transfers);
    }
    // Weighted by bookings, not a mean of the shares above: 10 of 100 and 10 of 10 unsorted give
    // 20 of 110, about 18%, not 55%.
    fmt::print("{:<70} {:>9} {:>10} {:>6.0f}% {:>11}\n", "Summe", all, unsorted, all > 0 ? 100.0 * static_cast<double>(unsorted) / static_cast<double>(all) : 0.0,
               all_transfers);
    {
        // The braces close this database before the work folder is deleted. The rules are not run
        // again here, since only bookings and transfers are reported.
        const db::Database database(work / "alle" / "ledger.db");
        bench::migrate_quietly(database);
        database.with_connection([](db::Connection& c) { services::add_starter_set(c, ""); });
        importing::RunSetup setup;
        setup.import_folder = together;
        setup.paperless_folder = work / "paperless";
        importing::RunOptions options;
        options.owner = "bench";
        try {
            const QuietConsole quiet;
            const importing::ImportLock lock;
            importing::run(database, setup, options, lock);
        } catch (const std::exception& e) {
            // No return here: the count below still runs and shows whatever the ledger holds after
            // the failure.
            fmt::print("Alle Dateien in einem Haushaltsbuch: Fehler: {}\n", e.what());
        }
        database.with_connection([](db::Connection& c) {
            const std::int64_t bookings = c.execute("SELECT COUNT(*) FROM buchungen").fetchone()->at(0).as_int();
            fmt::print("Alle Dateien in einem Haushaltsbuch: {} Buchungen, {} Umbuchungen zwischen eigenen Konten\n\n", bookings, count_transfers(c));
        });
    }
    for (const auto& [kategorie, count] : per_category) fmt::print("  {:<24} {:>6}\n", kategorie, count);
    // Removes only copies and the ledgers made from them; the sample folder itself is just read.
    fs::remove_all(work);
    return 0;
}
