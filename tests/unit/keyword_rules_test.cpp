/*
 * Checks how keyword rules are parsed, matched, displayed, written back and validated, and how
 * they set the categories of stored bookings. Tables of cases send each rule both through
 * match_kw_rule and through a RuleMatcher, since the two must agree; randomised tests repeat that
 * comparison on generated rules and texts. Further tables cover conditions on amount, direction,
 * IBAN, creditor, mandate and account, and the exact wording of refusals. The database test
 * inserts rules and bookings into a temporary ledger and runs the category reload for different
 * owners in turn, each run building on the result of the one before.
 */
#include <gtest/gtest.h>

#include <random>
#include <span>

#include "db/db.h"
#include "services/keyword_rules.h"
#include "services/reload_category.h"
#include "support/temp_ledger.h"
#include "util/errors.h"
#include "util/text.h"

namespace zentavo::services {
namespace {

// A rule text as sent, and what is stored of it (empty: refused with `refusal`).
struct RuleTextCase {
    std::string sent;
    std::string stored;
    std::string refusal;
};

// An empty `stored` selects the refusal branch, where the exception's message must equal `refusal`
// exactly. The trace adds the sent text to a failure, as the cases share these few assertions.
void expect_checked_rule_texts(std::span<const RuleTextCase> cases) {
    for (const RuleTextCase& item : cases) {
        SCOPED_TRACE(item.sent);
        if (item.stored.empty()) {
            try {
                checked_rule_text(item.sent);
                // Reached only when nothing was thrown. The failure is recorded without leaving
                // the loop, so the remaining cases still run.
                ADD_FAILURE() << "not refused";
            } catch (const ValidationError& e) {
                EXPECT_EQ(std::string(e.what()), item.refusal);
            }
        } else {
            EXPECT_EQ(checked_rule_text(item.sent), item.stored);
        }
    }
}

TEST(KeywordRules, ParseMatchAndDisplay) {
    struct Case {
        // A rule is either plain text with one keyword per line or a JSON list of groups. Keywords
        // of one group must all occur; one matching group is enough.
        std::string rule;
        std::string text;
        bool matches;
        std::string display;
    };
    // Keywords match inside words, so 42 is found in 4242, and letter case is ignored for umlauts
    // too, but ß and SS stay different. A rule without any group matches nothing, while a group
    // with an empty or absent keyword list matches every text and is shown as a question mark. A
    // blank inside a JSON keyword counts: "a " is not found in "xa".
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
        // With a single rule in the matcher, having any first match means the same as that rule
        // matching.
        EXPECT_EQ(RuleMatcher({item.rule}).first_match(item.text).has_value(), item.matches) << item.rule;
    }
    // Lines of plain text become the keywords of one group, not groups of their own.
    EXPECT_EQ(parse_kw_rule("a\nb"), (std::vector<KeywordGroup>{{{"a", "b"}}}));
    // The written form keeps non-ASCII letters as they are and puts a blank after each colon and
    // comma; the round-trip checks further down compare such strings exactly.
    EXPECT_EQ(format_kw_rule_json({{{"Café", "b"}}, {{"c"}}}), R"([{"keywords": ["Café", "b"]}, {"keywords": ["c"]}])");
    // The quote inside the keyword has to be escaped on writing and restored on reading.
    EXPECT_EQ(parse_kw_rule(format_kw_rule_json({{{"x\"y", "ü"}}})), (std::vector<KeywordGroup>{{{"x\"y", "ü"}}}));
    // Runs of white space, line breaks included, shrink to one blank and leading ones disappear.
    // The blank at the end remains even though the comment is empty.
    EXPECT_EQ(rule_match_text("  Miete\n  Juni ", ""), "Miete Juni ");
}

// The matcher must give exactly what trying each rule in order gives, the first and all.
TEST(KeywordRules, MatcherAgreesWithRuleByRuleMatching) {
    // The fixed seed yields the same random numbers on every run, so a failure can be repeated.
    std::mt19937 random(7);
    // Several words contain others, such as "re" and "ewe" in "rewe" or "ab" in "bab", so one
    // stretch of text can satisfy several keywords at once. The pair ß and ss guards against
    // folding one into the other.
    const std::vector<std::string> words{"rewe", "re", "ewe", "markt", "bahn", "db", "ö", "über", "a", "ab", "bab", "ß", "ss"};
    const auto word = [&] { return words[random() % words.size()]; };
    std::vector<std::string> rules;
    for (int i = 0; i < 60; ++i) {
        std::vector<KeywordGroup> groups(1 + random() % 3);
        for (auto& group : groups) {
            // A group gets 0 to 2 keywords, about a quarter of them in capitals. Groups left empty
            // are wanted: written as JSON they match every text, which the matcher must report as
            // well.
            for (std::size_t k = random() % 3; k > 0; --k) group.keywords.push_back(random() % 4 == 0 ? util::to_upper(word()) : word());
        }
        // About a third of the rules are plain text made from the first keyword of the first
        // group, the rest JSON. The fallback "x" occurs in no word of the list, so such a rule
        // never matches.
        rules.push_back(random() % 3 == 0 ? groups[0].keywords.empty() ? "x" : groups[0].keywords[0] : format_kw_rule_json(groups));
    }
    const RuleMatcher matcher(rules);
    for (int i = 0; i < 3000; ++i) {
        std::string text;
        // Words are joined with or without a blank, so keywords also arise across a seam: "a"
        // followed by "bahn" contains "ab". With zero words the text is empty.
        for (std::size_t w = random() % 6; w > 0; --w) text += word() + (random() % 2 ? " " : "");
        std::vector<std::size_t> matching;
        // Trying the rules in ascending order leaves `matching` sorted, so its front is the index
        // first_match must return and the whole list is what all_matches must return in that
        // order.
        for (std::size_t r = 0; r < rules.size(); ++r) {
            if (match_kw_rule(rules[r], text)) matching.push_back(r);
        }
        ASSERT_EQ(matcher.first_match(text), matching.empty() ? std::nullopt : std::optional<std::size_t>(matching.front())) << text;
        ASSERT_EQ(matcher.all_matches(text), matching) << text;
    }
}

// GoogleTest builds a new fixture object for each test. `c` refers into `ledger`, so `ledger` has
// to be declared before it.
class ReloadCategoryTest : public ::testing::Test {
protected:
    test::TempLedger ledger;
    db::Connection& c = ledger.c;

