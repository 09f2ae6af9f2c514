/*
 * Fills a row store with a mix of complete new rows and details of known rows, then replays it
 * through two callbacks and compares what comes out with what went in. Rows come from a generator
 * driven by a number, so the expected row can be built again at any point. The other test exceeds
 * a small budget and expects a replay that calls neither callback.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "importing/kept_rows.h"

namespace zentavo::importing {
namespace {

// Every field set, each to something of its own (empty, long, with bytes of every value).
ParsedTransaction full_row(int n) {
    ParsedTransaction t;
    // The remainders keep month in 1 to 12 and day in 1 to 28, so the date exists in any month: n
    // = 1 gives 2021-02-02.
    t.datum = std::chrono::year{2020 + n} / std::chrono::month{static_cast<unsigned>(1 + n % 12)} / std::chrono::day{static_cast<unsigned>(1 + n % 28)};
    t.art = "Lastschrift";
    // The explicit length 3 is needed because the zero byte would otherwise end the literal.
    t.beschreibung = "Laden " + std::to_string(n) + " | " + std::string(300, 'x') + std::string("\0\xff\x01", 3);
    t.soll = 12.34 * n;
    t.haben = 0.1 + n;
    t.konto = "DE12 3456";
    t.gegen_iban = n % 2 ? "" : "DE89370400440532013000";
    t.kategorie = "Lebensmittel";
    t.kategorie2 = "Supermarkt";
    t.kommentar = "Notiz " + std::to_string(n);
    t.import_hash = std::string(64, static_cast<char>('a' + n % 6));
    t.umbuchung = n % 3 == 0;
    t.referenzen = {"E2E-" + std::to_string(n), "M-" + std::to_string(n), "DE98ZZZ09999999999"};
    return t;
}

TEST(KeptRows, HandsOnEveryRowAndDetailInOrder) {
    KeptRows kept(64u << 20);
    std::vector<nlohmann::ordered_json> expected;
    const std::string text = "Bäckerei | Brötchen";
    for (int n = 0; n < 5000; ++n) {  // several pieces
        // Known rows alternate: n = 0 has no detail, n = 7 has the text, n = 14 has none again.
        if (n % 7 == 0) {
            kept.keep_known(n % 2 ? &text : nullptr);
            expected.push_back(n % 2 ? nlohmann::ordered_json(text) : nlohmann::ordered_json());
        } else {
            kept.keep_new(full_row(n));
            expected.push_back(to_json(full_row(n)));
        }
    }
    ASSERT_TRUE(kept.complete());
    std::vector<nlohmann::ordered_json> handed;
    std::vector<ParsedTransaction> rows;
    kept.replay(
        [&](ParsedTransaction&& t) {
            handed.push_back(to_json(t));
            rows.push_back(std::move(t));
        },
        [&](const std::string* detail) { handed.push_back(detail ? nlohmann::ordered_json(*detail) : nlohmann::ordered_json()); });
    EXPECT_EQ(handed, expected);
    // Fields the JSON form leaves out come back too.
    ASSERT_FALSE(rows.empty());
    // Since n = 0 went to keep_known, rows[0] is full_row(1) and rows[2] is full_row(3), whose
    // umbuchung is true.
    EXPECT_EQ(rows[0].referenzen, full_row(1).referenzen);
    EXPECT_EQ(rows[0].umbuchung, full_row(1).umbuchung);
    EXPECT_EQ(rows[2].umbuchung, full_row(3).umbuchung);
}

TEST(KeptRows, PastItsBudgetItKeepsNothing) {
    KeptRows kept(3u << 20);
    for (int n = 0; n < 20000 && kept.complete(); ++n) kept.keep_new(full_row(n));
    EXPECT_FALSE(kept.complete());
    // A row offered after the overflow must not make the store usable again.
    kept.keep_new(full_row(1));
    int handed = 0;
    kept.replay([&](ParsedTransaction&&) { ++handed; }, [&](const std::string*) { ++handed; });
    EXPECT_EQ(handed, 0);
}

}  // namespace
}  // namespace zentavo::importing
