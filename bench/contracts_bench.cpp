// Finding the contracts of a generated ledger (default 100,000 bookings of one owner: a
// household's debits and incomes with their mandates among shopping and card payments), beside
// the sqlite3 library reading the same bookings with the same statement.
#include <sqlite3.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>

#include "bench_support.h"
#include "services/contracts.h"

namespace fs = std::filesystem;
using namespace zentavo;
using Clock = std::chrono::steady_clock;

namespace {

// The LEFT JOIN keeps bookings without a mandate, whose last two columns are then NULL. The amount
// is signed: a soll of 12.50 reads as -12.50, a haben as a positive value. library_read addresses
// the columns by position, so a change of their order has to be made there too.
constexpr const char* READ_SQL =
    "SELECT b.id, b.datum || '', IFNULL(b.haben, 0) - IFNULL(b.soll, 0), b.beschreibung, b.kategorie, b.konto, b.gegen_iban, "
    "r.glaeubiger_id, r.mandatsreferenz FROM buchungen b LEFT JOIN buchung_referenzen r ON r.buchung_id = b.id WHERE b.user_id = ?";

util::Date day_of(std::chrono::sys_days day) { return util::Date(day); }

// Twelve years of a household (2013-2024): 60 contracts of every cadence with mandates, ten
// standing orders and incomes by IBAN, the rest shopping at a few dozen shops.
void generate(const fs::path& file, int bookings) {
    const db::Database database(file);
    // Creates the tables that the inserts below need.
    bench::migrate_quietly(database);
    // The fixed seed gives the same sequence of random numbers on each run, so a regenerated
    // ledger stays comparable.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> amount(2.0, 180.0);
    const std::chrono::sys_days first{std::chrono::year{2013} / 1 / 1};
    const std::chrono::sys_days last{std::chrono::year{2024} / 12 / 31};
    database.with_connection([&](db::Connection& c) {
        db::Cursor cursor = c.cursor();
        int written = 0;
        const auto add = [&](std::chrono::sys_days day, double betrag, const std::string& text, const std::string& iban, const std::string& creditor,
                             const std::string& mandate) {
            // The sign of betrag picks the column: -15.0 is stored as soll 15.0 and haben 0.0,
            // 1500.0 the other way round.
            cursor.execute("INSERT INTO buchungen (datum, beschreibung, gegen_iban, soll, haben, kategorie, konto, user_id) VALUES (%s, %s, %s, %s, %s, 'Fix', 'Giro', 'anna')",
                           {day_of(day), text, iban, betrag < 0 ? -betrag : 0.0, betrag > 0 ? betrag : 0.0});
            // Bookings without a creditor get no reference row; the standing orders and the
            // shopping take this path.
            if (!creditor.empty()) {
                // last_insert_rowid() refers to the latest insert on this connection, so this must
                // directly follow the insert of the booking it belongs to.
                cursor.execute("INSERT INTO buchung_referenzen (buchung_id, mandatsreferenz, glaeubiger_id) VALUES (last_insert_rowid(), %s, %s)", {mandate, creditor});
            }
            ++written;
        };
        // Months between two payments, picked by k % 7. For 60 contracts that makes 27 monthly, 9
        // two-monthly and 8 each for three, six and twelve months.
        const int months_of[] = {1, 1, 1, 2, 3, 6, 12};
        for (int k = 0; k < 60; ++k) {
            const int months = months_of[k % 7];
            // Runs from 1 to 28, days that exist in any month, so the date built from it is valid
            // in February too.
            const unsigned due = static_cast<unsigned>(1 + k % 28);
            // The starting month shifts with k, which spreads the first payments over 2013. For k
            // = 6 the step is twelve months: 16.00 is debited on 7 July from 2013 to 2024, twelve
            // bookings.
            for (std::chrono::year_month ym = std::chrono::year{2013} / std::chrono::month(static_cast<unsigned>(1 + k % 12)); ym <= std::chrono::year{2024} / 12;
                 ym += std::chrono::months(months)) {
                add(std::chrono::sys_days(ym / std::chrono::day(due)), -(10.0 + k), fmt::format("Anbieter {} | Beitrag", k), "", fmt::format("DE{:02}ZZZ{:011}", k, k),
                    fmt::format("M-{}", k));
            }
        }
        // The first three partners pay in (1500 to 1502), the other seven are paid (303 to 309).
        // Each has 144 monthly bookings on a fixed day between the 16th and the 25th, and carries
        // an IBAN in place of a mandate.
        for (int k = 0; k < 10; ++k) {
            for (std::chrono::year_month ym = std::chrono::year{2013} / 1; ym <= std::chrono::year{2024} / 12; ym += std::chrono::months(1)) {
                add(std::chrono::sys_days(ym / std::chrono::day(static_cast<unsigned>(25 - k))), k < 3 ? 1500.0 + k : -(300.0 + k), fmt::format("Partner {} | Dauerauftrag", k),
                    fmt::format("DE{:020}", k), "", "");
            }
        }
        const int span = static_cast<int>((last - first).count());
        // Both bounds are included, so the first and the last day of the period can be drawn.
        std::uniform_int_distribution<int> day(0, span);
        // Shopping fills what is left up to the requested count. Contracts and standing orders are
        // written in full beforehand, so a small count such as 1000 is exceeded: the standing
        // orders alone make 1440 rows.
        while (written < bookings) {
            // Rounded to whole cents: 12.3456 becomes -12.35.
            add(first + std::chrono::days(day(random)), -std::round(amount(random) * 100) / 100,
                fmt::format("Laden {}//Berlin/DE | {} Kartenzahlung", random() % 40, random() % 100000), "", "", "");
        }
    });
    db::Connection c = database.connect();
    // Moves the write-ahead log into the database file and cuts the log to zero length, so the
    // finished ledger does not depend on a large log beside it.
    c.execute("PRAGMA wal_checkpoint(TRUNCATE)");
    c.close();
}

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// Needs at least one value; main ensures that by raising the number of runs to 1 or more. For an
// even count it takes the upper of the two middle values.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The reference: the library itself stepping through the statement, every column read, on a
// connection kept open and memory-mapped like the access layer's.
double library_read(sqlite3* handle, std::size_t& rows) {
    // Preparing, binding and finalizing fall within the measured time, not just the stepping.
    const auto start = Clock::now();
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(handle, READ_SQL, -1, &statement, nullptr);
    // SQLITE_STATIC makes SQLite use the text without copying it, which holds here because a
    // literal outlives the statement.
    sqlite3_bind_text(statement, 1, "anna", -1, SQLITE_STATIC);
    std::size_t bytes = 0;
    // Reset because main passes the same variable on each call.
    rows = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        // The sum has no meaning of its own; it uses the values read, and the check after the loop
        // uses the sum, so the reads cannot be optimized away.
        bytes += static_cast<std::size_t>(sqlite3_column_int64(statement, 0) & 1) + static_cast<std::size_t>(sqlite3_column_double(statement, 2) > 0);
        // A NULL column adds nothing: its length is 0 and its text pointer is null.
        for (int column : {1, 3, 4, 5, 6, 7, 8}) bytes += static_cast<std::size_t>(sqlite3_column_bytes(statement, column)) + (sqlite3_column_text(statement, column) != nullptr);
        ++rows;
    }
    sqlite3_finalize(statement);
    const double elapsed = ms_since(start);
    if (bytes == 0) fmt::print("(nothing read)\n");
    return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number gives 0 from atoi and is raised to the minimum of 1000.
    const int bookings = argc > 1 ? std::max(1000, std::atoi(argv[1])) : 100000;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    const fs::path out = fs::path(ZENTAVO_BACKEND_EXE).parent_path() / "bench" / "out" / fmt::format("contracts_{}.db", bookings);
    fs::create_directories(out.parent_path());
    if (!fs::exists(out)) {
        fmt::print("Erzeuge {} Buchungen in {} ...\n", bookings, out.string());
        generate(out, bookings);
    }
    const db::Database database(out);
    // A fixed day, ten days after the last possible booking, so the contracts found do not depend
    // on the date the benchmark is run.
    const util::Date today{std::chrono::year{2025} / 1 / 10};
    std::vector<double> reference, read, detect, total;
    std::size_t rows = 0, found = 0;
    sqlite3* handle = nullptr;
    sqlite3_open_v2(out.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_exec(handle, "PRAGMA mmap_size=1073741824", nullptr, nullptr, nullptr);
    library_read(handle, rows);  // the file into the system's cache before any clock runs
    for (int run = 0; run < runs; ++run) {
        reference.push_back(library_read(handle, rows));
        // Opened before the clock starts, so connecting is not part of the read time.
        db::Connection c = database.connect();
        auto start = Clock::now();
        std::vector<services::ContractBooking> read_bookings = services::fetch_contract_bookings(c, "anna");
        read.push_back(ms_since(start));
        // Fetched between two clocks: this query counts neither as reading nor as detection.
        const std::vector<services::ContractChoice> choices = services::fetch_contract_choices(c, "anna");
        start = Clock::now();
        // The bookings are moved in and must not be used afterwards; find_contracts below gets the
        // connection instead of the list.
        found = services::detect_contracts(std::move(read_bookings), choices, today).size();
        detect.push_back(ms_since(start));
        start = Clock::now();
        // Overwrites the count from the separate steps, so the summary shows the number from this
        // call in the last run.
        found = services::find_contracts(c, "anna", today).size();
        total.push_back(ms_since(start));
        c.close();
    }
    sqlite3_close(handle);
    fmt::print("{} Buchungen, {} Verträge gefunden, Median aus {} Läufen\n", rows, found, runs);
    fmt::print("  sqlite3-Bibliothek liest die Buchungen:   {:8.1f} ms\n", median(reference));
    // The factor is relative to the library's median: 150 ms against 100 ms prints 1.50.
    fmt::print("  Zugriffsschicht liest die Buchungen:      {:8.1f} ms ({:.2f} x Bibliothek)\n", median(read), median(read) / median(reference));
    fmt::print("  Erkennung auf den gelesenen Buchungen:    {:8.1f} ms\n", median(detect));
    fmt::print("  Lesen und Erkennen zusammen:              {:8.1f} ms ({:.2f} x Bibliothek; Ziel < 500 ms)\n", median(total), median(total) / median(reference));
    return 0;
}
