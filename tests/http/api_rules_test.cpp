// Reference data and keyword rules through the JSON API over real HTTP.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <regex>

#include "db/db.h"
#include "web/http.h"
#include "support/backend_test.h"
#include "support/xlsx_fixture.h"

namespace zentavo::test {
namespace {

using nlohmann::json;

// Exercises categories, icons and keyword rules through the JSON API and compares the answers with
// rows read straight from the database. SetUp stores four bookings of anna's and one of ben's;
// each test adds its rules by SQL or by API calls that carry the CSRF token. The outcomes hang on
// the order of the rules, on categories already set and on the manually_edit flag, so a change to
// a seeded booking moves expectations in several tests.
class ApiRulesTest : public BackendTest {
protected:
    std::string token;

    void SetUp() override {
        BackendTest::SetUp();
        // Stops when the base SetUp failed fatally, since the lines below need a running backend
        // and a client.
        if (HasFatalFailure()) return;
        token = anna->get("/dashboard").csrf_token();
        // An empty user_id marks the shared set of reference data, which applies to all users
        // unless per-user mode is set.
        sql("INSERT INTO category (name, icon, user_id) VALUES ('Lebensmittel', '🥕', ''), ('Wohnen', NULL, '')");
        // Booking 1 has no category and booking 2 already has one, though both contain "rewe".
        // Booking 5 has the same word but belongs to ben, so a rule that reached beyond anna's
        // ledger would show in the counts.
        sql("INSERT INTO buchungen (id, datum, beschreibung, kommentar, soll, haben, kategorie, kategorie2, user_id) VALUES "
            "(1, '2026-03-01', 'REWE Markt Berlin', NULL, 20, 0, NULL, NULL, 'anna'),"
            "(2, '2026-03-02', 'Rewe City', 'Einkauf', 15, 0, 'Wohnen', NULL, 'anna'),"
            "(3, '2026-03-03', 'Miete März', NULL, 800, 0, 'Wohnen', NULL, 'anna'),"
            "(4, '2026-03-04', 'Stadtwerke Strom Abschlag', NULL, 60, 0, 'Wohnen', NULL, 'anna'),"
            "(5, '2026-03-05', 'REWE Markt', NULL, 5, 0, NULL, NULL, 'ben')");
    }
    // Reads past the API, so that a test can check what was stored and not only what an answer
    // claims.
    db::Row row(const std::string& select) {
        return backend->database().with_connection([&](db::Connection& c) { return c.execute(select).fetchone().value(); });
    }
    // Returns the whole answer, because many tests check the status or the exact text. Tests of a
    // missing token use anna->send directly.
    WebAnswer call(const std::string& method, const std::string& path, const json& body = json::object()) {
        return anna->send(method, path, body.dump(), "application/json", {{"X-CSRF-Token", token}});
    }
    // Does not look at the status; a body that is not JSON makes parse throw and so fails the
    // test.
    json get(const std::string& path) { return json::parse(anna->get(path).body); }
};

TEST_F(ApiRulesTest, CategoriesSubcategoriesAndIcons) {
    // "Sonstiges" is not among the categories inserted in SetUp, yet the list ends with it.
    EXPECT_EQ(get("/api/kategorien"), json({"Lebensmittel", "Wohnen", "Sonstiges"}));
    // The blanks around the category are dropped, or the query for "Wohnen" below would not find
    // the entry.
    const json created = json::parse(call("POST", "/api/unterkategorien", {{"kategorie", " Wohnen "}, {"name", "Strom"}}).body);
    ASSERT_TRUE(created["ok"].get<bool>());
    EXPECT_EQ(call("POST", "/api/unterkategorien", {{"kategorie", "Wohnen"}}).body, R"({"error":"kategorie und name erforderlich"})");
    const std::string sub = "/api/subcategory/" + std::to_string(created["id"].get<int>()) + "/icon";
    EXPECT_EQ(json::parse(call("PUT", sub, {{"icon", " ⚡ "}}).body)["icon"], "⚡");
    EXPECT_EQ(get("/api/unterkategorien?kategorie=Wohnen")[0]["icon"], "⚡");
    // Clearing an icon stores NULL, while the API goes on answering with an empty text.
    call("PUT", sub, {{"icon", ""}});
    EXPECT_EQ(get("/api/unterkategorien")[0]["icon"], "");
    EXPECT_TRUE(row("SELECT icon FROM subcategory")[0].is_null());

    // Icon files: the name's case does not matter, other types and large files are refused, and
    // what is served cannot run script.
    const auto upload = [&](const std::string& name, const std::string& content) {
        // A multipart form carries the token as a field instead of the header that call() uses.
        return anna->post_multipart("/api/icons/upload", {{"csrf_token", token}}, {{"file", name, content}});
    };
    const WebAnswer stored = upload("Logo.PNG", "png");
    ASSERT_EQ(stored.status, 200) << stored.body;
    const std::string url = json::parse(stored.body)["url"];
    // The stored name is twelve hex digits plus the extension in lower case; nothing of the
    // uploaded name is kept.
    EXPECT_TRUE(std::regex_match(url, std::regex("/api/icons/[0-9a-f]{12}\\.png"))) << url;
    const WebAnswer served = anna->get(url);
    EXPECT_EQ(served.body, "png");
    EXPECT_EQ(served.header("Content-Type"), "image/png");
    // An SVG opened on its own is a document that may contain script; default-src 'none' keeps the
    // browser from running it.
    EXPECT_EQ(served.header("Content-Security-Policy"), "default-src 'none'; style-src 'unsafe-inline'");
    EXPECT_EQ(upload("x.exe", "x").body, R"({"error":"Ungültiges Format. Erlaubt: .gif, .jpg, .jpeg, .png, .svg, .webp"})");
    // One byte more than 1 MiB, under an allowed extension, so that only the size can be the
    // reason.
    EXPECT_EQ(upload("gross.svg", std::string(1024 * 1024 + 1, 'x')).status, 400);
    // %2F is an encoded slash, so the decoded name would lead out of the icon directory to the
    // database.
    EXPECT_EQ(anna->get("/api/icons/..%2Fzentavo.db").status, 404);
    EXPECT_EQ(anna->get("/api/icons/fehlt.png").status, 404);
}

// Creates a category together with its rule and checks which bookings get it: those the rule
// matches and those picked by id.
TEST_F(ApiRulesTest, QuickCreationAssignsAndCounts) {
    const json groups = json::array({{{"keywords", {"rewe"}}}});
    EXPECT_EQ(get("/api/kategorie-match-count?rule_groups=" + web::url_encode(groups.dump())), json({{"count", 1}}));  // only uncategorised
    // Groups that are not valid JSON count as no match instead of an error.
    EXPECT_EQ(get("/api/kategorie-match-count?rule_groups=kaputt"), json({{"count", 0}}));
    // In this mode bookings that already have the category are counted, here booking 4. %0A is a
    // line break between two keywords.
    EXPECT_EQ(get("/api/kategorie-match-count?mode=unterkat&kategorie=Wohnen&kw=strom%0Aabschlag"), json({{"count", 1}}));

    WebAnswer answer = call("POST", "/api/kategorie",
                            {{"name", "Lebensmittel"}, {"unterkategorie", "Supermarkt"}, {"rule_groups", groups}, {"buchung_ids", {"3", "x"}}, {"apply_to_all", true}});
    // Only booking 1, found by the rule, is counted. Booking 3 was picked by id: "3" is accepted
    // as a number and "x" is skipped. It changes category although it had one.
    EXPECT_EQ(answer.body, R"({"all_mapped":1,"ok":true})");
    EXPECT_EQ(row("SELECT kategorie, kategorie2, manually_edit FROM buchungen WHERE id = 1").values(),
              (std::vector<db::Value>{"Lebensmittel", "Supermarkt", 1}));
    EXPECT_EQ(row("SELECT kategorie FROM buchungen WHERE id = 2")[0].as_text(), "Wohnen");  // had a category
    EXPECT_EQ(row("SELECT kategorie FROM buchungen WHERE id = 3")[0].as_text(), "Lebensmittel");
    EXPECT_EQ(row("SELECT kategorie FROM buchungen WHERE id = 5")[0].is_null(), true);  // ben's
    // Creating a category that exists keeps its icon.
    EXPECT_EQ(row("SELECT icon FROM category WHERE name = 'Lebensmittel'")[0].as_text(), "🥕");
    // The rule is stored as JSON text with a space after the colon; the workbook test compares
    // such text exactly.
    EXPECT_EQ(row("SELECT schluesselwort FROM keyword_category")[0].as_text(), R"([{"keywords": ["rewe"]}])");
    EXPECT_EQ(call("POST", "/api/kategorie", {{"name", " "}}).body, R"({"error":"Hauptkategorie erforderlich"})");

    // One keywords entry may hold several words separated by line breaks.
    answer = call("POST", "/api/unterkategorie-quick", {{"name", "Strom"}, {"kategorie", "Wohnen"}, {"keywords", {"stadtwerke\nabschlag"}}, {"apply_to_all", true}});
    EXPECT_EQ(answer.body, R"({"all_mapped":1,"ok":true})");
    EXPECT_EQ(row("SELECT kategorie2 FROM buchungen WHERE id = 4")[0].as_text(), "Strom");
    // Booking 2 is in "Wohnen" too but contains neither word.
    EXPECT_TRUE(row("SELECT kategorie2 FROM buchungen WHERE id = 2")[0].is_null());
}

TEST_F(ApiRulesTest, RulePreviewsApplyAndSubcategoryRules) {
    // One rule is stored as JSON groups and two as plain words; both forms have to be read.
    sql("INSERT INTO keyword_category (schluesselwort, kategorie, unterkategorie, user_id) VALUES "
        "('[{\"keywords\": [\"rewe\", \"city\"]}]', 'Wohnen', NULL, ''), ('rewe', 'Lebensmittel', NULL, ''), ('miete', 'Wohnen', 'Miete', '')");
    const json preview = get("/api/keyword-preview");
    std::vector<int> ids;
    for (const json& item : preview) ids.push_back(item["id"]);
    // Rules are tried in the order they were stored, as the re-categorisation tries them: booking 2
    // meets the rewe-and-city rule first, which gives the category it has: no proposal.
    EXPECT_EQ(ids, (std::vector<int>{3, 1}));
    EXPECT_EQ(preview[0]["neue_unterkategorie"], "Miete");
    // The client sends back the proposals it accepts, and only the ids listed are changed.
    EXPECT_EQ(call("POST", "/api/keyword-apply", {{"updates", {{{"id", 1}, {"kategorie", "Lebensmittel"}, {"unterkategorie", ""}}}}}).body,
              R"({"updated":1})");
    EXPECT_EQ(row("SELECT kategorie FROM buchungen WHERE id = 1")[0].as_text(), "Lebensmittel");
    // An update without an id is refused as a whole.
    EXPECT_EQ(call("POST", "/api/keyword-apply", {{"updates", {{{"kategorie", "X"}}}}}).status, 400);

    EXPECT_EQ(call("POST", "/api/keyword-subcategory", {{"schluesselwort", "strom"}, {"kategorie", "Wohnen"}}).body,
              R"({"error":"schluesselwort, kategorie und unterkategorie erforderlich"})");
    call("POST", "/api/keyword-subcategory", {{"schluesselwort", "strom"}, {"kategorie", "Wohnen"}, {"unterkategorie", "Energie"}});
    call("POST", "/api/keyword-subcategory", {{"schluesselwort", "markt"}, {"kategorie", "Freizeit"}, {"unterkategorie", "Flohmarkt"}});
    // The same words in the same category change the existing rule instead of adding one; the
    // answer then has id 0. The preview below shows the new value.
    EXPECT_EQ(json::parse(call("POST", "/api/keyword-subcategory", {{"schluesselwort", "strom"}, {"kategorie", "Wohnen"}, {"unterkategorie", "Strom"}}).body)["id"], 0);
    const json sub_preview = get("/api/subcategory-preview");
    ASSERT_EQ(sub_preview.size(), 1u);  // the Freizeit rule does not reach Lebensmittel bookings
    // Booking 4 is in "Wohnen" and contains "strom", so both the category and the words fit.
    EXPECT_EQ(sub_preview[0]["id"], 4);
    EXPECT_EQ(sub_preview[0]["neue_unterkategorie"], "Strom");
    // Written as they are listed, the answers are still the JSON library's own text of their values.
    for (const char* path : {"/api/keyword-preview", "/api/subcategory-preview"}) {
        const std::string body = anna->get(path).body;
        // Parsing and dumping gives the same bytes only if the keys are sorted and there is no
        // extra white space.
        EXPECT_EQ(json::parse(body).dump(), body) << path;
    }
    EXPECT_EQ(get("/api/keyword-subcategory?kategorie=Wohnen").size(), 1u);

    // A read-only grantee may not change rules of the whole installation.
    create_user(*anna, "ben", "pw-ben");
    sql("INSERT INTO data_shares (owner_id, grantee_id, can_write) VALUES ('anna', 'ben', 0)");
    WebClient ben(backend->port());
    ASSERT_TRUE(ben.login("ben", "pw-ben"));
    ben.post_form("/context/switch", {{"owner_id", "anna"}, {"csrf_token", ben.get("/dashboard").csrf_token()}});
    const std::string ben_token = ben.get("/dashboard").csrf_token();
    // The body is complete and the token valid, which leaves the missing write permission as the
    // reason for 403.
    EXPECT_EQ(ben.send("POST", "/api/keyword-subcategory", R"({"schluesselwort":"x","kategorie":"y","unterkategorie":"z"})", "application/json",
                       {{"X-CSRF-Token", ben_token}}).status,
              403);
    EXPECT_EQ(ben.send("DELETE", "/api/keyword-subcategory/1", "", "application/json", {{"X-CSRF-Token", ben_token}}).status, 403);
}

// In per-user mode subcategory rules are each user's own, as category rules are.
TEST_F(ApiRulesTest, SubcategoryRulesBelongToTheirReferenceOwner) {
    // Saved before the mode changes, so this rule goes to the shared set, which is counted near
    // the end.
    call("POST", "/api/keyword-subcategory", {{"schluesselwort", "strom"}, {"kategorie", "Wohnen"}, {"unterkategorie", "Energie"}});
    // Written to the database while the backend runs; the requests that follow already obey it.
    sql("INSERT INTO app_settings (setting_key, setting_value) VALUES ('reference_data_mode', 'per_user')");
    create_user(*anna, "ben", "pw-ben");
    const std::int64_t annas = json::parse(call("POST", "/api/keyword-subcategory",
                                                {{"schluesselwort", "miete"}, {"kategorie", "Wohnen"}, {"unterkategorie", "Kaltmiete"}}).body)["id"];
    ASSERT_GT(annas, 0);

    WebClient ben(backend->port());
    ASSERT_TRUE(ben.login("ben", "pw-ben"));
    const std::string ben_token = ben.get("/dashboard").csrf_token();
    // Neither anna's rule nor the shared one is visible to ben in this mode.
    EXPECT_EQ(json::parse(ben.get("/api/keyword-subcategory").body), json::array());
    // Deleting a rule of somebody else answers 200 but removes nothing, as anna's list shows next.
    EXPECT_EQ(ben.send("DELETE", "/api/keyword-subcategory/" + std::to_string(annas), "", "application/json", {{"X-CSRF-Token", ben_token}}).status, 200);
    const json own = get("/api/keyword-subcategory");
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0]["id"], annas);
    // Ben's rule of the same words is his own and changes nothing of anna's.
    ben.send("POST", "/api/keyword-subcategory", R"({"schluesselwort":"miete","kategorie":"Wohnen","unterkategorie":"Warmmiete"})", "application/json",
             {{"X-CSRF-Token", ben_token}});
    EXPECT_EQ(get("/api/keyword-subcategory")[0]["unterkategorie"], "Kaltmiete");
    EXPECT_EQ(row("SELECT COUNT(*) FROM keyword_subcategory WHERE user_id = ''")[0].as_int(), 1);  // the shared set keeps its rule
    // Puts ben's booking into the category of his rule, so that only the words can keep it out of
    // the preview.
    sql("UPDATE buchungen SET kategorie = 'Wohnen' WHERE id = 5");
    const json bens_preview = json::parse(ben.get("/api/subcategory-preview").body);
    EXPECT_EQ(bens_preview, json::array());  // "REWE Markt" meets no rule of ben's
}

