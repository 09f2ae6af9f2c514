// The settings page over real HTTP: the rights of each form, the forms' changes and messages,
// the page's values (tab, edit forms, the Paperless token), sharing and administration.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "db/db.h"
#include "support/backend_test.h"
#include "support/temp_dir.h"
#include "support/web_client.h"
#include "util/files.h"

namespace zentavo::test {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;
using nlohmann::json;

// Drives the settings page as a browser would and then looks behind it: the database through the
// backend's own connection, and config.json on disk. The tests start with anna logged in as the
// one administrator. Other users are made on demand, and a step often builds on the rows an
// earlier one left, so the order within a test matters.
class SettingsTest : public BackendTest {
protected:
    // The query goes in as plain text with nothing bound, so callers put only literals and ids
    // they have just read into it.
    std::vector<db::Row> rows(const std::string& query) {
        return backend->database().with_connection([&](db::Connection& c) { return c.execute(query).fetchall(); });
    }
    // Reads the first column of the first row, so it also fetches ids and 0/1 flags, not just
    // COUNT(*). With no row at(0) throws, so a missing record fails the test instead of passing
    // for 0.
    std::int64_t count(const std::string& query) { return rows(query).at(0)[0].as_int(); }

    // Posts a settings form with a fresh token; returns the answer.
    WebAnswer post(WebClient& client, Fields fields) {
        // `fields` is taken by value, so the token is added to a copy and a caller's table of
        // cases stays as it was. The token comes from a page fetched with the same client, since
        // it has to belong to that client's session.
        fields.emplace_back("csrf_token", client.get("/settings").csrf_token());
        return client.post_form("/settings", fields);
    }
    // Posts, expects the redirect to `tab` and returns the flashes the page then shows.
    std::vector<std::string> submit(WebClient& client, const Fields& fields, const std::string& tab) {
        // The checks here are EXPECT and not ASSERT because ASSERT needs a function returning
        // void. After a wrong status the rest still runs, and the start of the body is printed to
        // show what came instead.
        const WebAnswer answer = post(client, fields);
        EXPECT_EQ(answer.status, 302) << answer.body.substr(0, 300);
        EXPECT_EQ(answer.header("Location"), "/settings?tab=" + tab);
        // The redirect is followed by hand with the same client, because the messages wait in its
        // session. Reading them here also uses them up, so the next submit can compare against an
        // exact list.
        return client.get("/settings?tab=" + tab).flashes();
    }
    // The new user is an ordinary one without admin rights and starts in their own data. The
    // password is derived from the name, so a name can be used once per test.
    WebClient second_user(const std::string& name) {
        create_user(*anna, name, "pw-" + name);
        WebClient client(backend->port());
        EXPECT_TRUE(client.login(name, "pw-" + name));
        return client;
    }
    // Reads the file anew at each call, so a check made after a submit sees what that submit
    // wrote.
    json config() { return json::parse(util::read_file(backend->data_dir() / "config.json")); }
};

// Puts ben into anna's data with a read-only grant and sends him through the forms. The refusals
// come in two kinds: forms that change the data area miss the write right, forms that change the
// installation miss the admin right.
TEST_F(SettingsTest, EachFormNeedsItsRight) {
    WebClient ben = second_user("ben");
    // The grant is written directly, so the refusals below don't depend on the sharing form, which
    // has its own check further down.
    sql("INSERT INTO data_shares (owner_id, grantee_id, can_write) VALUES ('anna', 'ben', 0)");
    // The write right is judged for the data area that is active, so the switch has to come before
    // the refused posts.
    ben.post_form("/context/switch", {{"owner_id", "anna"}, {"csrf_token", ben.get("/dashboard").csrf_token()}});

    // In anna's data ben may only read: every form but sharing is refused and changes nothing.
    struct Case {
        Fields fields;
        const char* description;
    };
    // The first entry has no form_type and counts as the account form. "something_new" is a type
    // no one handles, yet it gets the same refusal as the known ones: the right is checked before
    // the type is looked up. With the right, an unknown type just shows the page, as TheOpenTab
    // checks for anna.
    const std::vector<Case> refused{
        {{{"name", "Giro"}}, "Kein Schreibrecht im aktuellen Datenbereich."},
        {{{"form_type", "keyword"}, {"keyword", "rewe"}, {"category_name", "Essen"}}, "Kein Schreibrecht im aktuellen Datenbereich."},
        {{{"form_type", "category_master"}, {"category_name", "Essen"}}, "Kein Schreibrecht im aktuellen Datenbereich."},
        {{{"form_type", "something_new"}}, "Kein Schreibrecht im aktuellen Datenbereich."},
        {{{"form_type", "starter_set"}}, "Kein Schreibrecht im aktuellen Datenbereich."},
        {{{"form_type", "paperless"}, {"paperless_ip", "http://x"}}, "Adminrechte erforderlich."},
        {{{"form_type", "investitionen"}}, "Adminrechte erforderlich."},
        {{{"form_type", "import_rules"}}, "Adminrechte erforderlich."},
        {{{"form_type", "admin_ref_mode"}, {"reference_data_mode", "per_user"}}, "Adminrechte erforderlich."},
        {{{"form_type", "admin_user_flag"}, {"user_id", "ben"}, {"flag", "is_admin"}, {"value", "1"}}, "Adminrechte erforderlich."},
    };
    // Each post fetches its own valid token, so the 403 comes from the missing right and not from
    // the token check. The label printed on failure is the form type, or "Giro" for the entry
    // without one.
    for (const Case& item : refused) {
        const WebAnswer answer = post(ben, item.fields);
        EXPECT_TRUE(refused_with_page(answer, 403, item.description)) << item.fields.front().second;
    }
    // Counts cannot be negative, so a sum of 0 means that all three tables are empty.
    EXPECT_EQ(count("SELECT COUNT(*) FROM konten") + count("SELECT COUNT(*) FROM keyword_category") + count("SELECT COUNT(*) FROM category"), 0);
    // The one administrator is anna. A second would mean that ben's admin_user_flag post had
    // raised himself.
    EXPECT_EQ(count("SELECT COUNT(*) FROM users WHERE is_admin = 1"), 1);
    // Looks for the absence of the rows, not for default values: a refused form must not even
    // write a default.
    EXPECT_EQ(count("SELECT COUNT(*) FROM app_settings WHERE setting_key IN ('reference_data_mode', 'investment_filters')"), 0);
    EXPECT_FALSE(config().contains("PAPERLESS"));

    // Sharing their own data needs nothing more, whatever data is active.
    EXPECT_EQ(submit(ben, {{"form_type", "share_add"}, {"grantee_id", "anna"}}, "freigaben"), std::vector<std::string>{"success: Freigabe gespeichert."});
    // The owner is ben although anna's data is active: a grant is always for the data of the one
    // who sends the form. The tick box can_write was not sent, and that is stored as 0.
    EXPECT_EQ(count("SELECT COUNT(*) FROM data_shares WHERE owner_id = 'ben' AND grantee_id = 'anna' AND can_write = 0"), 1);
    // Without the token nothing is looked at.
    EXPECT_EQ(ben.post_form("/settings", {{"form_type", "share_add"}, {"grantee_id", "anna"}}).status, 403);
    // The read-only badge shows, the write forms do not.
    const std::string page = ben.get("/settings?tab=konten").body;
    // ben is still in anna's data here, so the page is rendered with the read-only right. The
    // account form must be missing from the HTML itself, not merely disabled.
    EXPECT_NE(page.find("Nur Lesezugriff"), std::string::npos);
    EXPECT_EQ(page.find("id=\"konto-form\""), std::string::npos);
}

// Takes one account through creation, update and deletion, and puts a second one of another owner
// beside it to show that ids alone give no access.
TEST_F(SettingsTest, AccountsAreKeptPerOwner) {
    // Without form_type this is the account form, and without konto_id it creates. The blanks
    // around " Giro " are cut off, which the lookup of 'Giro' below relies on.
    EXPECT_EQ(submit(*anna, {{"name", " Giro "}, {"beschreibung", "Haushalt"}, {"iban", "DE02120300000000202051"}}, "konten"),
              std::vector<std::string>{"success: Konto wurde angelegt."});
    const std::int64_t id = count("SELECT id FROM konten WHERE name = 'Giro' AND user_id = 'anna'");
    // Neither name nor IBAN is given here. One of the two would be enough, as the next post shows
    // with an empty IBAN.
    EXPECT_EQ(submit(*anna, {{"form_type", "konto"}, {"name", ""}}, "konten"), std::vector<std::string>{"error: Name oder IBAN des Kontos ist erforderlich."});
    // The same form with a konto_id changes that row instead of adding one.
    EXPECT_EQ(submit(*anna, {{"form_type", "konto"}, {"konto_id", std::to_string(id)}, {"name", "Giro neu"}, {"iban", ""}}, "konten"),
              std::vector<std::string>{"success: Konto wurde aktualisiert."});
    EXPECT_EQ(rows("SELECT name, beschreibung, iban FROM konten").at(0)[0].as_text(), "Giro neu");

    // The edit form opens in place for the asked-for account only.
    const std::string page = anna->get("/settings?tab=konten&edit_id=" + std::to_string(id)).body;
    // The searched text closes the tag right after the id, so a row carrying any further attribute
    // there does not match.
    EXPECT_NE(page.find("class=\"edit-row\" data-konto-id=\"" + std::to_string(id) + "\">"), std::string::npos);

    // Another owner's account: an update is refused, a deletion changes nothing.
    sql("INSERT INTO konten (name, user_id) VALUES ('Bens Konto', 'ben')");
    // No user ben is created in this test; the owner column of the row is enough to make it
    // foreign to anna.
    const std::int64_t bens = count("SELECT id FROM konten WHERE user_id = 'ben'");
    // The messages are not compared here. submit still checks that both posts end in the normal
    // redirect to the account tab, and the row itself is the proof.
    submit(*anna, {{"konto_id", std::to_string(bens)}, {"name", "Gekapert"}}, "konten");
    submit(*anna, {{"form_type", "konto_delete"}, {"konto_id", std::to_string(bens)}}, "konten");
    // Covers both posts at once: a changed name fails the comparison, and a deleted row makes
    // at(0) throw.
    EXPECT_EQ(rows("SELECT name FROM konten WHERE user_id = 'ben'").at(0)[0].as_text(), "Bens Konto");

    // A missing id is reported as an error of its own, before the valid deletion.
    EXPECT_EQ(submit(*anna, {{"form_type", "konto_delete"}}, "konten"), std::vector<std::string>{"error: Konto konnte nicht gelöscht werden: ID fehlt."});
    EXPECT_EQ(submit(*anna, {{"form_type", "konto_delete"}, {"konto_id", std::to_string(id)}}, "konten"),
              std::vector<std::string>{"success: Konto wurde gelöscht."});
    EXPECT_EQ(count("SELECT COUNT(*) FROM konten WHERE user_id = 'anna'"), 0);
}

// Follows two rules and their categories from the first save to the deletion. Reference data is in
// shared mode here, so what anna stores belongs to the owner ''. The counts at the end add up rows
// made all along the way.
TEST_F(SettingsTest, KeywordRulesAndCategories) {
    // A typed word becomes a rule of one group; a rule in JSON form is stored as sent.
    EXPECT_EQ(submit(*anna, {{"form_type", "keyword"}, {"keyword", " REWE "}, {"category_name", "Lebensmittel"}}, "zuordnungen"),
              std::vector<std::string>{"success: Zuordnung wurde gespeichert."});
    // The words within one group must all occur, and the groups are alternatives. So this reads as
    // amazon and prime together, or netflix alone.
    const std::string groups = R"([{"keywords": ["amazon", "prime"]}, {"keywords": ["netflix"]}])";
    submit(*anna, {{"form_type", "keyword"}, {"keyword", groups}, {"category_name", "Abos"}, {"unterkategorie", "Streaming"}}, "zuordnungen");
    // Sorted by id, the rows come in the order of the two posts: REWE first, then the JSON rule.
    const auto stored = rows("SELECT schluesselwort, kategorie, unterkategorie, user_id FROM keyword_category ORDER BY id");
    // ASSERT, because the lines below index into both rows.
    ASSERT_EQ(stored.size(), 2u);
    // The typed word is trimmed and wrapped as a single group with one keyword; its case is kept.
    EXPECT_EQ(stored[0][0].as_text(), R"([{"keywords": ["REWE"]}])");
    // A subcategory that was not sent is stored as NULL, not as an empty string.
    EXPECT_TRUE(stored[0][2].is_null());
    EXPECT_EQ(stored[0][3].as_text(), "");  // the shared set
    // Compared as text, so a rule sent as JSON must not even be reformatted.
    EXPECT_EQ(stored[1][0].as_text(), groups);
    // The list shows the display form.
    EXPECT_NE(anna->get("/settings").body.find("(amazon + prime) ODER (netflix)"), std::string::npos);

    // The same rule text twice is refused in words, not with the database's text.
    const auto again = submit(*anna, {{"form_type", "keyword"}, {"keyword", "REWE"}, {"category_name", "Essen"}}, "zuordnungen");
    // "REWE" without blanks becomes the same stored text as " REWE " did, so it collides although
    // the category differs. The refused post must also leave no category "Essen" behind, which the
    // list of category names below confirms.
    EXPECT_EQ(again, std::vector<std::string>{"error: Zuordnung konnte nicht gespeichert werden: Ein solcher Eintrag besteht bereits."});
    EXPECT_EQ(submit(*anna, {{"form_type", "keyword"}, {"keyword", ""}, {"category_name", "Essen"}}, "zuordnungen"),
              std::vector<std::string>{"error: Kategorie und Schlüsselwort sind erforderlich."});

    // ?mapping_id opens the rule tab with the rule in the form.
    const std::int64_t rule = count("SELECT id FROM keyword_category WHERE kategorie = 'Abos'");
    const std::string editing = anna->get("/settings?mapping_id=" + std::to_string(rule)).body;
    // The rule tab is also the default, so this line alone would hold without the id. The next one
    // shows that the rule was really loaded into the form.
    EXPECT_NE(editing.find("data-active-tab=\"zuordnungen\""), std::string::npos);
    EXPECT_NE(editing.find("name=\"mapping_id\" value=\"" + std::to_string(rule) + "\""), std::string::npos);
    // Sending mapping_id changes that rule in place. The two groups it had are replaced by the one
    // typed word, not joined with it.
    EXPECT_EQ(submit(*anna, {{"form_type", "keyword"}, {"mapping_id", std::to_string(rule)}, {"keyword", "netflix"}, {"category_name", "Abos"}}, "zuordnungen"),
              std::vector<std::string>{"success: Zuordnung wurde aktualisiert."});
    EXPECT_EQ(rows("SELECT schluesselwort FROM keyword_category WHERE id = " + std::to_string(rule)).at(0)[0].as_text(), R"([{"keywords": ["netflix"]}])");

    // A category that exists keeps its row and icon; deleting one takes its rules of the same
    // reference owner with it, not those of another owner, and keeps the subcategories.
    // The rules above made their categories (and the subcategory of one).
    EXPECT_EQ(rows("SELECT group_concat(name, ',') FROM (SELECT name FROM category ORDER BY name)").at(0)[0].as_text(), "Abos,Lebensmittel");
    // The icon is set directly so that the save below, which sends none, has something it could
    // wrongly clear.
    sql("UPDATE category SET icon = '🛒' WHERE name = 'Lebensmittel'");
    // The second subcategory, next to "Streaming" that came with the Abos rule.
    sql("INSERT INTO subcategory (kategorie, name, user_id) VALUES ('Lebensmittel', 'Markt', '')");
    // The same category name under another owner. This rule must outlive the deletion of the
    // shared category.
    sql("INSERT INTO keyword_category (schluesselwort, kategorie, user_id) VALUES ('aldi', 'Lebensmittel', 'ben')");
    EXPECT_EQ(submit(*anna, {{"form_type", "category_master"}, {"category_name", "Lebensmittel"}}, "hauptkategorien"),
              std::vector<std::string>{"success: Kategorie wurde gespeichert."});
    EXPECT_EQ(rows("SELECT icon FROM category WHERE name = 'Lebensmittel'").at(0)[0].as_text(), "🛒");
    // Still Abos and Lebensmittel: saving a name that exists adds no second row.
    EXPECT_EQ(count("SELECT COUNT(*) FROM category"), 2);
    const std::int64_t category = count("SELECT id FROM category WHERE name = 'Lebensmittel'");
    EXPECT_EQ(submit(*anna, {{"form_type", "category_delete"}, {"category_id", std::to_string(category)}}, "hauptkategorien"),
              std::vector<std::string>{"success: Kategorie wurde gelöscht."});
    // Two rules named this category, the shared REWE one and ben's aldi. Only the shared one goes
    // with the shared category.
    EXPECT_EQ(count("SELECT COUNT(*) FROM keyword_category WHERE kategorie = 'Lebensmittel'"), 1);  // ben's
    // Streaming and Markt are both still there, although the category of Markt is gone.
    EXPECT_EQ(count("SELECT COUNT(*) FROM subcategory"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM category"), 1);
}

// The starter set: taken at the first-run setup when ticked, offered again in the settings, where
// it adds only what is missing.
TEST(StarterSetSetup, OfferedAtSetupAndAddedOnceInTheSettings) {
    // Runs without the fixture, because the setup form can only be tried on a backend that has no
    // user yet. The directory is declared before the process, so it is destroyed after it and the
    // backend never loses its data directory while the object lives.
    TempDir dir;
    BackendProcess backend(dir.path());
    ASSERT_TRUE(backend.wait_until_serving()) << backend.stderr_text();
    WebClient anna(backend.port());
    // The setup also logs the client in: the requests that follow use its session with no login
    // between.
    anna.post_form("/setup", {{"username", "anna"}, {"password", "pw"}, {"password2", "pw"}, {"starter_set", "on"}, {"csrf_token", anna.fresh_token("/setup")}});
    const auto count = [&](const std::string& query) {
        return backend.database().with_connection([&](db::Connection& c) { return c.execute(query).fetchone()->at(0).as_int(); });
    };
    // A lower bound, so the set can grow without touching this test. The owner '' is the shared
    // set.
    EXPECT_GT(count("SELECT COUNT(*) FROM category WHERE user_id = ''"), 15);
    // Remembered for the last check, where the number of rules has to be back at exactly this
    // value.
    const std::int64_t rules = count("SELECT COUNT(*) FROM keyword_category WHERE user_id = ''");
    EXPECT_GT(rules, 20);
    // The offer stays on the page even when nothing is missing; pressing it then just reports
    // that.
    EXPECT_NE(anna.get("/settings?tab=hauptkategorien").body.find("Vorschlag übernehmen"), std::string::npos);

    anna.post_form("/settings", {{"form_type", "starter_set"}, {"csrf_token", anna.get("/settings").csrf_token()}});
    EXPECT_EQ(anna.get("/settings?tab=hauptkategorien").flashes(),
              std::vector<std::string>{"success: Der Vorschlag war schon vollständig vorhanden; es wurde nichts geändert."});
    // Removes rules but not their category, so the next run has 0 categories and 0 subcategories
    // to add. The expected "1 Regel" rests on the set having exactly one rule for Bargeld; a
    // second one there changes the message.
    backend.database().with_connection([](db::Connection& c) { c.execute("DELETE FROM keyword_category WHERE kategorie = 'Bargeld'"); });
    anna.post_form("/settings", {{"form_type", "starter_set"}, {"csrf_token", anna.get("/settings").csrf_token()}});
    EXPECT_EQ(anna.get("/settings?tab=hauptkategorien").flashes(),
              std::vector<std::string>{"success: Vorschlag übernommen: 0 Kategorien, 0 Unterkategorien und 1 Regel hinzugefügt."});
    // The same number as after the setup: the missing rule came back and none of the others was
    // doubled.
    EXPECT_EQ(count("SELECT COUNT(*) FROM keyword_category WHERE user_id = ''"), rules);
}

// Which tab opens for which request and user. What cannot be shown, an unknown tab or the admin
// tab for an ordinary user, falls back to the rule tab with a normal 200.
TEST_F(SettingsTest, TheOpenTab) {
    WebClient ben = second_user("ben");
    // Here anna.get() is the smart pointer's get, which yields the plain pointer, not a page
    // request. The mapping_id 99 belongs to no rule, and the page must open all the same.
    const std::vector<std::tuple<WebClient*, std::string, std::string>> cases{
        {anna.get(), "/settings", "zuordnungen"},          {anna.get(), "/settings?tab=freigaben", "freigaben"},
        {anna.get(), "/settings?tab=unsinn", "zuordnungen"}, {anna.get(), "/settings?tab=admin", "admin"},
        {&ben, "/settings?tab=admin", "zuordnungen"},      {&ben, "/settings?mapping_id=99", "zuordnungen"},
    };
    for (const auto& [client, path, tab] : cases) {
        const WebAnswer page = client->get(path);
        EXPECT_EQ(page.status, 200);
        EXPECT_NE(page.body.find("data-active-tab=\"" + tab + "\""), std::string::npos) << path;
    }
    // The admin pane is left out of the HTML for ben, not just kept closed.
    EXPECT_EQ(ben.get("/settings").body.find("id=\"pane-admin\""), std::string::npos);
    // A form no one handles is shown as the page.
    EXPECT_EQ(post(*anna, {{"form_type", "unbekannt"}}).status, 200);
}

// Follows the token through saving, keeping, replacing and removing. It may be in config.json, but
// neither in the page nor in the log.
TEST_F(SettingsTest, ThePaperlessTokenNeverLeavesTheServer) {
    // A text long and odd enough that finding it in a page or log cannot be chance.
    const std::string secret = "geheim-0123456789abcdef";
    EXPECT_EQ(submit(*anna,
                     {{"form_type", "paperless"},
                      {"paperless_enabled", "on"},
                      {"paperless_ip", "http://127.0.0.1:8000"},
                      {"paperless_token", secret},
                      {"document_type_id", "4"}},
                     "paperless"),
              std::vector<std::string>{"success: Paperless-Einstellungen wurden gespeichert."});
    // Not const on purpose of the access below: on a mutable object nlohmann's operator[] gives
    // null for a missing key, so the comparison fails cleanly, while on a const one the key must
    // exist.
    json stored = config();
    // Compares the whole object, so an extra key fails too. The tick box becomes a boolean, while
    // the document type stays the string "4". The extra parentheses keep the commas of the braces
    // from splitting the macro's arguments.
    EXPECT_EQ(stored["PAPERLESS"], (json{{"enabled", true}, {"ip", "http://127.0.0.1:8000"}, {"document_type_id", "4"}, {"token", secret}}));
    EXPECT_TRUE(stored.contains("SECRET_KEY"));  // keys the form does not own stay

    const std::string page = anna->get("/settings?tab=paperless").body;
    EXPECT_EQ(page.find(secret), std::string::npos);
    // The page tells that a token is set and offers to remove it, without giving its value.
    EXPECT_NE(page.find("gesetzt"), std::string::npos);
    EXPECT_NE(page.find("id=\"paperless-token-remove\""), std::string::npos);

    // An empty field keeps the token, a new one replaces it, the tick box removes it.
    submit(*anna, {{"form_type", "paperless"}, {"paperless_ip", "http://10.0.0.2"}, {"paperless_token", ""}}, "paperless");
    EXPECT_EQ(config()["PAPERLESS"]["token"], secret);
    // The tick box was not sent this time, and that means off; unlike the empty token field it
    // does not keep the old value.
    EXPECT_EQ(config()["PAPERLESS"]["enabled"], false);
    submit(*anna, {{"form_type", "paperless"}, {"paperless_token", "neu"}}, "paperless");
    EXPECT_EQ(config()["PAPERLESS"]["token"], "neu");
    submit(*anna, {{"form_type", "paperless"}, {"paperless_token_remove", "on"}}, "paperless");
    // The key itself is gone, not just emptied, and with it the box for removing it disappears
    // from the page.
    EXPECT_FALSE(config()["PAPERLESS"].contains("token"));
    EXPECT_EQ(anna->get("/settings?tab=paperless").body.find("id=\"paperless-token-remove\""), std::string::npos);

    // Neither the log nor the page ever saw it.
    const std::string log = util::read_file(backend->data_dir() / "logs" / "orvanta.log");
    // Read at the end, so the log covers all the saves above. The next line shows that these saves
    // are logged at all; an empty log would pass this one for nothing.
    EXPECT_EQ(log.find(secret), std::string::npos);
    EXPECT_NE(log.find("Settings-Änderung: form_type=paperless"), std::string::npos);
}

// Both forms replace what was stored before. What is not sent is therefore off, not unchanged.
TEST_F(SettingsTest, InvestmentPairsAndImportRules) {
    // Pairs are stored as ASCII-only JSON; a pair without bar is a whole category.
    submit(*anna, {{"form_type", "investitionen"}, {"inv_pair", " Sparen | Kapitalanlage "}, {"inv_pair", "Altersvorsorge"}, {"inv_pair", "| ohne"}, {"inv_pair", ""}},
           "investitionen");
    // Of the four values two remain. " Sparen | Kapitalanlage " is split at the bar and trimmed on
    // both sides, "Altersvorsorge" gets an empty second part, and "| ohne" and "" fall away
    // because they have no main category.
    EXPECT_EQ(rows("SELECT setting_value FROM app_settings WHERE setting_key = 'investment_filters'").at(0)[0].as_text(),
              R"([{"kategorie": "Sparen", "kategorie2": "Kapitalanlage"}, {"kategorie": "Altersvorsorge", "kategorie2": ""}])");
    submit(*anna, {{"form_type", "investitionen"}, {"inv_pair", "Börse|ETF"}}, "investitionen");
    EXPECT_EQ(rows("SELECT setting_value FROM app_settings WHERE setting_key = 'investment_filters'").at(0)[0].as_text(),
              R"([{"kategorie": "B\u00f6rse", "kategorie2": "ETF"}])");
    // The way back: the escaped ö is decoded again for the page, and the stored pair is ticked.
    EXPECT_NE(anna->get("/settings?tab=investitionen").body.find("value=\"Börse|ETF\" id=\"inv-0\" checked"), std::string::npos);
    // Nothing ticked stores an empty list, and the page then ticks nothing.
    EXPECT_EQ(submit(*anna, {{"form_type", "investitionen"}}, "investitionen"),
              std::vector<std::string>{"success: Investitions-Kategorien wurden gespeichert."});
    // The row stays with an empty list rather than being deleted, so "nothing chosen" remains a
    // stored choice.
    EXPECT_EQ(rows("SELECT setting_value FROM app_settings WHERE setting_key = 'investment_filters'").at(0)[0].as_text(), "[]");
    const std::string page = anna->get("/settings?tab=investitionen").body;
    // The search for "checked" is limited to this fieldset, since other forms on the page may have
    // ticked boxes. If the id is not found, substr throws, so a missing list cannot pass as an
    // unticked one.
    const auto start = page.find("id=\"investment-choices\"");
    EXPECT_EQ(page.substr(start, page.find("</fieldset>", start) - start).find("checked"), std::string::npos);

    // Import rules: the whole record is replaced by the four tick boxes.
    submit(*anna, {{"form_type", "import_rules"}, {"skip_tr_trades", "on"}}, "import");
    // The boxes that were not sent are written as false instead of being left out, so the record
    // has its full set of keys after any save.
    EXPECT_EQ(config()["IMPORT"], (json{{"skip_umbuchungen", false},
                                        {"skip_tr_trades", true},
                                        {"skip_tr_transfers", false},
                                        {"skip_errors_silently", false},
                                        {"apply_rules", false}}));
    EXPECT_TRUE(config().contains("SECRET_KEY"));
}

// The steps depend on their order: anna starts as the only administrator, makes ben one, gives up
// her own right, and from then on ben has to send the admin forms.
TEST_F(SettingsTest, SharingAndAdministration) {
    WebClient ben = second_user("ben");
    EXPECT_EQ(submit(*anna, {{"form_type", "share_add"}, {"grantee_id", "anna"}}, "freigaben"),
              std::vector<std::string>{"error: Bitte einen anderen Benutzer auswählen."});
    submit(*anna, {{"form_type", "share_add"}, {"grantee_id", "ben"}, {"can_write", "on"}}, "freigaben");
    submit(*anna, {{"form_type", "share_add"}, {"grantee_id", "ben"}}, "freigaben");
    // The second post changed the existing grant from write to read; it did not add another for
    // the same pair. The id lookup below counts on there being a single row.
    EXPECT_EQ(count("SELECT COUNT(*) FROM data_shares WHERE owner_id = 'anna' AND grantee_id = 'ben' AND can_write = 0"), 1);
    const std::string received = ben.get("/settings?tab=freigaben").body;
    const auto list = received.find("id=\"shares-received\"");
    // Searched from the start of the received list on. If that list is missing, the position is
    // npos and the search finds nothing, so the check fails as it should.
    EXPECT_NE(received.find("<span class=\"me-auto\">anna</span><span class=\"badge text-bg-secondary\">Nur lesen</span>", list), std::string::npos);
    // Ben cannot withdraw anna's grant; anna can.
    const std::string share = std::to_string(count("SELECT id FROM data_shares"));
    // ben gets the success message although nothing was deleted. Only the count after it tells
    // that anna's grant is untouched.
    EXPECT_EQ(submit(ben, {{"form_type", "share_delete"}, {"share_id", share}}, "freigaben"), std::vector<std::string>{"success: Freigabe entfernt."});
    EXPECT_EQ(count("SELECT COUNT(*) FROM data_shares"), 1);
    submit(*anna, {{"form_type", "share_delete"}, {"share_id", share}}, "freigaben");
    EXPECT_EQ(count("SELECT COUNT(*) FROM data_shares"), 0);

    // Reference-data mode: an invented value is "shared"; per_user seeds every user once.
    sql("INSERT INTO category (name, icon, user_id) VALUES ('Wohnen', '🏠', '')");
    // One shared row in each of the three tables, so the copies per user can be counted exactly.
    sql("INSERT INTO subcategory (kategorie, name, user_id) VALUES ('Wohnen', 'Miete', '')");
    sql("INSERT INTO keyword_category (schluesselwort, kategorie, user_id) VALUES ('miete', 'Wohnen', '')");
    EXPECT_EQ(submit(*anna, {{"form_type", "admin_ref_mode"}, {"reference_data_mode", "chaos"}}, "admin"),
              std::vector<std::string>{"success: Referenzdaten-Modus auf „shared“ gesetzt."});
    // Set twice to show that the seeding is not repeated.
    for (int i = 0; i < 2; ++i) submit(*anna, {{"form_type", "admin_ref_mode"}, {"reference_data_mode", "per_user"}}, "admin");
    for (const char* table : {"category", "subcategory", "keyword_category"}) {
        // One copy each for anna and ben makes 2; seeding a second time would make 4.
        EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + table + " WHERE user_id IN ('anna', 'ben')"), 2) << table;
    }
    EXPECT_EQ(rows("SELECT icon FROM category WHERE user_id = 'ben'").at(0)[0].as_text(), "🏠");

    // User flags: only the two flags; the last administrator keeps theirs.
    submit(*anna, {{"form_type", "admin_user_flag"}, {"user_id", "ben"}, {"flag", "password_hash"}, {"value", "1"}}, "admin");
    EXPECT_FALSE(rows("SELECT password_hash FROM users WHERE id = 'ben'").at(0)[0].as_text().empty());
    // anna is the only administrator at this point, so taking her right would leave no one to
    // manage the installation.
    EXPECT_EQ(submit(*anna, {{"form_type", "admin_user_flag"}, {"user_id", "anna"}, {"flag", "is_admin"}, {"value", "0"}}, "admin"),
              std::vector<std::string>{"error: Benutzer konnte nicht aktualisiert werden: Der letzte Administrator kann seine Adminrechte nicht verlieren."});
    EXPECT_EQ(count("SELECT is_admin FROM users WHERE id = 'anna'"), 1);
    // With ben as a second administrator the same post for anna goes through.
    submit(*anna, {{"form_type", "admin_user_flag"}, {"user_id", "ben"}, {"flag", "is_admin"}, {"value", "1"}}, "admin");
    EXPECT_EQ(submit(*anna, {{"form_type", "admin_user_flag"}, {"user_id", "anna"}, {"flag", "is_admin"}, {"value", "0"}}, "admin"),
              std::vector<std::string>{"success: Benutzer aktualisiert."});
    EXPECT_EQ(count("SELECT is_admin FROM users WHERE id = 'anna'"), 0);
    // anna can no longer send this form. ben turns off only his sharing and stays an
    // administrator.
    submit(ben, {{"form_type", "admin_user_flag"}, {"user_id", "ben"}, {"flag", "sharing_enabled"}, {"value", "0"}}, "admin");
    EXPECT_EQ(count("SELECT sharing_enabled FROM users WHERE id = 'ben'"), 0);

    // Claiming data without owner.
    sql("INSERT INTO buchungen (datum, beschreibung, soll, haben, user_id) VALUES ('2026-01-02', 'alt', 1, 0, NULL)");
    // NULL means without owner, which is not the same as '', the owner of the shared reference
    // data.
    sql("INSERT INTO konten (name, user_id) VALUES ('Altkonto', NULL)");
    EXPECT_EQ(submit(ben, {{"form_type", "admin_claim"}}, "admin"),
              std::vector<std::string>{"success: Bestehende (nicht zugeordnete) Daten wurden dir zugeordnet."});
    // One booking and one account, both now with ben because he sent the form; he had none of
    // either before.
    EXPECT_EQ(count("SELECT COUNT(*) FROM buchungen WHERE user_id = 'ben'") + count("SELECT COUNT(*) FROM konten WHERE user_id = 'ben'"), 2);
}

}  // namespace
}  // namespace zentavo::test
