// Renames, merges and rule suggestions over real HTTP against the real executable.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/backend_test.h"

namespace zentavo::test {
namespace {

using nlohmann::json;

// Runs category renames, merges and rule suggestions as a logged-in user and compares each answer
// with what the database then holds. The seed rows in SetUp fix the numbers: one rule, one budget
// and four bookings, three of them with the same text before the bar. The writes go through call,
// which adds the session's token, and the reads through get, which parses the JSON. A suggestion
// arises from corrections to bookings, so the tests about suggestions first patch bookings 1 and 2
// and leave booking 3 as the one a rule could still change.
class CategoryModelApiTest : public BackendTest {
protected:
    // Read once from anna's dashboard; call sends it as a header, while the form posts carry it in
    // the field csrf_token.
    std::string token;

    void SetUp() override {
        BackendTest::SetUp();
        // A fatal failure in the base SetUp only leaves that function, so without this check the
        // lines below would use a client that may not be there.
        if (HasFatalFailure()) return;
        token = anna->get("/dashboard").csrf_token();
        sql("INSERT INTO keyword_category (schluesselwort, kategorie, user_id) VALUES ('rewe', 'Essen', '')");
        sql("INSERT INTO kategorie_budget (kategorie, unterkategorie, monat, budget, user_id) VALUES ('Essen', '', 0, 200, 'anna')");
        // The ids are fixed because the tests address bookings by number. Only booking 4 is in
        // "Versicherungen", which is why merging that category moves exactly one booking.
        sql("INSERT INTO buchungen (id, datum, beschreibung, soll, haben, kategorie, user_id) VALUES "
            "(1, '2026-03-01', 'Bäckerei Korn | Brot', 4, 0, 'Essen', 'anna'),"
            "(2, '2026-03-02', 'Bäckerei Korn | Brötchen', 3, 0, 'Sonstiges', 'anna'),"
            "(3, '2026-03-03', 'Bäckerei Korn | Kuchen', 6, 0, 'Sonstiges', 'anna'),"
            "(4, '2026-03-04', 'Versicherung AG | Beitrag', 30, 0, 'Versicherungen', 'anna')");
    }
    WebAnswer call(const std::string& method, const std::string& path, const json& body = json::object()) {
        return anna->send(method, path, body.dump(), "application/json", {{"X-CSRF-Token", token}});
    }
    // The status is not checked here; a body that is not JSON makes the parser throw, which fails
    // the test.
    json get(const std::string& path) { return json::parse(anna->get(path).body); }
};

TEST_F(CategoryModelApiTest, CategoriesOfRulesAndBookingsAreRenamedAndMerged) {
    // "Essen" exists only through a rule, "Versicherungen" only through a booking.
    EXPECT_EQ(get("/api/kategorien"), json({"Essen", "Sonstiges", "Versicherungen"}));
    EXPECT_NE(anna->get("/settings?tab=hauptkategorien").body.find("Versicherungen"), std::string::npos);

    // The blanks around the old name are deliberate: the rename must still find "Essen" and count
    // booking 1, the rule and the budget.
    WebAnswer answer = call("POST", "/api/kategorien/umbenennen", {{"alt", " Essen "}, {"neu", "Lebensmittel"}});
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(json::parse(answer.body), json({{"ok", true}, {"buchungen", 1}, {"regeln", 1}, {"budgets", 1}}));
    answer = call("POST", "/api/kategorien/umbenennen", {{"alt", "Versicherungen"}, {"neu", "Lebensmittel"}});  // a merge
    // Rule and budget already moved with the first rename, so the merge counts only booking 4.
    EXPECT_EQ(json::parse(answer.body), json({{"ok", true}, {"buchungen", 1}, {"regeln", 0}, {"budgets", 0}}));
    EXPECT_EQ(get("/api/kategorien"), json({"Lebensmittel", "Sonstiges"}));
    EXPECT_EQ(count_bookings("kategorie = 'Lebensmittel'"), 2);

    struct Refusal {
        json body;
        std::string error;
    };
    // "Essen" is unknown by now because the first rename used it up. With the key "kategorie" the
    // two names mean subcategories of that category.
    const std::vector<Refusal> refusals = {
        {json::object(), "Bitte den bisherigen und den neuen Namen angeben."},
        {{{"alt", "Lebensmittel"}, {"neu", "Lebensmittel"}}, "Der neue Name ist derselbe wie der bisherige."},
        {{{"alt", "Essen"}, {"neu", "Nahrung"}}, "Die Kategorie „Essen“ gibt es nicht."},
        {{{"kategorie", "Lebensmittel"}, {"alt", "Bio"}, {"neu", "Öko"}}, "Die Unterkategorie „Bio“ von „Lebensmittel“ gibt es nicht."},
    };
    for (const Refusal& refusal : refusals) {
        EXPECT_TRUE(refused_with_error(call("POST", "/api/kategorien/umbenennen", refusal.body), 400, refusal.error)) << refusal.body.dump();
    }
    // Sent past call so that the header is missing. The names are valid, which leaves the token as
    // the reason for the refusal.
    EXPECT_EQ(anna->send("POST", "/api/kategorien/umbenennen", R"({"alt":"Lebensmittel","neu":"X"})", "application/json").status, 403);  // no token
    EXPECT_EQ(count_bookings("kategorie = 'Lebensmittel'"), 2);

    // The settings form does the same and says what it did.
    const WebAnswer form = anna->post_form("/settings", {{"csrf_token", token}, {"form_type", "category_rename"}, {"alt", "Lebensmittel"}, {"neu", "Einkauf"}});
    EXPECT_EQ(form.status, 302);
    // The form answers with a redirect, so its message appears on the next page. The 2 bookings
    // are 1 and 4, gathered under one name by the renames above.
    EXPECT_EQ(anna->get("/settings?tab=hauptkategorien").flashes(),
              std::vector<std::string>{"success: „Lebensmittel“ wurde umbenannt in „Einkauf“ (2 Buchungen, 1 Regel, 1 Budget)."});
}

// Follows a suggestion from the second correction through the list to its acceptance, after which
// it is used up.
TEST_F(CategoryModelApiTest, TwoCorrectionsInTheGridProposeARuleTakenWithOneClick) {
    const auto set_category = [&](int id) {
        return json::parse(call("PATCH", "/api/buchungen/" + std::to_string(id), {{"field", "kategorie"}, {"value", "Bäckerei"}}).body);
    };
    EXPECT_FALSE(set_category(1).contains("regelvorschlag"));
    const json answer = set_category(2);
    ASSERT_TRUE(answer.contains("regelvorschlag")) << answer.dump();
    // The key has to be asserted first: operator[] on a const json object must not be given a
    // missing key.
    const json& suggestion = answer["regelvorschlag"];
    EXPECT_EQ(suggestion["schluesselwort"], "Bäckerei Korn");
    EXPECT_EQ(suggestion["kategorie"], "Bäckerei");
    // Only booking 3 is counted: 1 and 2 share the keyword but already have the category.
    EXPECT_EQ(suggestion["treffer"], 1);
    const json listed = get("/api/regelvorschlaege");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0], json({{"id", suggestion["id"]}, {"schluesselwort", "Bäckerei Korn"}, {"kategorie", "Bäckerei"}, {"unterkategorie", ""}, {"treffer", 1}}));
    EXPECT_NE(anna->get("/settings?tab=zuordnungen").body.find("Regelvorschläge"), std::string::npos);