    // Each statement runs in a transaction of its own, so the rows are in place before the reload
    // starts.
    void sql(const std::string& statement, const db::Params& params = {}) {
        db::transaction(c, [&](db::Connection& connection) { connection.execute(statement, params); });
    }
    std::vector<std::string> categories() {
        std::vector<std::string> result;
        // Ordering by id makes the positions follow the order of insertion, which the expectations
        // rely on. IFNULL is needed because joining text with NULL gives NULL and would lose the
        // whole value.
        for (const auto& row : c.execute("SELECT kategorie || '/' || IFNULL(kategorie2, '-') FROM buchungen ORDER BY id").fetchall()) {
            result.push_back(row[0].as_text());
        }
        return result;
    }
};

TEST_F(ReloadCategoryTest, AssignsFirstMatchingRuleAndKeepsHandEdits) {
    // The order of the rules decides: "REWE Markt" fits both 'markt' and 'rewe', and the earlier
    // rule gives Lebensmittel. The 'netflix' rule belongs to ben and must not reach anna's
    // bookings.
    sql("INSERT INTO keyword_category (schluesselwort, kategorie, user_id) VALUES ('markt', 'Lebensmittel', ''), ('rewe', 'Zweite', ''), "
        "('miete juni', 'Wohnen', ''), ('netflix', 'Fremd', 'ben')");
    const char* insert = "INSERT INTO buchungen (datum, beschreibung, kommentar, soll, haben, kategorie, kategorie2, manually_edit, user_id) "
                         "VALUES ('2024-06-01', %s, %s, 1, 0, %s, %s, %s, %s)";
    sql(insert, {"REWE Markt", nullptr, "Import", "Sub", 0, "anna"});
    // The line break and blanks between the two words must collapse for 'miete juni' to match. A
    // NULL in manually_edit counts as not edited by hand.
    sql(insert, {"Miete\n   Juni", "", "Alt", nullptr, nullptr, "anna"});
    sql(insert, {"Miete", "Juni", "Alt", nullptr, 0, "anna"});  // across description and comment
    sql(insert, {"REWE Markt", nullptr, "Von Hand", nullptr, 1, "anna"});
    sql(insert, {"Netflix", nullptr, "Import", nullptr, 0, "anna"});
    sql(insert, {"REWE Markt", nullptr, "Fremd", nullptr, 0, "ben"});
    sql(insert, {"REWE Markt", nullptr, "Ohne", nullptr, 0, nullptr});

    // The result is 5 because anna owns five bookings, including the one edited by hand, although
    // that one keeps its category. Her Netflix booking matches no rule that applies and falls back
    // to Sonstiges; an existing kategorie2 such as Sub is left alone.
    EXPECT_EQ(reload_category::run(c, std::string("anna"), ""), 5);
    EXPECT_EQ(categories(), (std::vector<std::string>{"Lebensmittel/Sub", "Wohnen/-", "Wohnen/-", "Von Hand/-", "Sonstiges/-", "Fremd/-", "Ohne/-"}));
    // Without a user only the booking whose user_id is NULL is handled, hence 1.
    EXPECT_EQ(reload_category::run(c, std::nullopt, ""), 1);
    EXPECT_EQ(categories().back(), "Lebensmittel/-");
    // With ben's own rules only 'netflix' applies, so his REWE booking becomes Sonstiges even
    // though the rules with the empty user would have matched it.
    EXPECT_EQ(reload_category::run(c, std::string("ben"), "ben"), 1);
    EXPECT_EQ(categories()[5], "Sonstiges/-");
}

}  // namespace
}  // namespace zentavo::services

