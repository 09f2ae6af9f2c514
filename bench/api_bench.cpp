// The grid's JSON list and the two rule previews through the real server, on a generated ledger
// with bank-like texts and keyword rules:
//   GET /api/buchungen            every booking of the owner (the grid's answer), beside the
//                                 sqlite3 library running the same statement on the same file;
//   GET /api/keyword-preview      category rules against every booking;
//   GET /api/subcategory-preview  subcategory rules against every booking;
//   GET /api/buchungen?seite=…    the first page (by date, by amount) and the last, as the grid
//                                 of a large ledger asks for them, beside the library running
//                                 the count, the sum and the page;
// the previews beside the library reading what they read (their rules and the bookings).
// Wall clock and processor time (the backend's threads, the benchmark's own thread), p50/p90,
// and their ratios; the answer's size; the list statement's query plan.
//
//   build/bench/zentavo-bench-api [bookings=100000] [rules=500] [runs=10] [dated]
//
// The generated bookings' ids are spread over their dates (each day's bookings lie all over the
// table: the worst case for reading the list in date order). With "dated" the copy's bookings are
// numbered again in date order first, as imports of statements in sequence leave a ledger.
//
// The ledger is generated once (bench/out/api/ledger_<bookings>_<rules>.db) and copied for the
// backend, which adds its user there.
#include <httplib.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_support.h"
#include "db/db.h"
#include "runtime/startup.h"
#include "services/filters.h"
#include "util/dates.h"

namespace fs = std::filesystem;
using namespace zentavo;
using Clock = std::chrono::steady_clock;