    const std::string path = "/api/regelvorschlaege/" + std::to_string(suggestion["id"].get<int>());
    // Accepting applies the rule to booking 3, which makes 3 bookings with the two corrected by
    // hand.
    EXPECT_EQ(json::parse(call("POST", path + "/annehmen").body), json({{"ok", true}, {"angewendet", 1}}));
    EXPECT_EQ(count_bookings("kategorie = 'Bäckerei'"), 3);
    EXPECT_EQ(get("/api/regelvorschlaege"), json::array());
    EXPECT_TRUE(refused_with_error(call("POST", path + "/verwerfen"), 404, "Regelvorschlag nicht gefunden"));
}

// Here the second correction comes from the edit form, so the suggestion reaches the user on the
// next page and not in a JSON answer.
TEST_F(CategoryModelApiTest, TheEditPageOffersTheRuleAndADismissalSticks) {
    call("PATCH", "/api/buchungen/1", {{"field", "kategorie"}, {"value", "Bäckerei"}});
    const WebAnswer saved = anna->post_form(
        "/edit/2", {{"csrf_token", token}, {"datum", "2026-03-02"}, {"betrag", "3,00"}, {"typ", "Ausgaben"}, {"kategorie", "Bäckerei"}, {"beschreibung", "Bäckerei Korn | Brötchen"},
                    {"manually_edit", "on"}});
    ASSERT_EQ(saved.status, 302) << saved.body;
    const WebAnswer page = anna->get("/dashboard");
    // The 2 in this attribute is the suggestion's number, which the dismissal below puts into its
    // path.
    EXPECT_NE(page.body.find("data-rule-suggestion=\"2\""), std::string::npos);
    EXPECT_NE(page.body.find("Regelvorschlag: „Bäckerei Korn“ → Bäckerei (ändert 1 weitere Buchungen)."), std::string::npos);

    EXPECT_EQ(json::parse(call("POST", "/api/regelvorschlaege/2/verwerfen").body), json({{"ok", true}}));
    // A third correction of the same text would be a new occasion to propose the rule; the list
    // has to stay empty.
    call("PATCH", "/api/buchungen/3", {{"field", "kategorie"}, {"value", "Bäckerei"}});
    EXPECT_EQ(get("/api/regelvorschlaege"), json::array());
}