namespace zentavo::services {
namespace {

// Conditions beside the words: each alone, combined in one group, and spread over groups (a
// group's conditions hold together, the groups stay alternatives). Old texts keep their meaning.
TEST(KeywordRules, ConditionsHoldTogetherWithinAGroup) {
    struct Case {
        std::string rule;
        std::string text;
        // Spending is negative and income positive. With no value the amount is unknown, and a
        // rule that sets amount limits then does not match.
        std::optional<double> betrag;
        bool matches;
    };
    const std::string markt_not_online = R"([{"keywords": ["rewe"], "nicht": ["online"]}])";
    // Without betrag_art the limits apply to the signed amount and include both ends: -50 and -10
    // match, -50.01 and 20 do not.
    const std::string spending_10_to_50 = R"([{"keywords": ["rewe"], "betrag_von": -50.0, "betrag_bis": -10.0}])";
    // With "groesse" the sign is dropped before comparing: -20 counts as 20 and lies within 10 to
    // 50, -60 counts as 60 and does not.
    const std::string size_10_to_50 = R"([{"keywords": ["rewe"], "betrag_von": 10.0, "betrag_bis": 50.0, "betrag_art": "groesse"}])";
    // With no keywords the conditions alone decide, so any text with an income of 1000 or more
    // matches.
    const std::string income_only = R"([{"keywords": [], "betrag_von": 1000.0, "richtung": "einnahme"}])";
    // Zero is not spending, so an amount of 0 fails this rule.
    const std::string spending_only = R"([{"keywords": ["amazon"], "richtung": "ausgabe"}])";
    const std::string across_groups = R"([{"keywords": ["rewe"], "nicht": ["online"]}, {"keywords": ["online", "shop"]}])";
    // A group with a condition that cannot be read never matches, but it does not spoil its
    // neighbours: in the last case the readable group "markt" still decides.
    const Case cases[] = {
        {R"([{"keywords": ["rewe"]}])", "REWE Markt", std::nullopt, true},
        {"rewe\nmarkt", "REWE Markt", -5, true},
        {markt_not_online, "REWE Markt", -5, true},
        {markt_not_online, "REWE Online", -5, false},
        {markt_not_online, "rewe ONLINE-Bestellung", std::nullopt, false},
        {spending_10_to_50, "REWE", -10, true},
        {spending_10_to_50, "REWE", -50, true},
        {spending_10_to_50, "REWE", -50.01, false},
        {spending_10_to_50, "REWE", 20, false},
        {spending_10_to_50, "REWE", std::nullopt, false},
        {size_10_to_50, "REWE", 20, true},
        {size_10_to_50, "REWE", -20, true},
        {size_10_to_50, "REWE", -60, false},
        {income_only, "Gehalt Oktober", 2500, true},
        {income_only, "Gehalt Oktober", 500, false},
        {income_only, "Erstattung", -2500, false},
        {spending_only, "Amazon", -3, true},
        {spending_only, "Amazon Gutschrift", 3, false},
        {spending_only, "Amazon", 0, false},
        {across_groups, "REWE Markt", -1, true},
        {across_groups, "REWE online shop", -1, true},  // the first group fails, the second holds
        {across_groups, "REWE online", -1, false},
        {R"([{"keywords": ["rewe"], "betrag_von": "zehn"}])", "REWE", -1, false},  // unreadable: skipped
        {R"([{"keywords": ["rewe"], "richtung": "seitwärts"}, {"keywords": ["markt"]}])", "REWE Markt", -1, true},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.rule + " / " + item.text);
        EXPECT_EQ(match_kw_rule(item.rule, item.text, item.betrag), item.matches);
        // "zoo" occurs in none of the texts, so a match must be reported at index 1. This also
        // shows that the index is the position in the rule list.
        EXPECT_EQ(RuleMatcher({"zoo", item.rule}).first_match(item.text, item.betrag), item.matches ? std::optional<std::size_t>(1) : std::nullopt);
    }
    EXPECT_EQ(format_kw_rule(markt_not_online), "rewe; nicht: online");
    // Amounts are displayed in the German way, with a decimal comma and a dot for thousands, as in
    // 1.000,00.
    EXPECT_EQ(format_kw_rule(size_10_to_50), "rewe; Betrag (ohne Vorzeichen) 10,00 bis 50,00");
    EXPECT_EQ(format_kw_rule(income_only), "Betrag ab 1.000,00; nur Einnahmen");
    EXPECT_EQ(format_kw_rule(across_groups), "(rewe; nicht: online) ODER (online + shop)");
    EXPECT_TRUE(rule_unreadable(R"([{"keywords": ["rewe"], "betrag_von": "zehn"}])"));
    EXPECT_FALSE(rule_unreadable(spending_only));
    // Written back, the conditions read as they were written.
    for (const std::string& rule : {markt_not_online, spending_10_to_50, size_10_to_50, income_only, spending_only, across_groups}) {
        // The comparison is by exact text, so key order, spacing and number form such as -50.0 all
        // matter. A new condition needs a fixed place in the written order.
        EXPECT_EQ(format_kw_rule_json(parse_kw_rule(rule)), rule);
    }
}

TEST(KeywordRules, WrittenConditionsAreCheckedAndAmountsReadInBothForms) {
    // Once a group carries conditions its text is rewritten: "1.234,50" and "2000.5" become the
    // numbers 1234.5 and 2000.5, words are trimmed and blank ones dropped. An empty amount and the
    // direction "alle" restrict nothing and vanish from the stored text. Refusals count groups
    // from 1 and name the offending key.
    const RuleTextCase cases[] = {
        {R"([{"keywords":  ["rewe"]}])", R"([{"keywords":  ["rewe"]}])", ""},  // no conditions: kept byte for byte
        {"rewe\nmarkt", "rewe\nmarkt", ""},
        {R"([{"keywords": ["rewe"], "betrag_von": "1.234,50", "betrag_bis": "2000.5"}])", R"([{"keywords": ["rewe"], "betrag_von": 1234.5, "betrag_bis": 2000.5}])", ""},
        {R"([{"keywords": [" rewe "], "nicht": ["online", " "], "richtung": "ausgabe"}])", R"([{"keywords": ["rewe"], "nicht": ["online"], "richtung": "ausgabe"}])", ""},
        {R"([{"keywords": ["rewe"], "betrag_von": "", "richtung": "alle"}])", R"([{"keywords": ["rewe"]}])", ""},
        {R"([{"keywords": ["rewe"]}, {"keywords": ["x"], "betrag_bis": "viel"}])", "", "Gruppe 2, Bedingung „betrag_bis“: „viel“ ist kein Betrag"},
        {R"([{"keywords": ["rewe"], "betrag_von": 50, "betrag_bis": 10}])", "", "Gruppe 1, Bedingung „betrag_von“: der Betrag „von“ ist größer als „bis“"},
        {R"([{"keywords": ["rewe"], "nicht": "online"}])", "", "Gruppe 1, Bedingung „nicht“: eine Liste von Wörtern erwartet"},
        {R"([{"keywords": ["rewe"], "richtung": "rein"}])", "", "Gruppe 1, Bedingung „richtung“: „einnahme“, „ausgabe“ oder „alle“ erwartet"},
        {R"([{"keywords": [], "nicht": []}])", "", "Gruppe 1, Bedingung „keywords“: die Gruppe hat weder Wörter noch Bedingungen"},
    };
    expect_checked_rule_texts(cases);
}


// Conditions on what the bank file tells beside the texts: the counter IBAN, the SEPA creditor
// id and mandate, the own account. Each alone, together in one group, negation inside a group
// against an alternative group; the old forms keep their meaning on the same bookings.
TEST(KeywordRules, ConditionsOnIbanCreditorMandateAndAccount) {
    // The values are given by position: amount, counter IBAN, creditor id, mandate, IBAN of the
    // own account, name of the own account.
    const BookingFacts stadtwerke{-80.0, "DE89 3704 0044 0532 0130 00", "DE98ZZZ09999999999", "MAND-0042", "DE02120300000000202051", "Girokonto"};
    // Same creditor and own account as above, but another counter IBAN, the mandate in lower case,
    // the account IBAN in blocks and no account name, so that single conditions can be told apart.
    const BookingFacts other_iban{-80.0, "DE44500105175407324931", "DE98ZZZ09999999999", "mand-0042", "DE02 1203 0000 0000 2020 51", ""};
    // Only the amount is set. A condition on any of the other facts must then fail instead of
    // being ignored.
    const BookingFacts bare{-80.0};
    struct Case {
        std::string rule;
        std::string text;
        // Points to one of the three bookings above, which outlive the table.
        const BookingFacts* facts;
        bool matches;
    };
    const std::string by_iban = R"([{"keywords": [], "iban": "DE89370400440532013000"}])";
    const std::string by_creditor = R"([{"keywords": ["strom"], "glaeubiger_id": "DE98ZZZ09999999999"}])";
    const std::string by_mandate = R"([{"keywords": [], "mandatsreferenz": "MAND-0042"}])";
    // A konto condition may hold either the name of the own account, in any letter case, or its
    // IBAN; the next rule uses the second form.
    const std::string by_account_name = R"([{"keywords": ["strom"], "konto": "girokonto"}])";
    const std::string by_account_iban = R"([{"keywords": ["strom"], "konto": "DE02120300000000202051"}])";
    const std::string all_together =
        R"([{"keywords": ["strom"], "nicht": ["gutschrift"], "richtung": "ausgabe", "iban": "DE89370400440532013000", "glaeubiger_id": "DE98ZZZ09999999999", "konto": "Girokonto"}])";
    // "nicht" binds only its own group. "Strom Gutschrift" is shut out of the first group but
    // accepted by the second, even for a booking without an IBAN.
    const std::string negation_across = R"([{"keywords": ["strom"], "nicht": ["gutschrift"], "iban": "DE89370400440532013000"}, {"keywords": ["gutschrift"]}])";
    const Case cases[] = {
        {"strom", "Stromabschlag", &stadtwerke, true},  // the old forms: words only
        {R"([{"keywords": ["strom"]}])", "Stromabschlag", &bare, true},
        {by_iban, "irgendwas", &stadtwerke, true},  // blanks and letter case of the booking's IBAN do not count
        {by_iban, "irgendwas", &other_iban, false},
        {by_iban, "irgendwas", &bare, false},
        {by_creditor, "Strom Juni", &stadtwerke, true},
        {by_creditor, "Gas Juni", &stadtwerke, false},  // the words must hold as well
        {by_creditor, "Strom Juni", &bare, false},
        {by_mandate, "x", &other_iban, true},  // letter case of the mandate ignored
        {by_mandate, "x", &bare, false},
        {by_account_name, "Strom", &stadtwerke, true},
        {by_account_name, "Strom", &other_iban, false},
        {by_account_iban, "Strom", &stadtwerke, true},
        {by_account_iban, "Strom", &other_iban, true},
        {by_account_iban, "Strom", &bare, false},
        {all_together, "Strom Juni", &stadtwerke, true},
        {all_together, "Strom Gutschrift", &stadtwerke, false},
        {all_together, "Strom Juni", &other_iban, false},
        {negation_across, "Strom Gutschrift", &bare, true},  // the second group holds on its own
        {negation_across, "Strom Juni", &bare, false},
        {negation_across, "Strom Juni", &stadtwerke, true},
        {R"([{"keywords": ["strom"], "iban": "DE00123"}])", "Strom", &stadtwerke, false},  // stored and unreadable: skipped
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.rule + " / " + item.text);
        EXPECT_EQ(match_kw_rule(item.rule, item.text, *item.facts), item.matches);
        EXPECT_EQ(RuleMatcher({"zoo", item.rule}).first_match(item.text, *item.facts), item.matches ? std::optional<std::size_t>(1) : std::nullopt);
    }
    // The display follows a fixed order with semicolons between the parts and shows the IBAN in
    // blocks of four, while the rule itself stores it without blanks.
    EXPECT_EQ(format_kw_rule(all_together),
              "strom; nicht: gutschrift; nur Ausgaben; IBAN DE89 3704 0044 0532 0130 00; Gläubiger-ID DE98ZZZ09999999999; Konto Girokonto");
    EXPECT_EQ(format_kw_rule(by_mandate), "Mandatsreferenz MAND-0042");
    // A value of the right type but invalid content makes a rule unreadable, and so does a value
    // of the wrong type, as the number in the next line shows.
    EXPECT_TRUE(rule_unreadable(R"([{"keywords": ["strom"], "iban": "DE00123"}])"));
    EXPECT_TRUE(rule_unreadable(R"([{"keywords": ["strom"], "konto": 7}])"));
    for (const std::string& rule : {by_iban, by_creditor, by_mandate, by_account_name, all_together, negation_across}) {
        EXPECT_EQ(format_kw_rule_json(parse_kw_rule(rule)), rule);
    }
}

