// The booking grid's JSON API over real HTTP: the list with its filters, single-field and whole
// edits, bulk actions, and the guards every change passes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "db/db.h"
#include "support/backend_test.h"

namespace zentavo::test {
namespace {

using nlohmann::json;

// Each test runs against a fresh setup of four bookings, three owned by anna and one by ben, and
// talks to the server over HTTP as the logged-in anna. Reads go through ids(), changes through
// call(), and booking() looks at the stored row directly, so a test can compare what the API
// answers with what was really written. Within a test the requests build on each other: later
// cases expect the state left by earlier ones.
class ApiTest : public BackendTest {
protected:
    // CSRF token taken from the dashboard page during setup; call() sends it with every change.
    std::string token;

    void SetUp() override {
        BackendTest::SetUp();
        // A fatal assertion in the base class only leaves the base SetUp, so without this check
        // the code below would go on with a client that may not be ready.
        if (HasFatalFailure()) return;
        token = anna->get("/dashboard").csrf_token();
        // The ids are fixed because the tests name them. Nulls are mixed with zeros on purpose of
        // the checks: haben is null in booking 1 and geschaeftlich in booking 3. Anna's amounts
        // add up to 3000 - 12.5 - 80 = 2907.5, the sum the paging test relies on.
        sql("INSERT INTO buchungen (id, datum, art, beschreibung, soll, haben, kategorie, kategorie2, konto, gegen_iban, geschaeftlich, kommentar, user_id) VALUES "
            "(1, '2026-03-05', 'Lastschrift', 'Wochenmarkt', 12.5, NULL, 'Essen', NULL, 'Giro', NULL, 0, NULL, 'anna'),"
            "(2, '2026-03-05', 'Gutschrift', 'Gehalt März', 0, 3000, 'Einnahmen', 'Lohn', 'Giro', 'DE02', 1, 'Bonus', 'anna'),"
            "(3, '2025-12-24', 'Karte', 'Geschenke', 80, 0, 'Freizeit', NULL, 'Karte', NULL, NULL, NULL, 'anna'),"
            "(4, '2026-03-01', 'Karte', 'Bens Kino', 9, 0, 'Freizeit', NULL, 'Karte', NULL, 0, NULL, 'ben')");
    }