// The rules' order set over HTTP, their hits, the check, and a dry run that is what the run does.
TEST_F(ApiRulesTest, RuleOrderHitsCheckAndDryRun) {
    // The broad rule stands before the narrow one, which therefore never gets a booking. "zoo"
    // matches nothing, and its category does not exist.
    sql("INSERT INTO keyword_category (schluesselwort, kategorie, unterkategorie, user_id) VALUES "
        "('rewe', 'Lebensmittel', NULL, ''), ('[{\"keywords\": [\"rewe\", \"city\"]}]', 'Wohnen', NULL, ''), ('zoo', 'Freizeit', NULL, '')");
    // Fetches the rules anew at each call and keys them by their display text; a result kept from
    // earlier does not show later changes.
    const auto rules = [&] {
        std::map<std::string, json> by_text;
        for (const json& rule : get("/api/keyword-category")) by_text[rule["anzeige"]] = rule;
        return by_text;
    };
    auto listed = rules();
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed["rewe"]["position"], 1);
    EXPECT_EQ(listed["rewe"]["treffer"], 2);  // bookings 1 and 2: the broad rule comes first
    EXPECT_EQ(listed["rewe"]["letzter_treffer"], "2026-03-02");
    // A booking counts only for the first rule that matches it, so booking 2 is a hit of "rewe"
    // alone.
    EXPECT_EQ(listed["rewe + city"]["treffer"], 0);
    EXPECT_TRUE(listed["zoo"]["letzter_treffer"].is_null());
    EXPECT_TRUE(listed["zoo"]["ruhend"].get<bool>());
    const json check = get("/api/regeln/pruefung");
    EXPECT_EQ(check["verdeckt"][0]["anzeige"], "rewe + city");
    EXPECT_EQ(check["ohne_treffer"][0]["anzeige"], "zoo");
    // Booking 2 meets two rules that give different categories.
    EXPECT_EQ(check["konflikte"][0]["buchungen"], 1);
    ASSERT_EQ(check["ohne_kategorie"].size(), 1u);
    EXPECT_EQ(check["ohne_kategorie"][0]["kategorie"], "Freizeit");
    // There are no subcategory rules yet, but each list is present and empty, so a client need not
    // test for missing keys.
    EXPECT_EQ(check["unterkategorien"], json({{"ohne_treffer", json::array()}, {"verdeckt", json::array()}, {"konflikte", json::array()},
                                              {"ohne_kategorie", json::array()}, {"unlesbar", json::array()}}));

    const int rewe = listed["rewe"]["id"], city = listed["rewe + city"]["id"];
    // Each body has one thing wrong, and the message must name the field or the rule at fault.
    const struct {
        json body;
        const char* error;
    } refused[] = {
        {json::object(), "ids: eine Liste von Regelnummern ist erforderlich"},
        {{{"ids", {city, "x"}}}, "ids: nur Regelnummern sind erlaubt"},
        {{{"ids", {city, 999}}}, "Unbekannte Regel: 999"},
        {{{"ids", {city, rewe}}, {"art", "andere"}}, "art: „kategorie“ oder „unterkategorie“ erwartet"},
    };
    for (const auto& item : refused) EXPECT_TRUE(refused_with_error(call("POST", "/api/regeln/reihenfolge", item.body), 400, item.error)) << item.body;
    // A valid order without the CSRF token.
    EXPECT_EQ(anna->send("POST", "/api/regeln/reihenfolge", json{{"ids", {city, rewe}}}.dump(), "application/json").status, 403);
    // None of the refused requests may have moved a rule.
    EXPECT_EQ(rules()["rewe"]["position"], 1);
    // Names only two of the three rules; the list need not be complete.
    EXPECT_EQ(call("POST", "/api/regeln/reihenfolge", {{"ids", {city, rewe}}}).body, R"({"ok":true})");
    listed = rules();
    EXPECT_EQ(listed["rewe + city"]["position"], 1);
    // The narrow rule is tried first now and takes booking 2.
    EXPECT_EQ(listed["rewe + city"]["treffer"], 1);

    // The dry run changes nothing; the run then does exactly what it listed.
    sql("UPDATE buchungen SET manually_edit = 1 WHERE id = 4");
    const json dry = json::parse(call("POST", "/api/regeln/probelauf").body);
    // Booking 4 was edited by hand, so it is counted here and left out of the planned changes.
    EXPECT_EQ(dry["manuell"], 1);
    EXPECT_EQ(dry["unveraendert"], 1);  // booking 2 has the category of the rule that takes it
    std::map<int, std::string> planned;
    for (const json& change : dry["aenderungen"]) planned[change["buchung_id"]] = change["neu"]["kategorie"];
    // Booking 3 meets no rule, and a run resets such a booking to "Sonstiges" even though it had a
    // category.
    EXPECT_EQ(planned, (std::map<int, std::string>{{1, "Lebensmittel"}, {3, "Sonstiges"}}));
    EXPECT_EQ(dry["aenderungen"][1]["alt"]["kategorie"], "Wohnen");
    // No rule stands behind the fallback, hence no rule id.
    EXPECT_TRUE(dry["aenderungen"][1]["regel_id"].is_null());
    EXPECT_EQ(dry["aenderungen"][0]["regel_id"], rewe);
    EXPECT_EQ(row("SELECT kategorie FROM buchungen WHERE id = 1")[0].is_null(), true);
    anna->post_form("/reload-categories", {{"csrf_token", token}});
    // Compares the stored result with the plan booking by booking.
    for (const auto& [id, kategorie] : planned) EXPECT_EQ(row("SELECT kategorie FROM buchungen WHERE id = " + std::to_string(id))[0].as_text(), kategorie);
    EXPECT_EQ(row("SELECT kategorie FROM buchungen WHERE id = 4")[0].as_text(), "Wohnen");
    // A second dry run finds nothing to do, so repeating the run is harmless.
    EXPECT_EQ(json::parse(call("POST", "/api/regeln/probelauf").body)["aenderungen"], json::array());
}

