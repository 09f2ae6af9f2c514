// The category model on a real ledger file: which categories exist, renames and merges, and the
// rules proposed from corrections.
#include <gtest/gtest.h>

#include <functional>

#include "services/budgets.h"
#include "services/category_rename.h"
#include "services/data_service.h"
#include "services/reference_data.h"
#include "services/rule_suggestions.h"
#include "support/temp_ledger.h"
#include "util/errors.h"

namespace zentavo::services {
namespace {

// Keeps the order of the list, so comparing the names checks the sorting too.
std::vector<std::string> names_of(const std::vector<CategoryMaster>& master) {
    std::vector<std::string> names;
    for (const CategoryMaster& category : master) names.push_back(category.name);
    return names;
}

std::vector<std::string> budget_names(const BudgetOverview& overview) {
    std::vector<std::string> names;
    for (const BudgetCategoryEntry& entry : overview.kategorien) names.push_back(entry.kategorie);
    return names;
}

class CategoryModelTest : public ::testing::Test {
protected:
    test::TempLedger ledger;
    db::Connection& c = ledger.c;

    // The statement must return a row whose first column is an integer; both helpers look at that
    // one cell only.
    std::int64_t scalar(const std::string& sql) { return c.execute(sql).fetchone().value()[0].as_int(); }
    std::string text(const std::string& sql) { return c.execute(sql).fetchone().value()[0].as_text(); }
};

// A category is a row of the reference owner's set, or named by one of its rules, or by a booking
// of the data owner; every list of categories shows the same ones.
TEST_F(CategoryModelTest, EveryListShowsTheCategoriesRulesAndBookingsName) {
    // Rows with an empty user_id form the shared set, rows with 'anna' her own. Bookings with an
    // empty or NULL category name nothing, and ben's Fremd must not turn up in anna's lists.
    ledger.exec(R"(
        INSERT INTO category (name, icon, user_id) VALUES ('Wohnen', 'house', ''), ('Privat', NULL, 'anna');
        INSERT INTO keyword_category (schluesselwort, kategorie, user_id) VALUES ('rewe', 'Lebensmittel', ''), ('kino', 'Freizeit', 'anna');
        INSERT INTO keyword_subcategory (schluesselwort, kategorie, unterkategorie, user_id) VALUES ('bahn', 'Mobilität', 'Bahn', '');
        INSERT INTO buchungen (datum, soll, haben, kategorie, user_id) VALUES
          ('2026-01-05', 10, 0, 'Versicherungen', 'anna'), ('2026-01-06', 10, 0, '', 'anna'), ('2026-01-07', 10, 0, NULL, 'anna'),
          ('2026-01-08', 10, 0, 'Fremd', 'ben');
    )");
    struct Case {
        const char* what;
        std::string ref_owner, owner;
        std::vector<std::string> expected;  // "Sonstiges" comes last unless a source names it
    };
    // The two owners vary independently: ref_owner picks the stored categories and rules, owner
    // the bookings. With anna as both, Wohnen, Lebensmittel and Mobilität disappear because they
    // exist only in the shared set.
    const std::vector<Case> cases = {
        {"shared set, anna's bookings", "", "anna", {"Lebensmittel", "Mobilität", "Versicherungen", "Wohnen", "Sonstiges"}},
        {"shared set, ben's bookings", "", "ben", {"Fremd", "Lebensmittel", "Mobilität", "Wohnen", "Sonstiges"}},
        {"anna's own set", "anna", "anna", {"Freizeit", "Privat", "Versicherungen", "Sonstiges"}},
    };
    // Gives the four sources of a category list one signature, so that every case runs against
    // each of them. The budget overview takes the data owner before the reference owner, the other
    // three the reverse.
    const std::vector<std::pair<const char*, std::function<std::vector<std::string>(const Case&)>>> places = {
        {"fetch_categories", [&](const Case& k) { return fetch_categories(c, k.ref_owner, k.owner); }},
        {"filter data", [&](const Case& k) { return load_filter_data(c, k.ref_owner, k.owner).kategorien; }},
        {"budget page", [&](const Case& k) { return budget_names(fetch_budget_overview(c, k.owner, k.ref_owner, 2026, std::nullopt, std::nullopt)); }},
        {"categories tab", [&](const Case& k) {
             // The master list does not contain Sonstiges, so it is appended to match the expected
             // lists.
             auto names = names_of(fetch_category_master(c, k.ref_owner, k.owner));
             names.emplace_back("Sonstiges");
             return names;
         }},
    };
    for (const Case& k : cases) {
        for (const auto& [place, list] : places) EXPECT_EQ(list(k), k.expected) << k.what << " in " << place;
    }
    // Only a row of the set has an id (for its icon and its deletion).
    for (const CategoryMaster& category : fetch_category_master(c, "", "anna")) {
        // Categories known only from a rule or a booking come with id 0; Wohnen is the one stored
        // row of the shared set here.
        EXPECT_EQ(category.id != 0, category.name == "Wohnen") << category.name;
        if (category.name == "Wohnen") {
            EXPECT_EQ(category.icon, "house");
        }
    }
}

TEST_F(CategoryModelTest, ARuleNamingANewCategoryCreatesIt) {
    // Adding the rule creates both the category and the subcategory it names.
    add_keyword_rule(c, "", {keyword_rule_text("rewe"), "Lebensmittel", std::string("Supermarkt")});
    // The rule is the only one in the ledger, so its id can be read without a condition. Moving it
    // to Einkauf creates that category and leaves Lebensmittel in place, hence the count of 2.
    update_keyword_rule(c, "", scalar("SELECT id FROM keyword_category"), {keyword_rule_text("rewe"), "Einkauf", std::nullopt});
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM category WHERE user_id = '' AND name IN ('Lebensmittel', 'Einkauf')"), 2);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM subcategory WHERE user_id = '' AND kategorie = 'Lebensmittel' AND name = 'Supermarkt'"), 1);
    add_keyword_rule(c, "", {keyword_rule_text("edeka"), "Einkauf", std::nullopt});  // an existing category stays one row
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM category WHERE name = 'Einkauf'"), 1);
}