    // Reads past the API and without an owner filter, so ben's booking 4 can be checked as well.
    // The id has to exist, because the fetched row is unwrapped straight away.
    db::Row booking(std::int64_t id) {
        return backend->database().with_connection([&](db::Connection& c) { return c.execute("SELECT * FROM buchungen WHERE id = %s", {id}).fetchone().value(); });
    }
    // Returns the ids in the order the server sent them, so comparing the result checks sorting as
    // well as filtering. The query includes its leading question mark. The status check is an
    // EXPECT because gtest's ASSERT macros need a function that returns void.
    std::vector<std::int64_t> ids(const std::string& query) {
        const WebAnswer answer = anna->get("/api/buchungen" + query);
        EXPECT_EQ(answer.status, 200) << answer.body;
        std::vector<std::int64_t> found;
        for (const json& row : json::parse(answer.body)) found.push_back(row["id"].get<std::int64_t>());
        return found;
    }
    // Sends the body as JSON text but labels it text/plain, so the tests that expect 200 also
    // require the server to parse it without an application/json header.
    WebAnswer call(const std::string& method, const std::string& path, const json& body) {
        return anna->send(method, path, body.dump(), "text/plain", {{"X-CSRF-Token", token}});
    }
};

TEST_F(ApiTest, ListFiltersAndShapesBookings) {
    EXPECT_EQ(ids(""), (std::vector<std::int64_t>{2, 1, 3}));  // newest first, same day by descending id
    // Some rows are less obvious than they look. geschaeftlich=0 does not narrow the list: booking
    // 2, stored as 1, is still expected. The text filters match parts of a value and ignore case,
    // so de02 finds the IBAN DE02 and bon finds Bonus. Excluding Freizeit leaves bookings 1 and 2,
    // and the minimum of 20 then drops the 12.50.
    const std::vector<std::pair<std::string, std::vector<std::int64_t>>> cases{
        {"?year=2025", {3}},
        {"?year=2026&month=3&konto=Giro", {2, 1}},
        {"?geschaeftlich=1", {2}},
        {"?geschaeftlich=0", {2, 1, 3}},
        {"?q=m%25rkt", {1}},  // % inside the search text is a wildcard
        {"?q=de02", {2}},
        {"?kommentar=bon", {2}},
        {"?exclude_kat=Freizeit&betrag_min=20", {2}},
        {"?datum=2025-12-24", {3}},
        {"?kategorie2=oh", {2}},
        {"?year=&month=", {2, 1, 3}},
    };
    for (const auto& [query, expected] : cases) EXPECT_EQ(ids(query), expected) << query;

    const std::string text = anna->get("/api/buchungen?year=2026").body;
    // Equality holds only if the server sends compact text with the keys in alphabetical order,
    // since json keeps object keys sorted and dump() adds no spaces.
    EXPECT_EQ(json::parse(text).dump(), text);  // the JSON library's own text of the values
    const json rows = json::parse(text);
    const json& gehalt = rows[0];
    EXPECT_EQ(gehalt["datum"], "2026-03-05");
    EXPECT_EQ(gehalt["betrag"], 3000.0);
    EXPECT_EQ(gehalt["geschaeftlich"], true);
    EXPECT_EQ(gehalt["kommentar"], "Bonus");
    // The setup does not set this column.
    EXPECT_EQ(gehalt["beleg_pfad"], "");
    EXPECT_EQ(rows[1]["haben"], 0.0);  // stored null reads 0
    // betrag is haben minus soll, here 0 - 12.5.
    EXPECT_EQ(rows[1]["betrag"], -12.5);
    // Null is not treated alike in all columns: kategorie2 stays null, while a null kommentar
    // becomes text.
    EXPECT_EQ(rows[1]["kategorie2"], nullptr);
    EXPECT_EQ(rows[1]["kommentar"], "");

    // Without login: JSON 401, no redirect.
    WebClient stranger(backend->port());
    const WebAnswer refused = stranger.get("/api/buchungen");
    EXPECT_TRUE(refused_with_error(refused, 401, "login_required"));
}

// All cases edit booking 1 one after the other, so a refused case expects the value stored by the
// last accepted one. The date 01.04.2026, for example, is refused and leaves the 2026-04-01 of the
// case before. Reordering the table changes the expected values.
TEST_F(ApiTest, SingleFieldEditsConvertCheckAndMark) {
    struct Case {
        json body;
        int status;
        std::string column;
        std::string stored;  // as text; "null" for null
    };
    // Amounts accept a decimal comma, but this field refuses a minus sign and a thousands point.
    // geschaeftlich goes by whether there is a value, not by its meaning, so the text "nein" is
    // stored as 1 and null as 0. Comments keep their outer spaces. konto cannot be edited here.
    const std::vector<Case> cases{
        {{{"field", "soll"}, {"value", "12,5"}}, 200, "soll", "12.5"},
        {{{"field", "haben"}, {"value", 7}}, 200, "haben", "7"},
        {{{"field", "soll"}, {"value", "abc"}}, 400, "soll", "12.5"},
        {{{"field", "soll"}, {"value", "-3"}}, 400, "soll", "12.5"},
        {{{"field", "soll"}, {"value", "1.234,5"}}, 400, "soll", "12.5"},
        {{{"field", "geschaeftlich"}, {"value", "nein"}}, 200, "geschaeftlich", "1"},
        {{{"field", "geschaeftlich"}, {"value", ""}}, 200, "geschaeftlich", "0"},
        {{{"field", "geschaeftlich"}, {"value", true}}, 200, "geschaeftlich", "1"},
        {{{"field", "geschaeftlich"}, {"value", nullptr}}, 200, "geschaeftlich", "0"},
        {{{"field", "datum"}, {"value", "2026-04-01"}}, 200, "datum", "2026-04-01"},
        {{{"field", "datum"}, {"value", "01.04.2026"}}, 400, "datum", "2026-04-01"},
        {{{"field", "kommentar"}, {"value", " mit Rand "}}, 200, "kommentar", " mit Rand "},
        {{{"field", "kategorie2"}, {"value", nullptr}}, 200, "kategorie2", "null"},
        {{{"field", "konto"}, {"value", "Bar"}}, 400, "konto", "Giro"},
    };
    for (const Case& c : cases) {
        const WebAnswer answer = call("PATCH", "/api/buchungen/1", c.body);
        EXPECT_EQ(answer.status, c.status) << c.body.dump() << " " << answer.body;
        // Held by value, because the row returned by booking() is gone at the end of this
        // statement.
        const db::Value value = booking(1)[c.column];
        EXPECT_EQ(value.is_null() ? "null" : value.as_text(), c.stored) << c.body.dump();
    }
    // These two compare the whole body, so the message and the escaping of the quotes must match
    // exactly.
    EXPECT_EQ(call("PATCH", "/api/buchungen/1", {{"field", "konto"}, {"value", "Bar"}}).body, R"({"error":"Feld \"konto\" nicht erlaubt"})");
    EXPECT_EQ(call("PATCH", "/api/buchungen/1", {{"field", "soll"}, {"value", "x"}}).body, R"({"error":"Ungültiger Betrag"})");
    EXPECT_EQ(booking(1)["manually_edit"].as_int(), 1);