TEST_F(CategoryModelApiTest, AReadOnlyGranteeSeesSuggestionsAndChangesNothing) {
    call("PATCH", "/api/buchungen/1", {{"field", "kategorie"}, {"value", "Bäckerei"}});
    call("PATCH", "/api/buchungen/2", {{"field", "kategorie"}, {"value", "Bäckerei"}});
    create_user(*anna, "ben", "pw-ben");
    sql("INSERT INTO data_shares (owner_id, grantee_id, can_write) VALUES ('anna', 'ben', 0)");
    WebClient ben(backend->port());
    ASSERT_TRUE(ben.login("ben", "pw-ben"));
    ben.post_form("/context/switch", {{"owner_id", "anna"}, {"csrf_token", ben.get("/dashboard").csrf_token()}});
    // Taken after the switch and sent with each request below, so that the refusals come from the
    // missing write right and not from the token.
    const std::string ben_token = ben.get("/dashboard").csrf_token();
    const json seen = json::parse(ben.get("/api/regelvorschlaege").body);
    ASSERT_EQ(seen.size(), 1u);
    const std::string id = std::to_string(seen[0]["id"].get<int>());
    // The last path is wrapped in std::string because the elements of the braced list must all
    // have one type.
    for (const std::string& path : {"/api/regelvorschlaege/" + id + "/annehmen", "/api/regelvorschlaege/" + id + "/verwerfen",
                                    std::string("/api/kategorien/umbenennen")}) {
        EXPECT_TRUE(refused_with_error(ben.send("POST", path, R"({"alt":"Essen","neu":"X"})", "application/json", {{"X-CSRF-Token", ben_token}}), 403,
                                       "Kein Schreibrecht im aktuellen Datenbereich"))
            << path;
    }
    EXPECT_EQ(ben.post_form("/settings", {{"csrf_token", ben_token}, {"form_type", "category_rename"}, {"alt", "Essen"}, {"neu", "X"}}).status, 403);
    EXPECT_EQ(json::parse(anna->get("/api/regelvorschlaege").body).size(), 1u);
    // Booking 1 left "Essen" through anna's own correction, so zero is right even without a
    // rename. The rule still naming "Essen" is what shows that ben's rename changed nothing.
    EXPECT_EQ(count_bookings("kategorie = 'Essen'"), 0);
    EXPECT_EQ(backend->database().with_connection([](db::Connection& c) { return c.execute("SELECT COUNT(*) FROM keyword_category WHERE kategorie = 'Essen'").fetchone()->at(0).as_int(); }), 1);
}

}  // namespace
}  // namespace zentavo::test