TEST(KeywordRules, WrittenSepaConditionsAreChecked) {
    // IBAN and creditor id lose all blanks, and the IBAN is put in capitals; mandate and account
    // name are only trimmed at the ends. The refused IBAN differs from the valid one in its last
    // digit, so its check digits no longer fit. The refused mandate has 37 characters, two above
    // the limit.
    const RuleTextCase cases[] = {
        {R"([{"keywords": ["strom"], "iban": "de89 3704 0044 0532 0130 00"}])", R"([{"keywords": ["strom"], "iban": "DE89370400440532013000"}])", ""},
        {R"([{"keywords": [], "glaeubiger_id": " DE98 ZZZ0 9999 9999 99", "mandatsreferenz": " M-1 "}])",
         R"([{"keywords": [], "glaeubiger_id": "DE98ZZZ09999999999", "mandatsreferenz": "M-1"}])", ""},
        {R"([{"keywords": ["x"], "konto": " Girokonto ", "iban": ""}])", R"([{"keywords": ["x"], "konto": "Girokonto"}])", ""},
        {R"([{"keywords": ["x"], "iban": "DE89370400440532013001"}])", "", "Gruppe 1, Bedingung „iban“: „DE89370400440532013001“ ist keine gültige IBAN"},
        {R"([{"keywords": ["x"]}, {"keywords": [], "glaeubiger_id": "DE99ZZZ09999999999"}])", "",
         "Gruppe 2, Bedingung „glaeubiger_id“: „DE99ZZZ09999999999“ ist keine gültige Gläubiger-ID"},
        {R"([{"keywords": ["x"], "mandatsreferenz": "1234567890123456789012345678901234567"}])", "",
         "Gruppe 1, Bedingung „mandatsreferenz“: „1234567890123456789012345678901234567“: eine Mandatsreferenz hat 1 bis 35 Zeichen"},
        {R"([{"keywords": ["x"], "konto": 5}])", "", "Gruppe 1, Bedingung „konto“: ein Text erwartet"},
    };
    expect_checked_rule_texts(cases);
}