// Conditions over HTTP: refused naming the field, carried by the rule objects, and through the
// workbook and back unchanged.
TEST_F(ApiRulesTest, RuleConditionsAreCheckedListedAndGoThroughTheWorkbook) {
    // A text that is no amount in betrag_bis: the message gives group, condition and value.
    EXPECT_TRUE(refused_with_error(call("POST", "/api/keyword-subcategory",
                                        {{"schluesselwort", R"([{"keywords": ["strom"], "betrag_bis": "viel"}])"}, {"kategorie", "Wohnen"}, {"unterkategorie", "Energie"}}),
                                   400, "Gruppe 1, Bedingung „betrag_bis“: „viel“ ist kein Betrag"));
    EXPECT_EQ(row("SELECT COUNT(*) FROM keyword_subcategory")[0].as_int(), 0);
    // Already in the form in which rules are stored, so the last line of the test can compare it
    // character for character.
    const std::string stored = R"([{"keywords": ["stadtwerke"], "nicht": ["gutschrift"], "betrag_von": -100.0, "richtung": "ausgabe"}])";
    sql("INSERT INTO keyword_category (schluesselwort, kategorie, user_id) VALUES (%s, 'Wohnen', '')", {stored});
    const json rule = get("/api/keyword-category").at(0);
    EXPECT_EQ(rule["anzeige"], "stadtwerke; nicht: gutschrift; Betrag ab −100,00; nur Ausgaben");
    EXPECT_EQ(rule["bedingungen"]["gruppen"][0]["richtung"], "ausgabe");
    EXPECT_EQ(rule["bedingungen"]["gruppen"][0]["betrag_von"], -100.0);
    // 60 spent counts as -60, which is above the lower limit of -100, and the text does not
    // contain "gutschrift".
    EXPECT_EQ(rule["treffer"], 1);  // booking 4: 60 spent

    const WebAnswer workbook = anna->get("/settings/export-keywords");
    ASSERT_EQ(workbook.status, 200);
    // Uploads the exported bytes as they are; a condition lost on the way would make the rule
    // appear as changed.
    const json preview = json::parse(anna->post_multipart("/api/keyword-import-preview", {{"csrf_token", token}}, {{"file", "regeln.xlsx", workbook.body}}).body);
    ASSERT_EQ(preview["unchanged"].size(), 1u) << preview.dump();
    EXPECT_EQ(preview["unchanged"][0]["schluesselwort"], stored);
}