namespace {

const char* const OWNER = "anna";

const char* const SHOPS[] = {"REWE",   "EDEKA",  "ALDI",          "LIDL",   "Netto",   "Penny",     "Kaufland", "dm-drogerie markt", "Rossmann", "Aral",
                             "Shell",  "Esso",   "Deutsche Bahn", "Amazon", "Zalando", "IKEA",      "MediaMarkt", "Saturn",          "Allianz",  "Vodafone"};
const char* const CITIES[] = {"Berlin",   "Hamburg",  "München",   "Köln",      "Frankfurt", "Stuttgart", "Düsseldorf", "Leipzig", "Dortmund",
                              "Essen",    "Bremen",   "Dresden",   "Hannover",  "Nürnberg",  "Duisburg",  "Bochum",     "Wuppertal", "Bielefeld",
                              "Bonn",     "Münster",  "Mannheim",  "Karlsruhe", "Augsburg",  "Wiesbaden", "Gelsenkirchen"};
const char* const CATEGORIES[] = {"Lebensmittel", "Drogerie", "Mobilität", "Reisen", "Shopping", "Wohnen",
                                  "Elektronik",   "Versicherung", "Kommunikation", "Freizeit", "Gesundheit", "Bildung"};
constexpr int SHOP_COUNT = 20;
constexpr int CITY_COUNT = 25;
constexpr int CATEGORY_COUNT = 12;

std::string json_keywords(const std::vector<std::vector<std::string>>& groups) {
    std::string text = "[";
    for (std::size_t g = 0; g < groups.size(); ++g) {
        text += g == 0 ? "{\"keywords\": [" : ", {\"keywords\": [";
        for (std::size_t k = 0; k < groups[g].size(); ++k) text += fmt::format("{}\"{}\"", k == 0 ? "" : ", ", groups[g][k]);
        text += "]}";
    }
    return text + "]";
}

// Rule r names shop r % 20 in city r / 20 (every rule a merchant of its own), in all stored
// forms: lines, one JSON group, two JSON groups (the second a branch number).
std::string category_rule_text(int r) {
    const std::string shop = SHOPS[r % SHOP_COUNT];
    const std::string city = CITIES[(r / SHOP_COUNT) % CITY_COUNT];
    if (r % 3 == 0) return shop + "\n" + city;
    if (r % 3 == 1) return json_keywords({{shop, city}});
    return json_keywords({{shop, city}, {fmt::format("filiale {}", 1000 + r)}});
}

std::string rule_subcategory(int r) { return r % 2 == 0 ? fmt::format("Filialen {}", r % 40) : std::string(); }

// Bookings of anna over five years; most name a merchant of a rule and already carry that rule's
// category (a ledger that was categorised before), every fifth and the unknown merchants
// "Sonstiges": the previews propose about a sixth of the bookings.
void generate_rule_ledger(const fs::path& file, int bookings, int rules) {
    const db::Database database(file);
    bench::migrate_quietly(database);
    database.with_connection([&](db::Connection& c) {
        db::Statement rule = c.prepare("INSERT INTO keyword_category (schluesselwort, kategorie, unterkategorie, user_id) VALUES (%s, %s, %s, '')");
        db::Statement subrule = c.prepare("INSERT INTO keyword_subcategory (schluesselwort, kategorie, unterkategorie) VALUES (%s, %s, %s)");
        for (int r = 0; r < rules; ++r) {
            const std::string text = category_rule_text(r);
            const std::string sub = rule_subcategory(r);
            rule.run(std::vector<db::BoundValue>{text, CATEGORIES[r % CATEGORY_COUNT], sub.empty() ? db::BoundValue(nullptr) : db::BoundValue(sub)});
            const std::string keyword = json_keywords({{SHOPS[r % SHOP_COUNT]}, {CITIES[(r / SHOP_COUNT) % CITY_COUNT], "karte"}});
            const std::string subcategory = fmt::format("Unter {}", r % 30);
            subrule.run(std::vector<db::BoundValue>{keyword, CATEGORIES[r % CATEGORY_COUNT], subcategory});
        }
        db::Statement booking = c.prepare(
            "INSERT INTO buchungen (datum, art, beschreibung, soll, haben, kategorie, kategorie2, konto, gegen_iban, kommentar, import_hash, user_id) "
            "VALUES (%s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s, 'anna')");
        for (int i = 0; i < bookings; ++i) {
            const int merchant = (i * 7) % (rules + rules / 5 + 1);
            const bool known = merchant < rules;
            const std::string name = known ? fmt::format("{} {}", SHOPS[merchant % SHOP_COUNT], CITIES[(merchant / SHOP_COUNT) % CITY_COUNT])
                                           : fmt::format("Unbekannter Händler {}", merchant);
            const std::string beschreibung = fmt::format("{} Filiale {} Kartenzahlung {}", name, i % 977, i);
            const std::string kommentar = i % 3 == 0 ? fmt::format("Einkauf Nr. {}", i) : std::string();
            const bool categorised = known && i % 5 != 0;
            const std::string kategorie = categorised ? CATEGORIES[merchant % CATEGORY_COUNT] : "Sonstiges";
            const std::string kategorie2 = categorised ? rule_subcategory(merchant) : std::string();
            const int day = (i * 7919) % 1826;
            const auto date = std::chrono::sys_days{std::chrono::year{2020} / 1 / 1} + std::chrono::days{day};
            const std::string datum = util::format_date(util::Date{date});
            const double amount = static_cast<double>((i * 37) % 50000) / 100.0;
            const std::string hash = fmt::format("api-{}", i);
            booking.run(std::vector<db::BoundValue>{datum, i % 2 == 0 ? "Kartenzahlung" : "Lastschrift", beschreibung, i % 10 == 4 ? 0.0 : amount,
                                                    i % 10 == 4 ? amount : 0.0, kategorie,
                                                    kategorie2.empty() ? db::BoundValue(nullptr) : db::BoundValue(kategorie2),
                                                    i % 4 == 0 ? "Kreditkarte" : "Girokonto",
                                                    i % 5 == 0 ? db::BoundValue("DE02120300000000202051") : db::BoundValue(nullptr),
                                                    kommentar.empty() ? db::BoundValue(nullptr) : db::BoundValue(kommentar), hash});
        }
    });
}

fs::path ledger_copy(const fs::path& out, int bookings, int rules) {
    const fs::path generated = out / fmt::format("ledger_{}_{}.db", bookings, rules);
    if (!fs::exists(generated)) {
        const auto started = Clock::now();
        generate_rule_ledger(generated, bookings, rules);
        std::printf("generated %d bookings and %d rules of each kind in %.0f ms\n", bookings, rules, bench::elapsed_ms(started));
    }
    const fs::path copy = out / "run" / "ledger.db";
    fs::remove_all(copy.parent_path());
    fs::create_directories(copy.parent_path());
    fs::copy_file(generated, copy);
    return copy;
}

// Numbers the bookings again in the order of their dates (new ids, same rows).
void number_in_date_order(const fs::path& ledger) {
    const std::string columns =
        "datum, art, beschreibung, soll, haben, kategorie, kategorie2, konto, gegen_iban, kommentar, beleg_pfad, geschaeftlich, manually_edit, import_hash, "
        "erzeugt_am, user_id";
    sqlite3* handle = nullptr;
    sqlite3_open(ledger.c_str(), &handle);
    const std::string script = "BEGIN; CREATE TEMP TABLE dated AS SELECT " + columns + " FROM buchungen ORDER BY datum, id; DELETE FROM buchungen; " +
                               "INSERT INTO buchungen (" + columns + ") SELECT " + columns + " FROM dated; COMMIT; VACUUM;";
    if (sqlite3_exec(handle, script.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::printf("renumbering failed: %s\n", sqlite3_errmsg(handle));
    sqlite3_close(handle);
}

struct Case {
    std::string name;
    std::string path;
    std::vector<bench::LibraryQuery> library;  // what the library runs beside it
};

std::vector<Case> cases(int bookings_in_ledger) {
    services::WhereFilter owner;
    owner.owner = OWNER;
    const services::WhereClause where = services::build_indexed_where(owner);
    const std::string bookings =
        "SELECT id, datum, beschreibung, kategorie, kategorie2, kommentar FROM buchungen WHERE user_id = %s ORDER BY datum DESC";
    const std::string totals = "SELECT COUNT(*), IFNULL(SUM(CAST(ROUND((IFNULL(haben, 0) - IFNULL(soll, 0)) * 100) AS INTEGER)), 0) FROM buchungen WHERE ";
    const std::string page_columns =
        "SELECT id, datum, art, beschreibung, soll, haben, kategorie, kategorie2, konto, gegen_iban, manually_edit, geschaeftlich, kommentar, "
        "beleg_pfad FROM buchungen WHERE ";
    return {
        {"list", "/api/buchungen",
         {bench::library_query("grid list",
                               "SELECT id, datum, art, beschreibung, soll, haben, kategorie, kategorie2, konto, gegen_iban, manually_edit, "
                               "geschaeftlich, kommentar, beleg_pfad FROM buchungen WHERE " +
                                   where.text() + " ORDER BY datum DESC, id DESC",
                               where.params)}},
        // The first page of a large ledger as the grid asks for it: count and sum of the filter,
        // then the page in the chosen order.
        {"first page", "/api/buchungen?year=alle&seite=1&pro_seite=100&sort=datum&richtung=desc",
         {bench::library_query("count and sum", totals + where.text(), where.params),
          bench::library_query("page", page_columns + where.text() + " ORDER BY datum DESC, id DESC LIMIT 100", where.params)}},
        {"first page by amount", "/api/buchungen?year=alle&seite=1&pro_seite=100&sort=betrag&richtung=asc",
         {bench::library_query("count and sum", totals + where.text(), where.params),
          bench::library_query("page", page_columns + where.text() + " ORDER BY IFNULL(haben, 0) - IFNULL(soll, 0) ASC, id ASC LIMIT 100", where.params)}},
        {"last page", "/api/buchungen?year=alle&seite=100000&pro_seite=100&sort=datum&richtung=desc",
         {bench::library_query("count and sum", totals + where.text(), where.params),
          bench::library_query("page", page_columns + where.text() + " ORDER BY datum DESC, id DESC LIMIT 100 OFFSET " +
                                            std::to_string(std::max(0, bookings_in_ledger - 100)), where.params)}},
        {"keyword-preview", "/api/keyword-preview",
         {bench::library_query("category rules",
                               "SELECT schluesselwort, kategorie, unterkategorie FROM keyword_category WHERE user_id = %s "
                               "ORDER BY LENGTH(schluesselwort) DESC, id",
                               {""}),
          bench::library_query("bookings", bookings, {OWNER})}},
        {"subcategory-preview", "/api/subcategory-preview",
         {bench::library_query("subcategory rules",
                               "SELECT id, schluesselwort, kategorie, unterkategorie FROM keyword_subcategory ORDER BY LENGTH(schluesselwort) DESC, id"),
          bench::library_query("bookings", bookings, {OWNER})}},
    };
}

// The bytes of an answer as its pieces arrive, and, when asked, its objects (each opens with "{"
// outside a text). Counting objects costs the client time: it is done in a warm-up round only.
struct ObjectCounter {
    bool count_objects = false;
    std::size_t bytes = 0;
    std::size_t objects = 0;
    bool in_text = false;
    bool escaped = false;

    bool operator()(const char* data, std::size_t size) {
        bytes += size;
        for (std::size_t i = 0; count_objects && i < size; ++i) {
            const char c = data[i];
            if (escaped) {
                escaped = false;
            } else if (in_text) {
                escaped = c == '\\';
                in_text = c != '"';
            } else if (c == '"') {
                in_text = true;
            } else if (c == '{') {
                ++objects;
            }
        }
        return true;
    }
};

bool measure(const fs::path& ledger, int bookings, int rules, int runs) {
    const bench::Backend backend = bench::start_on_ledger(ledger, ledger.parent_path() / "work", 33000);
    if (backend.port == 0) {
        std::printf("the backend did not start\n");
        return false;
    }
    bench::FormBrowser session(backend.port);
    session.client().set_keep_alive(true);
    session.client().set_tcp_nodelay(true);
    if (!bench::log_in(session, OWNER)) {
        std::printf("no dashboard after logging in\n");
        bench::stop_backend(backend);
        return false;
    }
    sqlite3* handle = bench::open_library(ledger);
    std::printf("%d bookings, %d category and %d subcategory rules; %d runs each (p50 / p90, ms)\n", bookings, rules, rules, runs);
    std::printf("plan of the list: %s\n", bench::query_plan(handle, cases(bookings).front().library.front()).c_str());

    bool ok = true;
    for (const Case& c : cases(bookings)) {
        std::vector<double> server, library, server_cpu, library_cpu;
        std::size_t bytes = 0, items = 0;
        for (int i = 0; i < runs + 2 && ok; ++i) {  // two warm-up rounds
            auto started = Clock::now();
            const double server_cpu_before = bench::process_cpu_ms(backend.pid);
            ObjectCounter counter{.count_objects = i == 0};
            const auto answer = session.get(c.path, [&](const char* data, std::size_t size) { return counter(data, size); });
            const double server_ms = bench::elapsed_ms(started);
            const double server_cpu_ms = bench::process_cpu_ms(backend.pid) - server_cpu_before;
            ok = answer && answer->status == 200;
            if (!ok) break;
            bytes = counter.bytes;
            if (i == 0) items = counter.objects;
            started = Clock::now();
            const double library_cpu_before = bench::thread_cpu_ms();
            for (const bench::LibraryQuery& q : c.library) bench::run_library_query(handle, q);
            const double library_ms = bench::elapsed_ms(started);
            if (i >= 2) {
                server.push_back(server_ms);
                library.push_back(library_ms);
                server_cpu.push_back(server_cpu_ms);
                library_cpu.push_back(bench::thread_cpu_ms() - library_cpu_before);
            }
        }
        if (!ok) {
            std::printf("GET %s failed\n", c.path.c_str());
            break;
        }
        const bench::Percentiles s = bench::percentiles(server), l = bench::percentiles(library), sc = bench::percentiles(server_cpu),
                                 lc = bench::percentiles(library_cpu);
        std::printf("%-20s %zu items, %.1f MB\n", c.name.c_str(), items, static_cast<double>(bytes) / 1e6);
        std::printf("  wall: server %8.1f / %8.1f   sqlite3 %7.1f / %7.1f   ratio p50 %.2f\n", s.p50, s.p90, l.p50, l.p90, s.p50 / l.p50);
        std::printf("  cpu:  server %8.1f / %8.1f   sqlite3 %7.1f / %7.1f   ratio p50 %.2f\n", sc.p50, sc.p90, lc.p50, lc.p90, sc.p50 / lc.p50);
    }
    sqlite3_close(handle);
    bench::stop_backend(backend);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const int bookings = argc > 1 ? std::stoi(argv[1]) : 100000;
    const int rules = argc > 2 ? std::stoi(argv[2]) : 500;
    const int runs = argc > 3 ? std::max(1, std::stoi(argv[3])) : 10;
    const fs::path out = fs::path(ZENTAVO_BACKEND_EXE).parent_path() / "bench" / "out" / "api";
    fs::create_directories(out);
    const bool dated = argc > 4 && std::string(argv[4]) == "dated";
    const fs::path ledger = ledger_copy(out, bookings, rules);
    if (dated) number_in_date_order(ledger);
    std::printf("booking ids %s\n", dated ? "in date order" : "spread over the dates");
    return measure(ledger, bookings, rules, runs) ? 0 : 1;
}