// The matcher with conditions on the booking's facts gives what trying each rule in order gives.
TEST(KeywordRules, MatcherAgreesWithRuleByRuleMatchingOnConditions) {
    std::mt19937 random(13);
    const std::vector<std::string> words{"rewe", "re", "strom", "abo", "ö"};
    // The rules hold these IBANs without blanks, while the bookings below give the own account in
    // blocks, so the matcher has to normalise just as match_kw_rule does.
    const std::vector<std::string> ibans{"DE89370400440532013000", "DE44500105175407324931"};
    const std::vector<std::string> accounts{"Girokonto", "DE02120300000000202051"};
    const auto pick = [&](const std::vector<std::string>& list) { return list[random() % list.size()]; };
    std::vector<std::string> rules;
    for (int i = 0; i < 40; ++i) {
        std::vector<KeywordGroup> groups(1 + random() % 2);
        for (auto& group : groups) {
            // Keywords and conditions are drawn independently, so some groups carry conditions
            // only and some nothing at all.
            for (std::size_t k = random() % 3; k > 0; --k) group.keywords.push_back(pick(words));
            if (random() % 3 == 0) group.nicht.push_back(pick(words));
            if (random() % 3 == 0) group.iban = pick(ibans);
            if (random() % 4 == 0) group.konto = pick(accounts);
            if (random() % 4 == 0) group.richtung = random() % 2 ? Richtung::einnahme : Richtung::ausgabe;
        }
        rules.push_back(format_kw_rule_json(groups));
    }
    const RuleMatcher matcher(rules);
    for (int i = 0; i < 2000; ++i) {
        std::string text;
        for (std::size_t w = random() % 4; w > 0; --w) text += pick(words) + " ";
        // About a third of the bookings have no counter IBAN, which makes every group with an IBAN
        // condition fail for them.
        const std::string iban = random() % 3 ? pick(ibans) : "";
        // The first value equals an entry of `accounts` apart from its blanks; "DE12" equals none,
        // so then only the account name can satisfy a konto condition.
        const std::string konto = random() % 2 ? "DE02 1203 0000 0000 2020 51" : "DE12";
        const BookingFacts facts{random() % 2 ? -5.0 : 5.0, iban, "", "", konto, random() % 2 ? "girokonto" : ""};
        std::vector<std::size_t> matching;
        for (std::size_t r = 0; r < rules.size(); ++r) {
            if (match_kw_rule(rules[r], text, facts)) matching.push_back(r);
        }
        // Comparing the full list also catches a wrong rule reported after the first match, which
        // first_match alone would hide.
        ASSERT_EQ(matcher.all_matches(text, facts), matching) << text << " / " << iban << " / " << konto;
        ASSERT_EQ(matcher.first_match(text, facts), matching.empty() ? std::nullopt : std::optional<std::size_t>(matching.front()));
    }
}

}  // namespace
}  // namespace zentavo::services