TEST_F(ApiRulesTest, RulesComeBackFromASpreadsheet) {
    // Stored as JSON groups while the sheet says plain "miete"; the import must see them as the
    // same rule.
    sql("INSERT INTO keyword_category (schluesselwort, kategorie, unterkategorie, user_id) VALUES ('[{\"keywords\": [\"miete\"]}]', 'Wohnen', NULL, '')");
    // The extension is in upper case on purpose: the check of the file type must accept it.
    const auto sheet = dir / "regeln.XLSX";
    // The third row repeats the first in another spelling, the fourth has an unknown category and
    // the last has no keyword. An empty cell may be an empty text or no value at all.
    write_xlsx(sheet, {{"Regeln",
                        {{std::string("id"), std::string("Schlüsselwort"), std::string("Hauptkategorie"), std::string("Unterkategorie")},
                         {1.0, std::string("(rewe + markt) ODER (edeka)"), std::string("Lebensmittel"), std::string("Supermarkt")},
                         {2.0, std::string("miete"), std::string("Wohnen"), std::string("Miete")},
                         {3.0, std::string("rewe+markt ODER edeka"), std::string("Lebensmittel"), std::string("")},
                         {4.0, std::string("kino"), std::string("Freizeit"), std::monostate{}},
                         {5.0, std::string(""), std::string("Leer"), std::monostate{}}}}});
    const auto upload = [&](const std::string& name, const std::string& content) {
        return anna->post_multipart("/api/keyword-import-preview", {{"csrf_token", token}}, {{"file", name, content}});
    };
    const WebAnswer answer = upload("regeln.XLSX", read_text(sheet));
    ASSERT_EQ(answer.status, 200) << answer.body;
    const json preview = json::parse(answer.body);
    // The rules of rows one and four. The row without a keyword is dropped without a warning.
    ASSERT_EQ(preview["new"].size(), 2u);
    EXPECT_EQ(preview["new"][0]["schluesselwort"], R"([{"keywords": ["rewe", "markt"]}, {"keywords": ["edeka"]}])");
    EXPECT_EQ(preview["new"][0]["display_kw"], "(rewe + markt) ODER (edeka)");
    // The stored subcategory is NULL and is shown as an empty text.
    EXPECT_EQ(preview["updated"][0]["alte_unterkategorie"], "");
    EXPECT_EQ(preview["warnings"], json({"Doppelter Schlüsselwort-Eintrag übersprungen: „(rewe + markt) ODER (edeka)\"",
                                         "Unbekannte Hauptkategorie „Freizeit\" für Schlüsselwort „kino\" – wird trotzdem angelegt"}))
        << preview["warnings"].dump();

    EXPECT_EQ(upload("regeln.csv", "x").body, R"({"error":"Nur .xlsx-Dateien erlaubt"})");
    // A header that lacks a required column.
    write_xlsx(sheet, {{"Regeln", {{std::string("Schlüsselwort")}}}});
    EXPECT_EQ(upload("r.xlsx", read_text(sheet)).body,
              R"x({"error":"Fehlende Pflichtspalten: Hauptkategorie. Erwartet: Schlüsselwort, Hauptkategorie, Unterkategorie (optional)"})x");
    // All required columns but no rows below them.
    write_xlsx(sheet, {{"Regeln", {{std::string("Schlüsselwort"), std::string("Hauptkategorie")}}}});
    EXPECT_EQ(upload("r.xlsx", read_text(sheet)).body, R"({"error":"Keine gültigen Zeilen in der Datei gefunden"})");
    // The right extension is not enough; the content must be a workbook.
    EXPECT_EQ(upload("r.xlsx", "kein zip").status, 400);

    // The preview's own rows are sent back unchanged, which is how a confirmed import is applied.
    json rows = preview["new"];
    rows.push_back(preview["updated"][0]);
    // Two inserts also show that the preview had stored nothing.
    EXPECT_EQ(call("POST", "/api/keyword-import-apply", {{"rows", rows}}).body, R"({"inserted":2,"ok":true,"updated":1})");
    EXPECT_EQ(row("SELECT unterkategorie FROM keyword_category WHERE schluesselwort LIKE '%miete%'")[0].as_text(), "Miete");
}

