// The order the user gives the rules on a real ledger file: every run that uses the rules agrees
// on the winner, new rules get their default place, and what the dry run, the hit counts and the
// rule check report about the rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "base/paths.h"
#include "db/migrate.h"
#include "importing/import_categoriser.h"
#include "services/keyword_previews.h"
#include "services/keyword_rules.h"
#include "services/reference_data.h"
#include "services/reload_category.h"
#include "services/rule_order.h"
#include "services/rule_review.h"
#include "support/temp_dir.h"
#include "support/temp_ledger.h"
#include "util/errors.h"

namespace zentavo::services {
namespace {

// Gives each test its own ledger, with short ways to add rules and bookings and to read back the
// order of the rules and the category of a booking. Rules belong by default to the empty owner,
// the reference, while the bookings belong to anna. The tests therefore pass both: the owner whose
// rules apply and the owner whose bookings are looked at.
class RuleOrderTest : public ::testing::Test {
protected:
    test::TempLedger ledger;
    // A reference into ledger, so it has to be declared after it.
    db::Connection& c = ledger.c;

    void sql(const std::string& statement, const db::Params& params = {}) {
        db::transaction(c, [&](db::Connection& connection) { connection.execute(statement, params); });
    }
    // A rule in display form ("a + b", "(a) ODER (b)") added as the rules tab adds it.
    std::int64_t add_rule(const std::string& display, const std::string& kategorie, const std::string& owner = "") {
        // The id is looked up by the text in its stored form and the owner, so a test should not
        // add the same text twice for one owner: the query would take whichever row comes first.
        // If the rule was not stored in this form, value() throws.
        const std::string text = excel_kw_to_json(display);
        add_keyword_rule(c, owner, {text, kategorie, std::nullopt});
        return c.execute("SELECT id FROM keyword_category WHERE schluesselwort = %s AND user_id = %s", {text, owner})
            .fetchone()
            .value()[0]
            .as_int();
    }
    // The booking is spending of 1, which matters for rules with a condition on direction or
    // amount. With by_hand set to 1 it counts as edited by the user, and the runs leave its
    // category alone.
    std::int64_t add_booking(const std::string& datum, const std::string& beschreibung, const std::string& kategorie = "Alt", int by_hand = 0) {
        return c
            .execute("INSERT INTO buchungen (datum, beschreibung, soll, haben, kategorie, manually_edit, user_id) VALUES (%s, %s, 1, 0, %s, %s, 'anna')",
                     {datum, beschreibung, kategorie, by_hand})
            .lastrowid();
    }
    // Display forms of the owner's rules of one kind, in the order they are tried.
    std::vector<std::string> order(const std::string& table = "keyword_category", const std::string& owner = "") {
        std::vector<std::string> texts;
        // The id breaks ties between equal positions. The table name is joined into the text
        // because SQL parameters can stand for values only, not for names.
        for (const auto& row : c.execute("SELECT schluesselwort FROM " + table + " WHERE user_id = %s ORDER BY position, id", {owner}).fetchall()) {
            texts.push_back(format_kw_rule(row[0].as_text()));
        }
        return texts;
    }
    std::string category_of(std::int64_t booking) {
        // In SQL, joining text with NULL gives NULL, so a missing subcategory is read as empty
        // text: a booking without one comes back as Alt/ with nothing after the slash.
        return c.execute("SELECT kategorie || '/' || IFNULL(kategorie2, '') FROM buchungen WHERE id = %s", {booking}).fetchone().value()[0].as_text();
    }
};

// A rule as plain text, kept beside the stored one so that the expected winner can be worked out
// without the database. An empty unterkategorie stands for none and is stored as NULL.
struct OrderedRule {
    const char* text;
    const char* kategorie;
    const char* unterkategorie;
};

// Overlapping rules in every order: the re-categorisation, the preview and the import pick the
// rule the order names first, the one match_kw_rule finds trying them in that order.
TEST_F(RuleOrderTest, RunPreviewAndImportAgreeInEveryOrder) {
    // The first text contains words of all three rules, so its winner changes with the order, and
    // the last one contains none. The third rule is in JSON form with two groups, of which one is
    // enough.
    const std::vector<OrderedRule> rules{{"rewe", "Lebensmittel", ""}, {"rewe\nmarkt", "Einkauf", "Markt"}, {R"([{"keywords": ["markt"]}, {"keywords": ["penny"]}])", "Haushalt", ""}};
    const std::vector<std::string> texts{"REWE Markt Berlin", "Penny  Markt", "rewe city", "Kino"};
    std::vector<std::int64_t> ids;
    for (const OrderedRule& rule : rules) {
        sql("INSERT INTO keyword_category (schluesselwort, kategorie, unterkategorie, user_id) VALUES (%s, %s, %s, '')",
            {rule.text, rule.kategorie, *rule.unterkategorie ? db::Value(rule.unterkategorie) : db::Value()});
        // The insert goes through sql, which returns nothing, so the new rule is found as the one
        // with the highest id.
        ids.push_back(c.execute("SELECT MAX(id) FROM keyword_category").fetchone().value()[0].as_int());
    }
    std::vector<std::int64_t> bookings;
    for (const std::string& text : texts) bookings.push_back(add_booking("2026-01-01", text));

    // next_permutation stops after the last order in ascending sequence, so it must start from the
    // sorted one to pass through all six. The do loop makes sure that the starting order is tried
    // as well.
    std::vector<std::size_t> permutation{0, 1, 2};
    do {
        std::vector<std::int64_t> wanted;
        for (const std::size_t i : permutation) wanted.push_back(ids[i]);
        reorder_rules(c, RuleKind::kategorie, "", wanted);
        // The run at the end of the previous round has changed the categories. Without this reset,
        // the preview would compare the rules with those results and not with the starting state.
        sql("UPDATE buchungen SET kategorie = 'Alt', kategorie2 = NULL");
        const importing::ImportCategoriser categoriser(c, "");
        std::map<std::int64_t, std::string> previewed;
        // The preview must be read before reload_category::run, which gives the bookings their new
        // categories and would leave nothing to propose.
        for (const CategoryProposal& p : category_rule_preview(c, "", "anna")) previewed[p.id] = p.neue_kategorie + "/" + p.neue_unterkategorie;
        std::vector<std::string> imported;
        for (const std::string& text : texts) {
            importing::ParsedTransaction t;
            t.beschreibung = text;
            imported.push_back(categoriser.apply(t) ? t.kategorie + "/" + t.kategorie2 : "");
        }
        reload_category::run(c, std::string("anna"), "");
        for (std::size_t b = 0; b < texts.size(); ++b) {
            SCOPED_TRACE(texts[b] + " in order " + std::to_string(permutation[0]) + std::to_string(permutation[1]) + std::to_string(permutation[2]));
            std::string expected;
            for (const std::size_t i : permutation) {
                // Works out the winner apart from the three code paths: the first rule in the
                // current order that matches the text, and none after it.
                if (match_kw_rule(rules[i].text, rule_match_text(texts[b], ""))) {
                    expected = std::string(rules[i].kategorie) + "/" + rules[i].unterkategorie;
                    break;
                }
            }
            EXPECT_EQ(imported[b], expected);
            // The three report no match differently: the import returns false, the preview has no
            // entry for the booking, and the run sets Sonstiges without a subcategory.
            EXPECT_EQ(previewed.count(bookings[b]) ? previewed[bookings[b]] : "", expected);
            EXPECT_EQ(category_of(bookings[b]), expected.empty() ? "Sonstiges/" : expected);
        }
    } while (std::next_permutation(permutation.begin(), permutation.end()));
}

// A rule's conditions see the booking's amount in every run: spending and income of one shop.
TEST_F(RuleOrderTest, ConditionsSeeTheAmountInEveryRun) {
    // The first rule matches the shop's name only for income, the second for either direction. The
    // bound of the third is a word and not a number, so that rule must never win a booking.
    sql("INSERT INTO keyword_category (schluesselwort, kategorie, user_id) VALUES "
        "('[{\"keywords\": [\"amazon\"], \"richtung\": \"einnahme\"}]', 'Erstattung', ''), ('amazon', 'Einkauf', ''), "
        "('[{\"keywords\": [\"amazon\"], \"betrag_bis\": \"viel\"}]', 'Kaputt', '')");
    const std::int64_t spent = add_booking("2026-01-01", "Amazon EU");
    const std::int64_t back = c.execute("INSERT INTO buchungen (datum, beschreibung, soll, haben, kategorie, user_id) VALUES ('2026-01-02', 'Amazon EU', 0, 20, 'Alt', 'anna')")
                                  .lastrowid();
    std::map<std::int64_t, std::string> previewed;
    for (const CategoryProposal& p : category_rule_preview(c, "", "anna")) previewed[p.id] = p.neue_kategorie;
    EXPECT_EQ(previewed, (std::map<std::int64_t, std::string>{{spent, "Einkauf"}, {back, "Erstattung"}}));
    const importing::ImportCategoriser categoriser(c, "");
    // Text and rules are the same in both cases and only the side of the amount differs, so a
    // different category can only come from the direction.
    for (const auto& [soll, haben, expected] : {std::tuple{20.0, 0.0, "Einkauf"}, std::tuple{0.0, 20.0, "Erstattung"}}) {
        importing::ParsedTransaction t;
        t.beschreibung = "Amazon EU";
        t.soll = soll;
        t.haben = haben;
        ASSERT_TRUE(categoriser.apply(t));
        EXPECT_EQ(t.kategorie, expected);
    }
    reload_category::run(c, std::string("anna"), "");
    EXPECT_EQ(category_of(spent), "Einkauf/");
    EXPECT_EQ(category_of(back), "Erstattung/");
    // The stored rule whose bound does not read is skipped and named by the check.
    const RuleCheck check = check_rules(c, "", "anna");
    ASSERT_EQ(check.unlesbar.size(), 1u);
    EXPECT_EQ(check.unlesbar[0].kategorie, "Kaputt");
}

// Subcategory rules of one category follow their order too.
TEST_F(RuleOrderTest, SubcategoryPreviewFollowsTheOrder) {
    // Both rules match the booking below, so their order decides. The third also matches its text
    // but belongs to Freizeit, and the booking is in Lebensmittel, so it never takes part.
    const std::int64_t broad = save_subcategory_rule(c, "", "markt", "Lebensmittel", "Wochenmarkt");
    const std::int64_t narrow = save_subcategory_rule(c, "", R"([{"keywords": ["rewe", "markt"]}])", "Lebensmittel", "Supermarkt");
    save_subcategory_rule(c, "", "markt", "Freizeit", "Flohmarkt");
    add_booking("2026-01-01", "REWE Markt", "Lebensmittel");
    for (const auto& [first, second, expected] : {std::tuple{broad, narrow, "Wochenmarkt"}, std::tuple{narrow, broad, "Supermarkt"}}) {
        // Only two of the three rules are named, which reorder_rules accepts. The preview gives
        // one proposal for the booking, that of the rule tried first.
        reorder_rules(c, RuleKind::unterkategorie, "", {first, second});
        const auto proposals = subcategory_rule_preview(c, "", "anna");
        ASSERT_EQ(proposals.size(), 1u);
        EXPECT_EQ(proposals[0].neue_unterkategorie, expected);
    }
}

// A new rule goes before the first rule of fewer words (counted over all its groups), else last.
TEST_F(RuleOrderTest, NewRulesArePlacedBeforeBroaderOnes) {
    struct Case {
        std::vector<std::string> stored;  // in the order the user left them
        std::string added;
        std::vector<std::string> expected;
    };
    // In the third case the two alternatives have one word each and count as two, so the rule
    // stays behind the stored rule of two words and goes before penny. In the fourth the new rule
    // goes to the very front, because penny, the first with fewer words, already stands there. In
    // the fifth the condition weighs like a further word: one keyword and a direction also go
    // before penny.
    const Case cases[] = {
        {{"rewe + markt", "penny"}, "aldi", {"rewe + markt", "penny", "aldi"}},
        {{"rewe + markt", "penny"}, "rewe + markt + berlin", {"rewe + markt + berlin", "rewe + markt", "penny"}},
        {{"rewe + markt", "penny"}, "(lidl) ODER (netto)", {"rewe + markt", "(lidl) ODER (netto)", "penny"}},
        {{"penny", "rewe + markt"}, "edeka + city", {"edeka + city", "penny", "rewe + markt"}},
        {{"rewe + markt", "penny"}, R"([{"keywords": ["aldi"], "richtung": "ausgabe"}])", {"rewe + markt", "aldi; nur Ausgaben", "penny"}},
        {{}, "kino", {"kino"}},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.added);
        sql("DELETE FROM keyword_category");
        std::vector<std::int64_t> ids;
        for (const std::string& text : item.stored) ids.push_back(add_rule(text, "K"));
        // add_rule has already given each stored rule its default place, so the order of the case
        // has to be set again. The guard is needed because reorder_rules refuses an empty list.
        if (!ids.empty()) reorder_rules(c, RuleKind::kategorie, "", ids);
        add_rule(item.added, "K");
        EXPECT_EQ(order(), item.expected);
    }
    // The order is the reference owner's own: another owner's rules neither move nor count.
    add_rule("a + b + c + d", "K", "ben");
    // The last case left only kino. With an order shared between owners, the new rule of four
    // words would stand before it.
    EXPECT_EQ(order(), (std::vector<std::string>{"kino"}));
    EXPECT_EQ(order("keyword_category", "ben"), (std::vector<std::string>{"a + b + c + d"}));
}

TEST_F(RuleOrderTest, ReorderMovesTheListedRulesAndRefusesWhatIsNotTheOwners) {
    // Each rule has one word, so none is placed before another and they start in the order a, b,
    // d, e.
    const std::int64_t a = add_rule("a", "K"), b = add_rule("b", "K"), d = add_rule("d", "K"), e = add_rule("e", "K");
    const std::int64_t foreign = add_rule("f", "K", "ben");
    // Listed rules share out the places they already hold, here the second and the fourth, while a
    // and d do not move.
    reorder_rules(c, RuleKind::kategorie, "", {e, b});  // the places of b and e, swapped
    EXPECT_EQ(order(), (std::vector<std::string>{"a", "e", "d", "b"}));
    reorder_rules(c, RuleKind::kategorie, "", {d, a, b, e});
    EXPECT_EQ(order(), (std::vector<std::string>{"d", "a", "b", "e"}));
    // Each list breaks one condition: it is empty, names a rule twice, names another owner's rule
    // or names an id that does not exist.
    const struct {
        std::vector<std::int64_t> ids;
        const char* message;
    } refused[] = {{{}, "Keine Regeln zum Ordnen angegeben"}, {{a, a}, "doppelt"}, {{a, foreign}, "Unbekannte Regel"}, {{a, 999}, "Unbekannte Regel"}};
    for (const auto& item : refused) {
        // Caught by hand rather than with EXPECT_THROW, because the message has to be checked as
        // well as the type.
        try {
            reorder_rules(c, RuleKind::kategorie, "", item.ids);
            ADD_FAILURE() << item.message;
        } catch (const ValidationError& refusal) {
            EXPECT_NE(std::string(refusal.what()).find(item.message), std::string::npos) << refusal.what();
        }
        // Checked after each refusal. Three of the lists begin with a valid rule, so a list must
        // be refused as a whole before anything is moved.
        EXPECT_EQ(order(), (std::vector<std::string>{"d", "a", "b", "e"}));
    }
}

// A ledger of before the order existed keeps the order its rules were tried in, per owner.
TEST(RulePositionMigration, OlderLedgerKeepsTheOrderItsRulesWereTriedIn) {
    test::TempDir dir;
    const std::filesystem::path shipped = base::resource_path("migrations"), folder = dir.path() / "migrations";
    std::filesystem::create_directories(folder);
    // Copies the shipped scripts in two steps and runs what is new after each. Names are compared
    // as text, so one beginning with 017 is below 018, while one beginning with 018 is longer than
    // the bound and therefore not below it. The first step thus builds the ledger without
    // positions, and the second lets the later scripts meet its stored rules.
    const auto copy = [&](bool before) {
        for (const auto& entry : std::filesystem::directory_iterator(shipped)) {
            if ((entry.path().filename().string() < "018") == before) std::filesystem::copy_file(entry.path(), folder / entry.path().filename());
        }
        ::testing::internal::CaptureStdout();
        db::migrate::run_pending(db::Database(dir.path() / "ledger.db"), folder);
        ::testing::internal::GetCapturedStdout();
    };
    copy(true);
    const db::Database database(dir.path() / "ledger.db");
    database.with_connection([](db::Connection& c) {
        // The ids contradict the alphabet on purpose: zoo (5) comes before apotheke (9), and bahn
        // (2) before aldi (7). The positions expected below follow the ids, and each owner starts
        // again at 1.
        c.execute("INSERT INTO keyword_category (id, schluesselwort, kategorie, user_id) VALUES (5, 'zoo', 'K', ''), (2, 'bahn', 'K', 'ben'), "
                  "(9, 'apotheke', 'K', ''), (7, 'aldi', 'K', 'ben')");
        // Here the ids do not decide: db fernverkehr is stored after db but must come out before
        // it, since the more specific text was tried first among subcategory rules.
        c.execute("INSERT INTO keyword_subcategory (id, schluesselwort, kategorie, unterkategorie, user_id) VALUES (1, 'db', 'Reise', 'Bahn', ''), "
                  "(2, 'db fernverkehr', 'Reise', 'Fern', ''), (3, 'ice', 'Reise', 'Fern', 'ben')");
    });
    copy(false);
    database.with_connection([](db::Connection& c) {
        const auto listed = [&](const std::string& select) {
            std::vector<std::string> texts;
            for (const auto& row : c.execute(select).fetchall()) texts.push_back(row[0].as_text() + ":" + row[1].as_text());
            return texts;
        };
        EXPECT_EQ(listed("SELECT schluesselwort, position FROM keyword_category ORDER BY user_id, position"),
                  (std::vector<std::string>{"zoo:1", "apotheke:2", "bahn:1", "aldi:2"}));
        EXPECT_EQ(listed("SELECT schluesselwort, position FROM keyword_subcategory ORDER BY user_id, position"),
                  (std::vector<std::string>{"db fernverkehr:1", "db:2", "ice:1"}));
        // A rule stored without a position by any writer is tried last.
        c.execute("INSERT INTO keyword_category (schluesselwort, kategorie, user_id) VALUES ('neu', 'K', 'ben')");
        // Ben already has positions 1 and 2, so the rule stored without one is listed with 3.
        EXPECT_EQ(listed("SELECT schluesselwort, position FROM keyword_category WHERE user_id = 'ben' ORDER BY position").back(), "neu:3");
    });
}

// The dry run lists exactly what the run then changes, hand edits apart and untouched.
TEST_F(RuleOrderTest, DryRunIsWhatTheRunDoes) {
    const std::int64_t rewe = add_rule("rewe", "Lebensmittel");
    // Inserted straight after add_rule, so its id is rewe + 1. The expected text for sub relies on
    // that, so no other rule may be added in between.
    sql("INSERT INTO keyword_category (schluesselwort, kategorie, unterkategorie, user_id) VALUES ('miete', 'Wohnen', 'Kaltmiete', '')");
    const std::int64_t changed = add_booking("2026-01-01", "REWE Markt");
    const std::int64_t same = add_booking("2026-01-02", "rewe city", "Lebensmittel");
    // Already has the right category, so the change is only the added subcategory.
    const std::int64_t sub = add_booking("2026-01-03", "Miete Januar", "Wohnen");
    const std::int64_t none = add_booking("2026-01-04", "Kino");
    // The first rule would match this text too; only the mark for a hand edit keeps the booking
    // out of the changes.
    const std::int64_t by_hand = add_booking("2026-01-05", "REWE", "Geschenk", 1);

    const reload_category::Plan plan = reload_category::plan(c, std::string("anna"), "");
    // The five bookings split without remainder: three changes, one that already has its result
    // and one edited by hand.
    EXPECT_EQ(plan.checked, 5);
    EXPECT_EQ(plan.unveraendert, 1);
    EXPECT_EQ(plan.manuell, 1);
    std::map<std::int64_t, std::string> planned;
    for (const auto& change : plan.changes) {
        // regel_id is empty when no rule matched and the booking falls back to Sonstiges, which is
        // written as a dash here.
        planned[change.buchung_id] = change.alte_kategorie + "/" + change.alte_unterkategorie + " → " + change.neue_kategorie + "/" +
                                     change.neue_unterkategorie + " by " + (change.regel_id ? std::to_string(*change.regel_id) : "-");
    }
    EXPECT_EQ(planned, (std::map<std::int64_t, std::string>{{changed, "Alt/ → Lebensmittel/ by " + std::to_string(rewe)},
                                                            {sub, "Wohnen/ → Wohnen/Kaltmiete by " + std::to_string(rewe + 1)},
                                                            {none, "Alt/ → Sonstiges/ by -"}}));
    std::map<std::int64_t, std::string> before;
    // Keeps the state from before the run, including the two bookings that the plan does not list,
    // so that those can be checked as well.
    for (const std::int64_t id : {changed, same, sub, none, by_hand}) before[id] = category_of(id);
    EXPECT_EQ(reload_category::run_counted(c, std::string("anna"), "").changed, 3);
    for (const auto& [id, was] : before) {
        SCOPED_TRACE(id);
        const auto change = std::find_if(plan.changes.begin(), plan.changes.end(), [&](const auto& item) { return item.buchung_id == id; });
        // A booking without an entry in the plan must keep its old category, and one with an entry
        // must get exactly the planned one.
        EXPECT_EQ(category_of(id), change == plan.changes.end() ? was : change->neue_kategorie + "/" + change->neue_unterkategorie);
    }
    // A second plan finds nothing to do. That includes the booking without a matching rule, which
    // now has Sonstiges and is not proposed again.
    EXPECT_TRUE(reload_category::plan(c, std::string("anna"), "").changes.empty());
}

// Hits count the bookings a rule wins now (hand edits not), idle rules have none in a year.
TEST_F(RuleOrderTest, HitsCountWhatEachRuleCategorisesNow) {
    // The narrow rule stands before the broad one and takes the first two bookings, so the broad
    // rule keeps only the third. The hand edit matches the broad rule as well and has a later
    // date; if it counted, that rule would show 2 hits and June as its last one.
    const std::int64_t narrow = add_rule("rewe + markt", "Einkauf");
    const std::int64_t broad = add_rule("rewe", "Lebensmittel");
    const std::int64_t old = add_rule("kino", "Freizeit");
    const std::int64_t unused = add_rule("zoo", "Freizeit");
    add_booking("2026-03-01", "REWE Markt");
    add_booking("2026-05-01", "REWE Markt Süd");
    add_booking("2026-04-01", "REWE City");
    add_booking("2026-06-01", "REWE", "Geschenk", 1);
    add_booking("2025-02-01", "Kino am Markt");
    std::map<std::int64_t, std::string> hits;
    // The reference day is passed in, so the result does not depend on the clock. Seen from 30
    // June 2026, a last hit on 1 February 2025 is more than a year old and the rule is idle.
    for (const auto& rule : category_rules_with_hits(c, "", "anna", "2026-06-30")) {
        // A rule without hits has an empty date, which is why the expected text for unused has two
        // blanks after the 0.
        hits[rule.rule.id] = std::to_string(rule.hits.treffer) + " " + rule.hits.letzter_treffer + (rule.hits.ruhend ? " ruhend" : "");
    }
    EXPECT_EQ(hits, (std::map<std::int64_t, std::string>{
                        {narrow, "2 2026-05-01"}, {broad, "1 2026-04-01"}, {old, "1 2025-02-01 ruhend"}, {unused, "0  ruhend"}}));
}

// The check of a small ledger with one finding of each kind.
TEST_F(RuleOrderTest, CheckNamesEachKindOfFinding) {
    // Kultur is left out on purpose: the rule for kino points to it and must be reported as a rule
    // without a category.
    sql("INSERT INTO category (name, user_id) VALUES ('Lebensmittel', ''), ('Einkauf', ''), ('Freizeit', '')");
    const std::int64_t rewe = add_rule("rewe", "Lebensmittel");
    const std::int64_t beaten = add_rule("rewe + city", "Einkauf");
    // By default the rule of two words would come first. Putting the broader one before it means
    // that it matches bookings but never wins one, which is what verdeckt reports.
    reorder_rules(c, RuleKind::kategorie, "", {rewe, beaten});
    add_rule("markt", "Lebensmittel");
    const std::int64_t unused = add_rule("zoo", "Freizeit");
    sql("INSERT INTO keyword_category (schluesselwort, kategorie, user_id) VALUES ('kino', 'Kultur', '')");
    add_booking("2026-01-01", "REWE City");
    add_booking("2026-01-02", "REWE City Nord");
    // The rule for markt wins only this booking, which is edited by hand, and loses the other one
    // it matches to the broad rule. It still appears neither among the rules without hits nor
    // among the hidden ones.
    add_booking("2026-01-03", "Markt", "Alt", 1);
    add_booking("2026-01-04", "REWE Markt");
    add_booking("2026-01-05", "Kino");

    const RuleCheck check = check_rules(c, "", "anna");
    const auto ids = [](const std::vector<RuleRef>& rules) {
        std::vector<std::int64_t> list;
        for (const RuleRef& rule : rules) list.push_back(rule.id);
        return list;
    };
    EXPECT_EQ(ids(check.ohne_treffer), (std::vector<std::int64_t>{unused}));
    EXPECT_EQ(ids(check.verdeckt), (std::vector<std::int64_t>{beaten}));
    ASSERT_EQ(check.konflikte.size(), 1u);  // rewe and markt agree: no conflict
    EXPECT_EQ(check.konflikte[0].regel_a.id, rewe);
    EXPECT_EQ(check.konflikte[0].regel_b.id, beaten);
    // Counts the bookings that both rules match, the first two above, and not the ones that either
    // rule wins.
    EXPECT_EQ(check.konflikte[0].buchungen, 2);
    ASSERT_EQ(check.ohne_kategorie.size(), 1u);
    EXPECT_EQ(check.ohne_kategorie[0].anzeige, "kino");
    EXPECT_EQ(check.ohne_kategorie[0].kategorie, "Kultur");
}

// The conditions on the bank's references and the account see the same booking in every run:
// the stored references and account name for the run, preview and hit counts, the file's for the import.
TEST_F(RuleOrderTest, SepaAndAccountConditionsSeeTheStoredBookingInEveryRun) {
    // The first rule has no keywords and rests on two conditions that must both hold, the creditor
    // id and the account. The second needs its keyword and the counterparty's IBAN. The third
    // matches the text of every booking here and takes those that the first two leave.
    sql("INSERT INTO keyword_category (schluesselwort, kategorie, user_id) VALUES "
        "('[{\"keywords\": [], \"glaeubiger_id\": \"DE98ZZZ09999999999\", \"konto\": \"Haushaltskonto\"}]', 'Strom', ''), "
        "('[{\"keywords\": [\"abschlag\"], \"iban\": \"DE89370400440532013000\"}]', 'Wasser', ''), ('abschlag', 'Sonstige Verträge', '')");
    // The rule names the account by its name, but the bookings store its IBAN. This row links the
    // two.
    sql("INSERT INTO konten (name, iban, user_id) VALUES ('Haushaltskonto', 'DE02120300000000202051', 'anna')");
    const char* insert = "INSERT INTO buchungen (datum, beschreibung, soll, haben, kategorie, konto, gegen_iban, user_id) VALUES ('2026-03-01', 'Abschlag', 50, 0, 'Alt', %s, %s, 'anna')";
    const std::int64_t strom = c.execute(insert, {"DE02120300000000202051", ""}).lastrowid();
    // Has the same creditor id as the booking before it but another account, so the first rule
    // must not take it.
    const std::int64_t other_account = c.execute(insert, {"DE44500105175407324931", ""}).lastrowid();
    // The IBAN is stored in groups of four with blanks, while the rule has it without; they must
    // still count as equal.
    const std::int64_t wasser = c.execute(insert, {"DE44500105175407324931", "DE89 3704 0044 0532 0130 00"}).lastrowid();
    for (const std::int64_t booking : {strom, other_account}) {
        sql("INSERT INTO buchung_referenzen (buchung_id, glaeubiger_id, mandatsreferenz) VALUES (%s, 'DE98ZZZ09999999999', 'M-1')", {booking});
    }
    const std::map<std::int64_t, std::string> expected{{strom, "Strom"}, {other_account, "Sonstige Verträge"}, {wasser, "Wasser"}};

    std::map<std::int64_t, std::string> previewed;
    for (const CategoryProposal& p : category_rule_preview(c, "", "anna")) previewed[p.id] = p.neue_kategorie;
    EXPECT_EQ(previewed, expected);

    // Here the import also gets the owner of the bookings, the one to whom the account name in
    // konten belongs.
    const importing::ImportCategoriser categoriser(c, "", std::string("anna"));
    for (const auto& [konto, iban, kategorie] : {std::tuple{"DE02120300000000202051", "", "Strom"}, std::tuple{"DE44500105175407324931", "", "Sonstige Verträge"},
                                                 std::tuple{"DE44500105175407324931", "DE89370400440532013000", "Wasser"}}) {
        importing::ParsedTransaction t;
        t.beschreibung = "Abschlag";
        t.soll = 50;
        t.konto = konto;
        t.gegen_iban = iban;
        // Gives the creditor id to the same two cases as the stored references above, so the
        // import sees the same three bookings.
        if (std::string(iban).empty()) t.referenzen.glaeubiger_id = "DE98ZZZ09999999999";
        ASSERT_TRUE(categoriser.apply(t));
        EXPECT_EQ(t.kategorie, kategorie) << konto << " " << iban;
    }

    std::map<std::string, std::int64_t> hits;
    // Keyed by category because the rules were inserted without reading their ids. This works as
    // long as no two rules share a category.
    for (const auto& item : category_rules_with_hits(c, "", "anna", "2026-06-01")) hits[item.rule.kategorie] = item.hits.treffer;
    EXPECT_EQ(hits, (std::map<std::string, std::int64_t>{{"Strom", 1}, {"Wasser", 1}, {"Sonstige Verträge", 1}}));

    reload_category::run(c, std::string("anna"), "");
    for (const auto& [booking, kategorie] : expected) EXPECT_EQ(category_of(booking), kategorie + "/");
}

// The check of the subcategory rules: each rule on the bookings of its own category.
TEST_F(RuleOrderTest, CheckCoversTheSubcategoryRules) {
    sql("INSERT INTO category (name, user_id) VALUES ('Freizeit', ''), ('Wohnen', '')");
    const auto add = [&](const std::string& text, const std::string& kategorie, const std::string& unterkategorie) {
        return save_subcategory_rule(c, "", text, kategorie, unterkategorie);
    };
    const std::int64_t netflix = add("netflix", "Freizeit", "Streaming");
    const std::int64_t beaten = add(R"([{"keywords": ["netflix", "abo"]}])", "Freizeit", "Abo");
    // Puts the broad rule before the one that needs two words, so that the second matches both
    // bookings and wins neither.
    reorder_rules(c, RuleKind::unterkategorie, "", {netflix, beaten});
    const std::int64_t other_category = add("strom", "Wohnen", "Energie");  // matches only a booking of another category
    // Its category is not in the category table, so it is reported there. It does match the
    // booking in Kultur and is therefore not among the rules without hits.
    const std::int64_t lost = add("kino", "Kultur", "Film");
    // The condition is no readable IBAN, so the whole rule is skipped even though its keyword
    // occurs in two bookings. It is reported twice, as unreadable and as a rule without hits.
    const std::int64_t broken = add(R"([{"keywords": ["netflix"], "iban": "DE00"}])", "Freizeit", "Kaputt");
    add_booking("2026-01-01", "Netflix Abo", "Freizeit");
    add_booking("2026-01-02", "Netflix Abo Familie", "Freizeit");
    add_booking("2026-01-03", "Strom Abschlag", "Freizeit");
    add_booking("2026-01-04", "Kino", "Kultur");

    const RuleCheck check = check_subcategory_rules(c, "", "anna");
    const auto ids = [](const std::vector<RuleRef>& rules) {
        std::vector<std::int64_t> list;
        for (const RuleRef& rule : rules) list.push_back(rule.id);
        return list;
    };
    EXPECT_EQ(ids(check.ohne_treffer), (std::vector<std::int64_t>{other_category, broken}));
    EXPECT_EQ(ids(check.verdeckt), (std::vector<std::int64_t>{beaten}));
    ASSERT_EQ(check.konflikte.size(), 1u);
    EXPECT_EQ(check.konflikte[0].regel_a.id, netflix);
    EXPECT_EQ(check.konflikte[0].regel_b.id, beaten);
    // Both rules match the two bookings with the extra word, and they name different subcategories
    // of the same category.
    EXPECT_EQ(check.konflikte[0].buchungen, 2);
    EXPECT_EQ(ids(check.ohne_kategorie), (std::vector<std::int64_t>{lost}));
    EXPECT_EQ(ids(check.unlesbar), (std::vector<std::int64_t>{broken}));
}

}  // namespace
}  // namespace zentavo::services