// Fourteen rows name Essen: two categories, two subcategories, three rules in keyword_category and
// one in keyword_subcategory, three bookings and three budgets. The expectations below are counted
// from them, so changing a row here means recounting there. Bio exists under both categories and
// anna has a month 0 budget for both, which gives a merge something to combine.
constexpr const char* RENAME_FIXTURE = R"(
    INSERT INTO category (name, icon, user_id) VALUES ('Essen', 'E', ''), ('Lebensmittel', NULL, ''), ('Essen', NULL, 'anna');
    INSERT INTO subcategory (kategorie, name, user_id) VALUES ('Essen', 'Markt', ''), ('Essen', 'Bio', ''), ('Lebensmittel', 'Bio', '');
    INSERT INTO keyword_category (schluesselwort, kategorie, unterkategorie, user_id) VALUES
      ('rewe', 'Essen', NULL, ''), ('edeka', 'Essen', 'Markt', ''), ('lidl', 'Essen', NULL, 'anna');
    INSERT INTO keyword_subcategory (schluesselwort, kategorie, unterkategorie, user_id) VALUES ('bio', 'Essen', 'Bio', '');
    INSERT INTO buchungen (datum, soll, haben, kategorie, kategorie2, user_id) VALUES
      ('2026-02-01', 10, 0, 'Essen', 'Markt', 'anna'), ('2026-02-02', 20, 0, 'Essen', NULL, 'anna'),
      ('2026-02-03', 30, 0, 'Lebensmittel', NULL, 'anna'), ('2026-02-04', 40, 0, 'Essen', NULL, 'ben');
    INSERT INTO kategorie_budget (kategorie, unterkategorie, monat, budget, user_id) VALUES
      ('Essen', '', 0, 100, 'anna'), ('Essen', '', 3, 20, 'anna'), ('Lebensmittel', '', 0, 50, 'anna'), ('Essen', '', 0, 70, 'ben');
)";

