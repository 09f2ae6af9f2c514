#include <gtest/gtest.h>

#include <random>

#include "db/db.h"
#include "services/keyword_rules.h"
#include "services/reload_category.h"
#include "support/temp_ledger.h"
#include "util/text.h"

namespace zentavo::services {
namespace {

TEST(KeywordRules, ParseMatchAndDisplay) {
    struct Case {
        std::string rule;
        std::string text;
        bool matches;
        std::string display;
    };
    const Case cases[] = {
        {"REWE\nmarkt", "rewe markt berlin", true, "REWE + markt"},
        {"REWE\r\n  markt  \n\n", "REWE City", false, "REWE + markt"},
        {R"([{"keywords": ["netflix"]}, {"keywords": ["spotify", "premium"]}])", "Spotify AB Premium", true, "(netflix) ODER (spotify + premium)"},
        {"ÄRZTE", "Zahnärzte Müller", true, "ÄRZTE"},
        {"STRASSE", "Hauptstraße 1", false, "STRASSE"},
        {"ß", "GROSS", false, "ß"},
        {"42", "Rechnung 4242", true, "42"},
        {"\"quoted\"", "a \"quoted\" word", true, "\"quoted\""},
        {"", "alles", false, ""},
        {"\n  \n", "alles", false, "\n  \n"},
        {"[]", "alles", false, "[]"},
        {R"([{"keywords": []}])", "alles", true, "?"},
        {R"([{"keywords": ["a "]}])", "xa", false, "a "},
        {R"([{"other": 1}])", "x", true, "?"},
    };
    for (const Case& item : cases) {
        EXPECT_EQ(match_kw_rule(item.rule, item.text), item.matches) << item.rule << " / " << item.text;
        EXPECT_EQ(format_kw_rule(item.rule), item.display) << item.rule;
        EXPECT_EQ(RuleMatcher({item.rule}).first_match(item.text).has_value(), item.matches) << item.rule;
    }
    EXPECT_EQ(parse_kw_rule("a\nb"), (std::vector<KeywordGroup>{{{"a", "b"}}}));
    EXPECT_EQ(format_kw_rule_json({{{"Café", "b"}}, {{"c"}}}), R"([{"keywords": ["Café", "b"]}, {"keywords": ["c"]}])");
    EXPECT_EQ(parse_kw_rule(format_kw_rule_json({{{"x\"y", "ü"}}})), (std::vector<KeywordGroup>{{{"x\"y", "ü"}}}));
    EXPECT_EQ(rule_match_text("  Miete\n  Juni ", ""), "Miete Juni ");
}

// The matcher must give exactly what trying each rule in order gives, the first and all.
TEST(KeywordRules, MatcherAgreesWithRuleByRuleMatching) {
    std::mt19937 random(7);
    const std::vector<std::string> words{"rewe", "re", "ewe", "markt", "bahn", "db", "ö", "über", "a", "ab", "bab", "ß", "ss"};
    const auto word = [&] { return words[random() % words.size()]; };
    std::vector<std::string> rules;
    for (int i = 0; i < 60; ++i) {
        std::vector<KeywordGroup> groups(1 + random() % 3);
        for (auto& group : groups) {
            for (std::size_t k = random() % 3; k > 0; --k) group.keywords.push_back(random() % 4 == 0 ? util::to_upper(word()) : word());
        }
        rules.push_back(random() % 3 == 0 ? groups[0].keywords.empty() ? "x" : groups[0].keywords[0] : format_kw_rule_json(groups));
    }
    const RuleMatcher matcher(rules);
    for (int i = 0; i < 3000; ++i) {
        std::string text;
        for (std::size_t w = random() % 6; w > 0; --w) text += word() + (random() % 2 ? " " : "");
        std::vector<std::size_t> matching;
        for (std::size_t r = 0; r < rules.size(); ++r) {
            if (match_kw_rule(rules[r], text)) matching.push_back(r);
        }
        ASSERT_EQ(matcher.first_match(text), matching.empty() ? std::nullopt : std::optional<std::size_t>(matching.front())) << text;
        ASSERT_EQ(matcher.all_matches(text), matching) << text;
    }
}

class ReloadCategoryTest : public ::testing::Test {
protected:
    test::TempLedger ledger;
    db::Connection& c = ledger.c;

    void sql(const std::string& statement, const db::Params& params = {}) {
        db::transaction(c, [&](db::Connection& connection) { connection.execute(statement, params); });
    }
    std::vector<std::string> categories() {
        std::vector<std::string> result;
        for (const auto& row : c.execute("SELECT kategorie || '/' || IFNULL(kategorie2, '-') FROM buchungen ORDER BY id").fetchall()) {
            result.push_back(row[0].as_text());
        }
        return result;
    }
};

TEST_F(ReloadCategoryTest, AssignsFirstMatchingRuleAndKeepsHandEdits) {
    sql("INSERT INTO keyword_category (schluesselwort, kategorie, user_id) VALUES ('markt', 'Lebensmittel', ''), ('rewe', 'Zweite', ''), "
        "('miete juni', 'Wohnen', ''), ('netflix', 'Fremd', 'ben')");
    const char* insert = "INSERT INTO buchungen (datum, beschreibung, kommentar, soll, haben, kategorie, kategorie2, manually_edit, user_id) "
                         "VALUES ('2024-06-01', %s, %s, 1, 0, %s, %s, %s, %s)";
    sql(insert, {"REWE Markt", nullptr, "Import", "Sub", 0, "anna"});
    sql(insert, {"Miete\n   Juni", "", "Alt", nullptr, nullptr, "anna"});
    sql(insert, {"Miete", "Juni", "Alt", nullptr, 0, "anna"});  // across description and comment
    sql(insert, {"REWE Markt", nullptr, "Von Hand", nullptr, 1, "anna"});
    sql(insert, {"Netflix", nullptr, "Import", nullptr, 0, "anna"});
    sql(insert, {"REWE Markt", nullptr, "Fremd", nullptr, 0, "ben"});
    sql(insert, {"REWE Markt", nullptr, "Ohne", nullptr, 0, nullptr});

    EXPECT_EQ(reload_category::run(c, std::string("anna"), ""), 5);
    EXPECT_EQ(categories(), (std::vector<std::string>{"Lebensmittel/Sub", "Wohnen/-", "Wohnen/-", "Von Hand/-", "Sonstiges/-", "Fremd/-", "Ohne/-"}));
    EXPECT_EQ(reload_category::run(c, std::nullopt, ""), 1);
    EXPECT_EQ(categories().back(), "Lebensmittel/-");
    EXPECT_EQ(reload_category::run(c, std::string("ben"), "ben"), 1);
    EXPECT_EQ(categories()[5], "Sonstiges/-");
}

}  // namespace
}  // namespace zentavo::services