    // Another owner's booking: not found, unchanged.
    const WebAnswer foreign = call("PATCH", "/api/buchungen/4", {{"field", "kategorie"}, {"value", "X"}});
    EXPECT_TRUE(refused_with_error(foreign, 404, "Buchung nicht gefunden"));
    EXPECT_EQ(booking(4)["kategorie"].as_text(), "Freizeit");
}

// With seite or pro_seite in the query the answer is an object instead of a bare array: the rows
// in zeilen plus the totals. gesamt and summe cover everything the filter matches, not just the
// page shown, which is why 2907.5 stays the same on every page of the unfiltered list.
TEST_F(ApiTest, PagesAreOrderedSearchedAndSummedOnTheServer) {
    struct Case {
        std::string query;
        std::vector<std::int64_t> ids;
        // Matching bookings, page delivered and number of pages. Three bookings at two per page
        // give 2 pages; no match still gives page 1 of 1.
        std::int64_t gesamt, seite, seiten;
        double summe;
    };
    // Sorting by betrag uses the signed amount: -80, -12.5, 3000 gives 3, 1, 2. zeige picks the
    // page after sorting, so with two per page booking 2 is on page 2. In the searches %2B is a
    // plus, %E2%82%AC the euro sign and %E2%88%92 the typographic minus. An amount without a sign
    // matches either side, while +12,50 finds nothing because booking 1 is a debit.
    const std::vector<Case> cases{
        {"?pro_seite=2", {2, 1}, 3, 1, 2, 2907.5},
        {"?seite=2&pro_seite=2", {3}, 3, 2, 2, 2907.5},
        {"?seite=9&pro_seite=2", {3}, 3, 2, 2, 2907.5},  // past the end: the last page
        {"?seite=1", {2, 1, 3}, 3, 1, 1, 2907.5},
        {"?pro_seite=2&sort=betrag&richtung=asc", {3, 1}, 3, 1, 2, 2907.5},
        {"?pro_seite=5&sort=beschreibung&richtung=asc", {2, 3, 1}, 3, 1, 1, 2907.5},
        {"?pro_seite=5&sort=kategorie&richtung=desc", {3, 1, 2}, 3, 1, 1, 2907.5},
        {"?pro_seite=1&zeige=3", {3}, 3, 3, 3, 2907.5},  // the page that holds booking 3
        {"?pro_seite=1&zeige=4", {2}, 3, 1, 3, 2907.5},  // another owner's booking is not looked for
        {"?pro_seite=2&sort=betrag&richtung=asc&zeige=2", {2}, 3, 2, 2, 2907.5},
        {"?pro_seite=5&year=2026", {2, 1}, 2, 1, 1, 2987.5},
        {"?pro_seite=5&q=12,50", {1}, 1, 1, 1, -12.5},  // amounts in German and English form, with or without sign
        {"?pro_seite=5&q=12.5", {1}, 1, 1, 1, -12.5},
        {"?pro_seite=5&q=-12,50", {1}, 1, 1, 1, -12.5},
        {"?pro_seite=5&q=%2B12,50", {}, 0, 1, 1, 0.0},
        {"?pro_seite=5&q=3.000,00", {2}, 1, 1, 1, 3000.0},
        {"?pro_seite=5&q=80%20%E2%82%AC", {3}, 1, 1, 1, -80.0},
        {"?pro_seite=5&q=%E2%88%9280", {3}, 1, 1, 1, -80.0},
    };
    for (const Case& c : cases) {
        const WebAnswer answer = anna->get("/api/buchungen" + c.query);
        // Fatal, since the lines below read fields that an error answer does not have.
        ASSERT_EQ(answer.status, 200) << c.query << " " << answer.body;
        const json page = json::parse(answer.body);
        std::vector<std::int64_t> found;
        for (const json& row : page["zeilen"]) found.push_back(row["id"].get<std::int64_t>());
        EXPECT_EQ(found, c.ids) << c.query;
        EXPECT_EQ(page["gesamt"], c.gesamt) << c.query;
        EXPECT_EQ(page["seite"], c.seite) << c.query;
        EXPECT_EQ(page["seiten"], c.seiten) << c.query;
        EXPECT_DOUBLE_EQ(page["summe"].get<double>(), c.summe) << c.query;
    }
    // The whole list finds amounts too.
    EXPECT_EQ(ids("?q=12,50"), std::vector<std::int64_t>{1});
    EXPECT_EQ(ids("?q=80"), std::vector<std::int64_t>{3});

    // Page 0 is an error, unlike a page past the end, which falls back to the last one. The last
    // two queries carry seite=1 so that they ask for the paged form.
    for (const auto& [query, message] : std::vector<std::pair<std::string, std::string>>{
             {"?seite=0", "Ungültige Seite: '0'"},
             {"?pro_seite=viele", "Ungültige Seitengröße: 'viele'"},
             {"?seite=1&sort=passwort", "Unbekannte Sortierung: 'passwort'"},
             {"?seite=1&richtung=quer", "Ungültige Richtung (asc oder desc)"}}) {
        EXPECT_TRUE(refused_with_error(anna->get("/api/buchungen" + query), 400, message)) << query;
    }
}

TEST_F(ApiTest, TheSignedAmountIsEditedAsTyped) {
    struct Case {
        json value;
        int status;
        double soll, haben;
    };
    // Booking 1 is a debit of 12.50.
    const std::vector<Case> cases{
        {"15", 200, 15, 0},           // without sign: the side stays
        {"\u221220,00", 200, 20, 0},  // the minus sign
        {"+1.234,56", 200, 0, 1234.56},
        {"7,5", 200, 0, 7.5},         // now a credit, and stays one
        {-7.25, 200, 7.25, 0},
        {"abc", 400, 7.25, 0},
        {"12,", 400, 7.25, 0},
        {nullptr, 400, 7.25, 0},
    };
    for (const Case& c : cases) {
        const WebAnswer answer = call("PATCH", "/api/buchungen/1", {{"field", "betrag"}, {"value", c.value}});
        EXPECT_EQ(answer.status, c.status) << c.value.dump() << " " << answer.body;
        EXPECT_DOUBLE_EQ(booking(1)["soll"].as_double(0), c.soll) << c.value.dump();
        EXPECT_DOUBLE_EQ(booking(1)["haben"].as_double(0), c.haben) << c.value.dump();
        if (c.status == 200) {
            // The answer must carry the new signed amount, for example 0 - 15 = -15 after the
            // first case.
            EXPECT_DOUBLE_EQ(json::parse(answer.body)["betrag"].get<double>(), c.haben - c.soll);
        }
    }
    EXPECT_TRUE(refused_with_error(call("PATCH", "/api/buchungen/1", {{"field", "betrag"}, {"value", "x"}}), 400,
                                   "Ungültiger Betrag: bitte eine Zahl wie -54,37 eingeben"));
    // The value itself is valid, so the refusal is down to the owner alone.
    EXPECT_TRUE(refused_with_error(call("PATCH", "/api/buchungen/4", {{"field", "betrag"}, {"value", "1"}}), 404, "Buchung nicht gefunden"));
    EXPECT_DOUBLE_EQ(booking(4)["soll"].as_double(), 9);
}

// In a whole edit typ decides the side and the sign of betrag is dropped: -19,999 with Einnahmen
// is rounded to cents and becomes haben 20.00. The category is trimmed, unlike a comment in a
// single-field edit.
TEST_F(ApiTest, WholeEditsAndBulkActions) {
    WebAnswer answer = call("PUT", "/api/buchungen/1",
                            {{"datum", "2026-03-06"}, {"betrag", "-19,999"}, {"typ", "Einnahmen"}, {"kategorie", " Essen "}, {"kategorie2", ""}, {"geschaeftlich", 1}});
    ASSERT_EQ(answer.status, 200) << answer.body;
    const json row = json::parse(answer.body)["row"];
    EXPECT_EQ(row["haben"], 20.0);
    EXPECT_EQ(row["soll"], 0.0);
    EXPECT_EQ(row["kategorie"], "Essen");
    EXPECT_EQ(row["kategorie2"], nullptr);
    EXPECT_EQ(row["geschaeftlich"], true);
    // The list has this key, the answer to a whole edit does not.
    EXPECT_FALSE(row.contains("beleg_pfad"));
    // With typ Umbuchung the amount of 5 comes back as betrag 0.
    EXPECT_EQ(json::parse(call("PUT", "/api/buchungen/1", {{"datum", "2026-03-06"}, {"betrag", 5}, {"typ", "Umbuchung"}}).body)["row"]["betrag"], 0.0);

    const std::vector<std::tuple<json, int, std::string>> refusals{
        {{{"betrag", 1}}, 400, R"({"error":"Datum fehlt"})"},
        {{{"datum", "06.03.2026"}, {"betrag", 1}}, 400, ""},
        {{{"datum", "2026-03-06"}, {"betrag", "viel"}}, 400, R"({"error":"Ungültiger Betrag"})"},
    };
    for (const auto& [body, status, text] : refusals) {
        const WebAnswer refused = call("PUT", "/api/buchungen/1", body);
        EXPECT_EQ(refused.status, status) << body.dump();
        // A case without an expected text checks the status only.
        if (!text.empty()) {
            EXPECT_EQ(refused.body, text);
        }
    }
    EXPECT_EQ(call("PUT", "/api/buchungen/4", {{"datum", "2026-03-06"}, {"betrag", 1}}).status, 404);

    // Ids may be numbers or numeric text, so 3 and "2" are changed. "x1" and -5 are skipped
    // without failing the request, which leaves an affected count of 2.
    answer = call("POST", "/api/buchungen/bulk", {{"ids", {3, "2", "x1", -5, 4}}, {"action", "set_field"}, {"field", "kommentar"}, {"value", "geprüft"}});
    EXPECT_EQ(answer.body, R"({"affected":2,"ok":true})");  // ben's booking 4 is not counted
    EXPECT_EQ(booking(3)["kommentar"].as_text(), "geprüft");
    EXPECT_TRUE(booking(4)["kommentar"].is_null());
    // If no usable id is left, the request is refused. soll may be changed by a single-field edit
    // but not in bulk.
    const std::vector<std::pair<json, std::string>> bulk_refusals{
        {{{"ids", {"x"}}, {"action", "delete"}}, "Keine IDs"},
        {{{"ids", {1}}, {"action", "set_field"}, {"field", "soll"}}, "Feld nicht erlaubt"},
        {{{"ids", {1}}, {"action", "umbenennen"}}, "Unbekannte Aktion"},
    };
    for (const auto& [body, message] : bulk_refusals) EXPECT_TRUE(refused_with_error(call("POST", "/api/buchungen/bulk", body), 400, message));
    EXPECT_EQ(call("POST", "/api/buchungen/bulk", {{"ids", {1, 2}}, {"action", "delete"}}).body, R"({"affected":2,"ok":true})");
    EXPECT_EQ(ids(""), (std::vector<std::int64_t>{3}));
}

// Two guards are tested apart: anna may write but sends no token, then ben sends a valid token but
// has only a read share.
TEST_F(ApiTest, ChangesNeedTheTokenAndTheWriteRight) {
    // Sent without call(), which would add the token header.
    const WebAnswer no_token = anna->send("PATCH", "/api/buchungen/1", R"({"field":"kategorie","value":"X"})", "application/json");
    EXPECT_TRUE(refused_with_error(no_token, 403, "CSRF-Token ungültig"));

    create_user(*anna, "ben", "pw-ben");
    // The share has to be in place before ben switches to anna's data below; can_write 0 makes it
    // read-only.
    sql("INSERT INTO data_shares (owner_id, grantee_id, can_write) VALUES ('anna', 'ben', 0)");
    WebClient ben(backend->port());
    ASSERT_TRUE(ben.login("ben", "pw-ben"));
    ben.post_form("/context/switch", {{"owner_id", "anna"}, {"csrf_token", ben.get("/dashboard").csrf_token()}});
    // Read again after the switch, and sent below so that the token check is not what refuses the
    // changes.
    const std::string ben_token = ben.get("/buchungen").csrf_token();
    // Three is the number of anna's bookings; ben's own area holds one, so this also shows that
    // the switch took effect.
    EXPECT_EQ(json::parse(ben.get("/api/buchungen").body).size(), 3u);  // reading anna's bookings is allowed
    for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
             {"PATCH", "/api/buchungen/1"}, {"PUT", "/api/buchungen/1"}, {"POST", "/api/buchungen/bulk"}}) {
        // One body carries fields for all three routes: field and value for PATCH, datum for PUT,
        // ids and action for the bulk call.
        const WebAnswer refused = ben.send(method, path, R"({"field":"kategorie","value":"X","ids":[1],"action":"delete","datum":"2026-01-01"})",
                                           "application/json", {{"X-CSRF-Token", ben_token}});
        EXPECT_TRUE(refused_with_error(refused, 403, "Kein Schreibrecht im aktuellen Datenbereich")) << method;
    }
    // Covers both halves of the test: neither the edits nor the bulk delete may have touched the
    // booking.
    EXPECT_EQ(booking(1)["kategorie"].as_text(), "Essen");
}

}  // namespace
}  // namespace zentavo::test