// Rows naming the category `name` in any table, of the owners `owner_condition` selects.
std::int64_t rows_naming(db::Connection& c, const std::string& name, const std::string& owner_condition = "1") {
    std::int64_t total = 0;
    // Each entry is a table with the column that names the category, cut off where the comparison
    // is appended. A further table that names categories has to be added here to be counted.
    for (const char* table : {"category WHERE name", "subcategory WHERE kategorie", "keyword_category WHERE kategorie",
                              "keyword_subcategory WHERE kategorie", "buchungen WHERE kategorie", "kategorie_budget WHERE kategorie"}) {
        total += c.execute(std::string("SELECT COUNT(*) FROM ") + table + " = %s AND " + owner_condition, {name}).fetchone().value()[0].as_int();
    }
    return total;
}

class CategoryRenameTest : public CategoryModelTest {
protected:
    // Runs before each test on that test's own ledger. Tests that loop over cases create further
    // ledgers and load the fixture into them themselves.
    void SetUp() override { ledger.exec(RENAME_FIXTURE); }
};

TEST_F(CategoryRenameTest, RenamesAndMergesReachEverythingThatNamesTheCategory) {
    struct Case {
        const char* what;
        RenameScope scope;
        std::string neu;
        RenameCounts counts;
        // An owner condition for rows_naming. IS NOT also matches a NULL owner, which <> would
        // not.
        std::string gone_where;  // where "Essen" must be gone
        std::int64_t essen_left;  // rows still naming "Essen" anywhere
        double annas_month_budget;  // anna's budget for the new name, month 0
    };
    // The shared rename changes three bookings (two of anna's, one of ben's), three rules (rewe,
    // edeka, bio) and three budgets; anna's own category row and her lidl rule are the two rows
    // left. For anna's own set one category, one rule, two bookings and two budgets change, so 14
    // - 6 = 8 remain. The merge adds up anna's month 0 budgets: 100 + 50 = 150.
    const std::vector<Case> cases = {
        // The shared set is renamed for every owner; anna's own set (per-user mode) stays.
        {"shared rename", {"", std::string("anna"), true}, "Nahrung", {3, 3, 3, false}, "user_id IS NOT 'anna'", 2, 100},
        {"shared merge", {"", std::string("anna"), true}, "Lebensmittel", {3, 3, 3, true}, "user_id IS NOT 'anna'", 2, 150},
        // Anna's own set and her bookings only: the shared set and ben's bookings keep the name.
        {"anna's own set", {"anna", std::string("anna"), false}, "Nahrung", {2, 1, 2, false}, "user_id = 'anna'", 8, 100},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // A rename changes the ledger it runs on, so each case starts from an untouched one.
        test::TempLedger fresh;
        fresh.exec(RENAME_FIXTURE);
        const RenameCounts counts = rename_category(fresh.c, k.scope, "Essen", k.neu);
        EXPECT_EQ(counts.buchungen, k.counts.buchungen);
        EXPECT_EQ(counts.regeln, k.counts.regeln);
        EXPECT_EQ(counts.budgets, k.counts.budgets);
        EXPECT_EQ(counts.merged, k.counts.merged);
        // The first count finds rows that were forgotten for the selected owners. The second goes
        // over all owners and also notices a row renamed that should have kept its name.
        EXPECT_EQ(rows_naming(fresh.c, "Essen", k.gone_where), 0);
        EXPECT_EQ(rows_naming(fresh.c, "Essen"), k.essen_left);
        EXPECT_DOUBLE_EQ(fresh.c.execute("SELECT budget FROM kategorie_budget WHERE user_id = 'anna' AND kategorie = %s AND monat = 0", {k.neu})
                             .fetchone()
                             .value()[0]
                             .as_double(),
                         k.annas_month_budget);
    }
}