// "Kategorie mit Regel anlegen" with conditions beside the words: a condition that does not read
// is refused naming it and stores nothing; one that reads reaches only the bookings it holds for,
// in the count and in what is assigned.
TEST_F(ApiRulesTest, QuickCreationKeepsTheConditionsOfItsRule) {
    // Without categories, only the rule's own conditions decide which bookings it reaches.
    sql("UPDATE buchungen SET kategorie = NULL WHERE user_id = 'anna'");
    sql("UPDATE buchungen SET gegen_iban = 'DE89370400440532013000' WHERE id = 4");
    // A group may have no keywords if it has another condition, so the IBAN is the only thing
    // wrong here.
    const json bad = json::array({{{"keywords", json::array()}, {"iban", "DE00 1234"}}});
    EXPECT_TRUE(refused_with_error(call("POST", "/api/kategorie", {{"name", "Energie"}, {"rule_groups", bad}, {"apply_to_all", true}}), 400,
                                   "Gruppe 1, Bedingung „iban“: „DE00 1234“ ist keine gültige IBAN"));
    // The rule is checked before anything is written, so the category is not created either.
    EXPECT_EQ(row("SELECT COUNT(*) FROM category WHERE name = 'Energie'")[0].as_int(), 0);
    // The count answers 0 for the same groups instead of an error.
    EXPECT_EQ(get("/api/kategorie-match-count?rule_groups=" + web::url_encode(bad.dump())), json({{"count", 0}}));

    // A booking has to meet one of the groups. The IBAN comes with spaces and the amount as German
    // text; both are normalised.
    const json groups = json::array({{{"keywords", json::array()}, {"iban", "DE89 3704 0044 0532 0130 00"}}, {{"keywords", {"rewe"}}, {"betrag_bis", "-18,50"}}});
    // Booking 1 spent 20, and -20 is below -18.50; booking 2 spent 15, and -15 is above it.
    EXPECT_EQ(get("/api/kategorie-match-count?rule_groups=" + web::url_encode(groups.dump())), json({{"count", 2}}));  // 4 by its IBAN, 1 by its amount
    EXPECT_EQ(call("POST", "/api/kategorie", {{"name", "Energie"}, {"rule_groups", groups}, {"apply_to_all", true}}).body, R"({"all_mapped":2,"ok":true})");
    EXPECT_EQ(row("SELECT group_concat(id) FROM (SELECT id FROM buchungen WHERE kategorie = 'Energie' ORDER BY id)")[0].as_text(), "1,4");
    // Stored without spaces in the IBAN and with the amount as a number, whatever the form sent.
    EXPECT_EQ(row("SELECT schluesselwort FROM keyword_category")[0].as_text(),
              R"([{"keywords": [], "iban": "DE89370400440532013000"}, {"keywords": ["rewe"], "betrag_bis": -18.5}])");
    const json listed = get("/api/keyword-category").at(0);
    EXPECT_EQ(listed["anzeige"], "(IBAN DE89 3704 0044 0532 0130 00) ODER (rewe; Betrag bis \u221218,50)");
    EXPECT_EQ(listed["bedingungen"]["gruppen"][0]["iban"], "DE89370400440532013000");
    // A condition that a group does not have is listed as an empty text.
    EXPECT_EQ(listed["bedingungen"]["gruppen"][1]["iban"], "");
}

