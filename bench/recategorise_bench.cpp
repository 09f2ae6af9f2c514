// Re-categorisation of a generated ledger of 100,000 bookings with 50 and 500 keyword rules: its
// dry run, the run itself (on bookings that all change), the rules' hits and the rule check.
//
//   build/bench/zentavo-bench-recategorise [bookings=100000]
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include <fmt/format.h>
#include <unistd.h>
#include <fcntl.h>

#include "bench_support.h"
#include "db/db.h"
#include "db/migrate.h"
#include "services/keyword_rules.h"
#include "services/reload_category.h"
#include "services/rule_review.h"

namespace fs = std::filesystem;
using namespace zentavo;


int main(int argc, char** argv) {
    const int bookings = argc > 1 ? std::stoi(argv[1]) : 100000;
    const fs::path out = fs::path(argv[0]).parent_path() / "out" / "recategorise";
    fs::create_directories(out);
    std::mt19937 random(11);
    const char* words[] = {"rewe", "edeka", "aldi", "lidl", "bahn", "tankstelle", "apotheke", "miete", "strom", "gehalt", "netflix", "spotify",
                           "amazon", "ikea", "baumarkt", "kino", "restaurant", "versicherung", "steuer", "bäckerei"};
    std::printf("%-10s %9s %10s %10s %10s %10s\n", "rules", "bookings", "dry run", "run", "hits", "check");
    for (const int rule_count : {50, 500}) {
        const fs::path file = out / fmt::format("ledger_{}_{}.db", bookings, rule_count);
        fs::remove(file);
        const db::Database database(file);
        bench::migrate_quietly(database);
        database.with_connection([&](db::Connection& c) {
            db::Cursor cursor = c.cursor();
            for (int i = 0; i < rule_count; ++i) {
                std::vector<services::KeywordGroup> groups(1 + random() % 2);
                for (auto& group : groups) {
                    group.keywords.push_back(fmt::format("{} {}", words[random() % 20], i));
                    if (random() % 2) group.keywords.push_back(words[random() % 20]);
                }
                cursor.execute("INSERT INTO keyword_category (schluesselwort, kategorie, user_id) VALUES (%s, %s, '')",
                               {services::format_kw_rule_json(groups), fmt::format("Kategorie {}", i % 30)});
            }
            for (int i = 0; i < bookings; ++i) {
                cursor.execute("INSERT INTO buchungen (datum, beschreibung, kommentar, soll, haben, user_id) VALUES ('2025-01-01', %s, %s, 1, 0, 'anna')",
                               {fmt::format("Lastschrift {} {} Filiale {} Referenz {}", words[random() % 20], random() % 600, random() % 90, i),
                                i % 4 == 0 ? std::string("Notiz zur Buchung") : std::string()});
            }
        });
        db::Connection c = database.connect();
        const auto timed = [](auto&& work) {
            const auto started = std::chrono::steady_clock::now();
            work();
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        };
        std::size_t planned = 0;
        std::int64_t count = 0;
        const double dry = timed([&] {
            planned = services::reload_category::plan(c, std::string("anna"), "").changes.size();
            c.rollback();
        });
        const double run = timed([&] { count = services::reload_category::run(c, std::string("anna"), ""); });
        const double hits = timed([&] {
            services::category_rules_with_hits(c, "", "anna", "2025-06-30");
            c.rollback();
        });
        const double check = timed([&] {
            services::check_rules(c, "", "anna");
            c.rollback();
        });
        std::printf("%-10d %9lld %10.2f %10.2f %10.2f %10.2f  (%zu changes planned)\n", rule_count, static_cast<long long>(count), dry, run, hits, check,
                    planned);
        c.close();
    }
    return 0;
}