TEST_F(CategoryRenameTest, AMergeKeepsOneRowOfEachAndTheIcon) {
    rename_category(c, {"", std::string("anna"), true}, "Essen", "Lebensmittel");
    // Lebensmittel has no icon in the fixture, so it takes over the one of Essen.
    EXPECT_EQ(text("SELECT icon FROM category WHERE name = 'Lebensmittel' AND user_id = ''"), "E");
    // Bio stood under both categories and must not end up twice; Markt existed only under Essen
    // and moves along.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM subcategory WHERE kategorie = 'Lebensmittel' AND name = 'Bio'"), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM subcategory WHERE kategorie = 'Lebensmittel' AND name = 'Markt'"), 1);
    EXPECT_EQ(text("SELECT kategorie FROM keyword_category WHERE schluesselwort = 'edeka'"), "Lebensmittel");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM kategorie_budget WHERE user_id = 'anna' AND kategorie = 'Lebensmittel'"), 2);  // month 0 and month 3
}

TEST_F(CategoryRenameTest, SubcategoriesAreRenamedWithinTheirCategory) {
    ledger.exec("INSERT INTO kategorie_budget (kategorie, unterkategorie, monat, budget, user_id) VALUES ('Essen', 'Markt', 0, 10, 'anna'), "
                "('Essen', 'Bio', 0, 5, 'anna')");
    // Bio already exists under Essen, so this is a merge. One booking, the edeka rule and the
    // budget of 10 carry Markt.
    const RenameCounts counts = rename_subcategory(c, {"", std::string("anna"), true}, "Essen", "Markt", "Bio");
    EXPECT_TRUE(counts.merged);
    EXPECT_EQ(counts.buchungen, 1);
    EXPECT_EQ(counts.regeln, 1);
    EXPECT_EQ(counts.budgets, 1);
    // Counts cannot be negative, so a sum of 0 means that each of the three is 0.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM subcategory WHERE name = 'Markt'") + scalar("SELECT COUNT(*) FROM buchungen WHERE kategorie2 = 'Markt'") +
                  scalar("SELECT COUNT(*) FROM keyword_category WHERE unterkategorie = 'Markt'"),
              0);
    // The two budgets for month 0 are added: 10 + 5.
    EXPECT_DOUBLE_EQ(c.execute("SELECT budget FROM kategorie_budget WHERE unterkategorie = 'Bio'").fetchone().value()[0].as_double(), 15.0);
}

// The investment pairs are the installation's: a rename of the shared set takes them along, one
// of a user's own set does not.
TEST_F(CategoryRenameTest, InvestmentPairsFollowASharedRename) {
    struct Case {
        const char* what;
        RenameScope scope;
        std::string expected;
    };
    // The setting is compared as text, so the order of the pairs, the keys and the spacing must
    // survive the rename too. The Wohnen pair names another category and stays as it is in both
    // cases.
    const std::vector<Case> cases = {
        {"shared", {"", std::string("anna"), true}, R"([{"kategorie": "Nahrung", "kategorie2": "Markt"}, {"kategorie": "Wohnen", "kategorie2": ""}])"},
        {"per user", {"anna", std::string("anna"), false}, R"([{"kategorie": "Essen", "kategorie2": "Markt"}, {"kategorie": "Wohnen", "kategorie2": ""}])"},
    };
    for (const Case& k : cases) {
        test::TempLedger fresh;
        fresh.exec(RENAME_FIXTURE);
        fresh.exec(R"(INSERT INTO app_settings (setting_key, setting_value) VALUES ('investment_filters',
                      '[{"kategorie": "Essen", "kategorie2": "Markt"}, {"kategorie": "Wohnen", "kategorie2": ""}]'))");
        rename_category(fresh.c, k.scope, "Essen", "Nahrung");
        EXPECT_EQ(fresh.c.execute("SELECT setting_value FROM app_settings WHERE setting_key = 'investment_filters'").fetchone().value()[0].as_text(),
                  k.expected)
            << k.what;
    }
}