// The dry run of one rule lists what applying it changes (the bookings it is the first match
// of), the bookings edited by hand apart; applying it changes exactly those and nothing else.
TEST_F(ApiRulesTest, OneRuleIsTriedThenApplied) {
    sql("INSERT INTO keyword_category (schluesselwort, kategorie, user_id) VALUES ('markt', 'Lebensmittel', ''), ('rewe', 'Einkauf', ''), ('miete', 'Wohnen', '')");
    sql("UPDATE buchungen SET manually_edit = 1 WHERE id = 2");
    // Puts the text straight into the statement, which works for plain words without quotes like
    // those used here.
    const auto id_of = [&](const std::string& text) { return row("SELECT id FROM keyword_category WHERE schluesselwort = '" + text + "'")[0].as_int(); };
    const std::int64_t rewe = id_of("rewe");
    const json dry = json::parse(call("POST", "/api/regeln/probelauf", {{"regel_id", rewe}}).body);
    // Booking 1 is taken by the earlier "markt"; booking 2 is the rule's, but set by hand.
    EXPECT_EQ(dry["aenderungen"], json::array());
    ASSERT_EQ(dry["von_hand"].size(), 1u);
    EXPECT_EQ(dry["von_hand"][0]["buchung_id"], 2);
    EXPECT_EQ(dry["von_hand"][0]["neu"]["kategorie"], "Einkauf");
    // The booking set by hand is counted as well as listed.
    EXPECT_EQ(dry["manuell"], 1);

    // Without the flag, the same booking moves from von_hand to the changes.
    sql("UPDATE buchungen SET manually_edit = 0 WHERE id = 2");
    const json planned = json::parse(call("POST", "/api/regeln/probelauf", {{"regel_id", rewe}}).body);
    ASSERT_EQ(planned["aenderungen"].size(), 1u);
    EXPECT_EQ(planned["aenderungen"][0]["buchung_id"], 2);
    EXPECT_EQ(planned["aenderungen"][0]["alt"]["kategorie"], "Wohnen");
    EXPECT_EQ(row("SELECT kategorie FROM buchungen WHERE id = 2")[0].as_text(), "Wohnen");  // the dry run changed nothing

    // A missing or unreadable number is a 400, a number that no rule has a 404.
    const struct {
        json body;
        int status;
        const char* error;
    } refused[] = {
        {json::object(), 400, "regel_id: eine Regelnummer erwartet"},
        {{{"regel_id", "x"}}, 400, "regel_id: eine Regelnummer erwartet"},
        {{{"regel_id", 999}}, 404, "Regel nicht gefunden"},
    };
    for (const auto& item : refused) EXPECT_TRUE(refused_with_error(call("POST", "/api/regeln/anwenden", item.body), item.status, item.error)) << item.body;
    EXPECT_EQ(anna->send("POST", "/api/regeln/anwenden", json{{"regel_id", rewe}}.dump(), "application/json").status, 403);  // no CSRF token

    // The count is the length of the list that the dry run gave.
    EXPECT_EQ(json::parse(call("POST", "/api/regeln/anwenden", {{"regel_id", rewe}}).body)["geaendert"], 1);
    // Reads all bookings at once in id order, with "-" for no category, so a change to any other
    // row would show. The last one is ben's.
    EXPECT_EQ(row("SELECT group_concat(kategorie, '|') FROM (SELECT IFNULL(kategorie, '-') AS kategorie FROM buchungen ORDER BY id)")[0].as_text(),
              "-|Einkauf|Wohnen|Wohnen|-");  // booking 1 stays for the earlier rule, 3 and 4 for the run of their own
    // Booking 2 has the rule's category now, so nothing is left to change.
    EXPECT_EQ(json::parse(call("POST", "/api/regeln/probelauf", {{"regel_id", rewe}}).body)["aenderungen"], json::array());
}

}  // namespace
}  // namespace zentavo::test
