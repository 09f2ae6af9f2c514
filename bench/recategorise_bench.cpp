// Re-categorisation of a generated ledger of 100,000 bookings with 50 and 500 keyword rules: its
// dry run, the run itself (on bookings that all change), the rules' hits and the rule check; then
// 500 rules of which every fifth asks for a counter IBAN, a creditor id, the account or the
// direction, on bookings that carry IBANs, accounts and (every third) SEPA references, with the
// dry run of one rule alone.
//
//   build/bench/zentavo-bench-recategorise [bookings=100000]
#include <algorithm>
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

namespace {

// The two check digits of an IBAN or creditor id: `rest` is what follows them in the check
// (the account part, or the creditor's national id), `country` its letters.
std::string check_digits(const std::string& rest, const std::string& country) {
    unsigned remainder = 0;
    for (const char c : rest + country + "00") {
        if (c >= 'A' && c <= 'Z') remainder = (remainder * 100 + static_cast<unsigned>(c - 'A' + 10)) % 97;
        else remainder = (remainder * 10 + static_cast<unsigned>(c - '0')) % 97;
    }
    return fmt::format("{:02}", 98 - remainder);
}

std::string iban(unsigned n) {
    const std::string bban = fmt::format("{:018}", 120300000000000000ULL + n);
    return "DE" + check_digits(bban, "DE") + bban;
}

std::string creditor_id(unsigned n) {
    const std::string national = fmt::format("{:011}", 9000000000ULL + n);
    return "DE" + check_digits(national, "DE") + "ZZZ" + national;
}

}  // namespace


int main(int argc, char** argv) {
    const int bookings = argc > 1 ? std::stoi(argv[1]) : 100000;
    const fs::path out = fs::path(argv[0]).parent_path() / "out" / "recategorise";
    fs::create_directories(out);
    std::mt19937 random(11);
    const char* words[] = {"rewe", "edeka", "aldi", "lidl", "bahn", "tankstelle", "apotheke", "miete", "strom", "gehalt", "netflix", "spotify",
                           "amazon", "ikea", "baumarkt", "kino", "restaurant", "versicherung", "steuer", "bäckerei"};
    std::printf("%-16s %9s %10s %10s %10s %10s %10s\n", "rules", "bookings", "dry run", "run", "hits", "check", "one rule");
    for (const auto& [rule_count, conditions] : {std::pair{50, false}, std::pair{500, false}, std::pair{500, true}}) {
        const fs::path file = out / fmt::format("ledger_{}_{}{}.db", bookings, rule_count, conditions ? "_bedingungen" : "");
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
                if (conditions && i % 5 == 0) {
                    const unsigned party = static_cast<unsigned>(random() % 400);
                    switch (i / 5 % 4) {
                        case 0: groups[0].iban = iban(party); break;
                        case 1: groups[0].glaeubiger_id = creditor_id(party); break;
                        case 2: groups[0].konto = iban(1000000 + party % 3); break;
                        default: groups[0].richtung = services::Richtung::ausgabe; break;
                    }
                }
                cursor.execute("INSERT INTO keyword_category (schluesselwort, kategorie, user_id) VALUES (%s, %s, '')",
                               {services::format_kw_rule_json(groups), fmt::format("Kategorie {}", i % 30)});
            }
            if (conditions) {
                for (unsigned k = 0; k < 3; ++k) cursor.execute("INSERT INTO konten (name, iban, user_id) VALUES (%s, %s, 'anna')", {fmt::format("Konto {}", k), iban(1000000 + k)});
            }
            for (int i = 0; i < bookings; ++i) {
                const std::int64_t id = cursor
                                            .execute("INSERT INTO buchungen (datum, beschreibung, kommentar, soll, haben, konto, gegen_iban, user_id) "
                                                     "VALUES ('2025-01-01', %s, %s, 1, 0, %s, %s, 'anna')",
                                                     {fmt::format("Lastschrift {} {} Filiale {} Referenz {}", words[random() % 20], random() % 600, random() % 90, i),
                                                      i % 4 == 0 ? std::string("Notiz zur Buchung") : std::string(),
                                                      conditions ? iban(1000000 + static_cast<unsigned>(i % 3)) : std::string(),
                                                      conditions ? iban(static_cast<unsigned>(random() % 400)) : std::string()})
                                            .lastrowid();
                if (conditions && i % 3 == 0) {
                    cursor.execute("INSERT INTO buchung_referenzen (buchung_id, mandatsreferenz, glaeubiger_id) VALUES (%s, %s, %s)",
                                   {id, fmt::format("M-{}", i), creditor_id(static_cast<unsigned>(random() % 400))});
                }
            }
        });
        db::Connection c = database.connect();
        // The best of three: the machine is shared, and the least disturbed run is the figure.
        const auto timed = [](auto&& work) {
            double best = 1e9;
            for (int round = 0; round < 3; ++round) {
                const auto started = std::chrono::steady_clock::now();
                work();
                best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
            }
            return best;
        };
        std::size_t planned = 0;
        std::int64_t count = 0;
        const double dry = timed([&] {
            planned = services::reload_category::plan(c, std::string("anna"), "").changes.size();
            c.rollback();
        });
        // Each run starts from bookings that all change: the reset is not timed.
        double run = 1e9;
        for (int round = 0; round < 3; ++round) {
            db::transaction(c, [&](db::Connection& connection) { connection.execute("UPDATE buchungen SET kategorie = NULL, kategorie2 = NULL"); });
            const auto started = std::chrono::steady_clock::now();
            count = services::reload_category::run(c, std::string("anna"), "");
            run = std::min(run, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        }
        const double hits = timed([&] {
            services::category_rules_with_hits(c, "", "anna", "2025-06-30");
            c.rollback();
        });
        const double check = timed([&] {
            services::check_rules(c, "", "anna");
            c.rollback();
        });
        // The rule in the middle of the order, tried alone after the run (nothing left to change
        // but every booking matched).
        const std::int64_t middle = c.execute("SELECT id FROM keyword_category ORDER BY position, id LIMIT 1 OFFSET %s", {rule_count / 2}).fetchone().value()[0].as_int();
        c.rollback();
        const double one_rule = timed([&] {
            services::reload_category::plan_rule(c, std::string("anna"), "", middle);
            c.rollback();
        });
        std::printf("%-16s %9lld %10.2f %10.2f %10.2f %10.2f %10.2f  (%zu changes planned)\n",
                    fmt::format("{}{}", rule_count, conditions ? " mit Bed." : "").c_str(), static_cast<long long>(count), dry, run, hits, check, one_rule, planned);
        c.close();
    }
    return 0;
}