TEST_F(CategoryRenameTest, RefusedNamesChangeNothing) {
    const RenameScope shared{"", std::string("anna"), true};
    // In order: no new name, no old name, an unchanged name, a category that does not exist, and a
    // name that no category may take.
    const std::vector<std::pair<std::string, std::string>> refused = {{"Essen", ""}, {"", "Neu"}, {"Essen", "Essen"}, {"Gibtsnicht", "Neu"},
                                                                      {"Essen", "__GESAMT__"}};
    for (const auto& [alt, neu] : refused) {
        EXPECT_THROW(rename_category(c, shared, alt, neu), ValidationError) << alt << " → " << neu;
    }
    // Here the category exists but the subcategory does not.
    EXPECT_THROW(rename_subcategory(c, shared, "Essen", "Gibtsnicht", "Neu"), ValidationError);
    // These are the 14 rows of the fixture, so none of the refused calls renamed a part before
    // throwing.
    EXPECT_EQ(rows_naming(c, "Essen"), 14);
}

class RuleSuggestionTest : public CategoryModelTest {
protected:
    // A booking of anna's; `hand` marks it as set by hand.
    std::int64_t booking(const std::string& beschreibung, const std::string& kategorie, bool hand, const std::string& iban = "",
                         const std::string& creditor = "") {
        // The id is kept because the reference row needs it and the tests address the booking by
        // it.
        const std::int64_t id = c.execute("INSERT INTO buchungen (datum, beschreibung, soll, haben, kategorie, gegen_iban, manually_edit, user_id) "
                                          "VALUES ('2026-03-01', %s, 10, 0, %s, %s, %s, 'anna')",
                                          {beschreibung, kategorie, iban, hand ? 1 : 0})
                                    .lastrowid();
        // The creditor id lives in a table of its own, and a booking without one gets no row
        // there.
        if (!creditor.empty()) c.execute("INSERT INTO buchung_referenzen (buchung_id, glaeubiger_id) VALUES (%s, %s)", {id, creditor});
        c.commit();
        return id;
    }
};

TEST_F(RuleSuggestionTest, TwoCorrectionsOfOneCounterpartyProposeARule) {
    struct Booking {
        std::string beschreibung, kategorie;
        bool hand;
        std::string iban, creditor;
    };
    struct Case {
        const char* what;
        std::vector<Booking> bookings;
        std::string keyword;  // "" when nothing is proposed
        // How many bookings the rule would newly place in the category. Corrected ones are not
        // counted, so two corrections alone give 0.
        std::int64_t treffer;
    };
    // The two spellings of REWE differ in case and in the part after the bar, and still count as
    // one payee. Where a creditor id or an IBAN links bookings with different texts, the proposed
    // keyword is what the texts share: Stadtwerke Musterstadt, or Miete out of Miete Mai and Miete
    // Juni. The IBAN matches with and without spaces. A single correction, two corrections into
    // different categories or a keyword of two letters such as DB propose nothing.
    const std::vector<Case> cases = {
        {"same payee twice",
         {{"REWE Markt Berlin | Karte 1", "Lebensmittel", true, "", ""}, {"rewe markt berlin | Karte 2", "Lebensmittel", true, "", ""}, {"REWE Markt Berlin | Karte 3", "Sonstiges", false, "", ""}},
         "REWE Markt Berlin", 1},
        {"one correction", {{"REWE Markt Berlin | Karte 1", "Lebensmittel", true, "", ""}, {"REWE Markt Berlin | Karte 3", "Sonstiges", false, "", ""}}, "", 0},
        {"one creditor, two payee texts",
         {{"Stadtwerke Musterstadt GmbH | Abschlag", "Energie", true, "", "DE98ZZZ09999999999"},
          {"Stadtwerke Musterstadt | Abschlag", "Energie", true, "", "DE98ZZZ09999999999"},
          {"Stadtwerke Musterstadt | Nachzahlung", "Sonstiges", false, "", ""}},
         "Stadtwerke Musterstadt", 1},
        {"one IBAN", {{"Miete Mai", "Wohnen", true, "DE02 1203 0000 0000 2020 51", ""}, {"Miete Juni", "Wohnen", true, "DE02120300000000202051", ""}}, "Miete", 0},
        {"two categories once each", {{"Amazon | Buch", "Bildung", true, "", ""}, {"Amazon | Kabel", "Technik", true, "", ""}}, "", 0},
        {"a keyword too short to tell", {{"DB | Ticket 1", "Mobilität", true, "", ""}, {"DB | Ticket 2", "Mobilität", true, "", ""}}, "", 0},
        {"already given by a rule", {{"Kino am Markt | Film", "Freizeit", true, "", ""}, {"Kino am Markt | Film", "Freizeit", true, "", ""}}, "", 0},
    };
    // Gives the Kino case a rule that already covers it. It is stored once before the loop, which
    // clears only bookings and their references.
    ledger.exec("INSERT INTO keyword_category (schluesselwort, kategorie, user_id) VALUES ('[{\"keywords\": [\"kino\"]}]', 'Freizeit', '')");
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Reference rows point at bookings, so they go first. Without the clearing, corrections of
        // one case would count in the next.
        ledger.exec("DELETE FROM buchung_referenzen; DELETE FROM buchungen;");
        for (const Booking& b : k.bookings) booking(b.beschreibung, b.kategorie, b.hand, b.iban, b.creditor);
        const auto suggestions = rule_suggestions(c, "anna", "");
        if (k.keyword.empty()) {
            EXPECT_TRUE(suggestions.empty());
            continue;
        }
        // Ends the test on a mismatch, since the lines below access the first element.
        ASSERT_EQ(suggestions.size(), 1u);
        EXPECT_EQ(suggestions[0].schluesselwort, k.keyword);
        EXPECT_EQ(suggestions[0].kategorie, k.bookings[0].kategorie);
        EXPECT_EQ(suggestions[0].treffer, k.treffer);
        EXPECT_TRUE(rule_suggestions(c, "ben", "").empty());  // another owner's corrections are not anna's
    }
}

TEST_F(RuleSuggestionTest, AcceptingStoresTheRuleAndAppliesIt) {
    booking("REWE Markt | 1", "Lebensmittel", true);
    const std::int64_t second = booking("REWE Markt | 2", "Lebensmittel", true);
    const std::int64_t other = booking("REWE Markt | 3", "Sonstiges", false);
    const std::int64_t kept = booking("Bäckerei | 4", "Sonstiges", false);
    // The suggestion is looked up by a booking it rests on and carries that booking's id, which
    // accepting and dismissing take as well.
    const auto suggestion = suggestion_for_booking(c, "anna", "", second);
    ASSERT_TRUE(suggestion.has_value());
    EXPECT_EQ(suggestion->id, second);
    // One booking changes, the third REWE one. The two corrections already have the category, and
    // the Bäckerei text does not contain the keyword.
    EXPECT_EQ(accept_suggestion(c, "anna", "", second), 1);
    EXPECT_EQ(text("SELECT kategorie FROM buchungen WHERE id = " + std::to_string(other)), "Lebensmittel");
    EXPECT_EQ(text("SELECT kategorie FROM buchungen WHERE id = " + std::to_string(kept)), "Sonstiges");
    // The rule is stored as JSON text, not as the bare keyword.
    EXPECT_EQ(text("SELECT schluesselwort FROM keyword_category WHERE kategorie = 'Lebensmittel'"), R"([{"keywords": ["REWE Markt"]}])");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM category WHERE name = 'Lebensmittel'"), 1);
    // The new rule now covers the payee, so the suggestion is gone and accepting it a second time
    // finds nothing.
    EXPECT_TRUE(rule_suggestions(c, "anna", "").empty());
    EXPECT_THROW(accept_suggestion(c, "anna", "", second), NotFound);
}

TEST_F(RuleSuggestionTest, ADismissedSuggestionStaysDismissed) {
    booking("Tankstelle Nord | 1", "Mobilität", true);
    const std::int64_t second = booking("Tankstelle Nord | 2", "Mobilität", true);
    dismiss_suggestion(c, "anna", "", second);
    EXPECT_TRUE(rule_suggestions(c, "anna", "").empty());
    booking("Tankstelle Nord | 3", "Mobilität", true);  // a further correction does not bring it back
    EXPECT_TRUE(rule_suggestions(c, "anna", "").empty());
    // Unlike accepting, dismissing stores no rule.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM keyword_category"), 0);
    EXPECT_THROW(dismiss_suggestion(c, "anna", "", 999), NotFound);
}

}  // namespace
}  // namespace zentavo::services
