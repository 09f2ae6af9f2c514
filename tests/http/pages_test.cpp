// The ledger's pages over real HTTP: manual entry with receipts, the edit form, deletion, bulk
// actions, the receipt download, the CSV export and a page smoke test.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <regex>
#include <set>

#include "db/db.h"
#include "routes/routes.h"
#include "support/backend_test.h"
#include "support/temp_dir.h"
#include "support/web_client.h"
#include "web/http.h"

namespace zentavo::test {
namespace {

namespace fs = std::filesystem;
using Fields = std::vector<std::pair<std::string, std::string>>;

// Drives the site as the logged-in client anna and checks both ends of each step: the HTTP answer
// with its redirect and flash messages, and what landed in the buchungen table and the receipt
// folder. Bookings come in through the entry form with enter() or straight through SQL, and
// booking() and count() read the result back past the web layer. Flash messages are shown once, so
// a test has to read them before the next page load, and token() is itself such a load because it
// fetches the dashboard.
class PagesTest : public BackendTest {
protected:
    // The values in beleg_pfad are relative to this folder, so a test joins the two to reach the
    // stored file.
    fs::path receipts() const { return dir / "data" / "belege"; }

    // Looks the row up by id alone, without an owner condition, so it sees ben's bookings as well
    // as anna's. The id has to exist, since the row is unwrapped without looking for an empty
    // result.
    db::Row booking(std::int64_t id) {
        return backend->database().with_connection([&](db::Connection& c) {
            return c.execute("SELECT * FROM buchungen WHERE id = %s", {id}).fetchone().value();
        });
    }
    // The condition is pasted into the SQL as it stands, so pass fixed text; "1 = 1" counts the
    // whole table across owners.
    std::int64_t count(const std::string& where) {
        return backend->database().with_connection(
            [&](db::Connection& c) { return c.execute("SELECT COUNT(*) FROM buchungen WHERE " + where).fetchone().value()[0].as_int(); });
    }
    // Costs a dashboard request, and that request uses up pending flash messages.
    std::string token() { return anna->get("/dashboard").csrf_token(); }

    // A booking of anna's through the entry form; returns its id.
    std::int64_t enter(Fields fields, const std::vector<WebClient::FilePart>& files = {}) {
        // The fields came in by value, so adding the token leaves shared sets such as MARKT
        // untouched.
        fields.emplace_back("csrf_token", token());
        const WebAnswer answer = anna->post_multipart("/", fields, files);
        // A failed entry is reported but does not stop the helper, which would then return the id
        // of an older booking.
        EXPECT_EQ(answer.status, 302) << answer.body;
        EXPECT_EQ(answer.header("Location"), "/");
        // The newest booking is taken to be the one with the highest id, which holds as long as
        // nothing else inserts between the post and this query.
        return backend->database().with_connection([](db::Connection& c) { return c.execute("SELECT MAX(id) FROM buchungen").fetchone().value()[0].as_int(); });
    }
};

// Carries neither typ nor art. Without typ the amount is stored as an expense, so "-12,50" ends up
// as 12.5 in soll.
const Fields MARKT{{"datum", "2026-03-05"}, {"betrag", "-12,50"}, {"beschreibung", "Wochenmarkt"}, {"kategorie", "Lebensmittel"}, {"konto", "Bar"}};

TEST_F(PagesTest, EveryPageWithoutArgumentsAnswers) {
    // Pages that lead elsewhere on purpose once someone is logged in.
    const std::set<std::string> redirects{"/setup", "/logout"};
    // The pages come from the application's own route table, so a new page without arguments is
    // covered as soon as it is registered there.
    for (web::RouteGroup& group : routes::route_groups(false)) {
        for (const web::Route& route : group.routes()) {
            // A parenthesis in the pattern means a part of the path is captured, so the pattern
            // cannot be requested literally.
            if (route.method != "GET" || route.pattern.find('(') != std::string::npos || redirects.count(route.pattern)) continue;
            const WebAnswer answer = anna->get(route.pattern);
            // The client does not follow redirects, so a page that starts to redirect fails here
            // until it is added to the set above. The body is cut to 400 characters to keep the
            // failure readable.
            EXPECT_EQ(answer.status, 200) << route.pattern << "\n" << answer.body.substr(0, 400);
        }
    }
    // Arguments that are no numbers or out of range never fail a page.
    for (const char* path : {"/dashboard?page=zwei&year=abc&month=13", "/business?page=-3", "/analysis?compare_year=&year=2026", "/budget?month=13",
                             "/kalender?month=13&year=x", "/dashboard?year=alle", "/analysis?year=alle&compare_year=2025", "/business?year=alle",
                             "/budget?year=2026&month=0", "/charts?year=2026&year=x"}) {
        EXPECT_EQ(anna->get(path).status, 200) << path;
    }
}

TEST_F(PagesTest, ManualEntryStoresTheBookingAndItsReceipt) {
    // The file name brings umlauts, spaces and an upper-case extension, to show how each of them
    // is carried into the stored name.
    const std::int64_t id = enter(MARKT, {{"beleg_file", "Quittung März ü.PDF", std::string(1000, 'p')}});
    EXPECT_EQ(anna->get("/").flashes(), std::vector<std::string>{"success: Buchung mit Beleg gespeichert."});
    const db::Row row = booking(id);
    // The sign is gone: amounts are kept as positive numbers, and the column, soll or haben, tells
    // the direction.
    EXPECT_DOUBLE_EQ(row["soll"].as_double(), 12.5);
    EXPECT_DOUBLE_EQ(row["haben"].as_double(), 0);
    // The form sent no art and no manually_edit; the entry itself fills in both.
    EXPECT_EQ(row["art"].as_text(), "Manuell");
    EXPECT_EQ(row["kategorie2"].as_text(), "");  // empty text, not null
    EXPECT_EQ(row["manually_edit"].as_int(), 1);
    EXPECT_EQ(row["user_id"].as_text(), "anna");
    const std::string reference = row["beleg_pfad"].as_text();
    // The folder follows the booking date, so 2026-03-05 gives 2026/03. The name joins a random
    // version 4 UUID, the booking id and the cleaned file name: spaces become underscores, and an
    // umlaut may lose its dots or vanish, so both "Marz" and "Mrz" pass.
    EXPECT_TRUE(std::regex_match(reference, std::regex("2026/03/[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}_" +
                                                       std::to_string(id) + "_Quittung_Ma?rz_u?\\.PDF")))
        << reference;
    EXPECT_EQ(read_text(receipts() / reference), std::string(1000, 'p'));

    // The download carries the file under its own name with the type of its extension.
    const WebAnswer download = anna->get("/beleg/" + std::to_string(id));
    EXPECT_EQ(download.status, 200);
    // The stored name ends in .PDF, so the type lookup has to ignore upper and lower case.
    EXPECT_EQ(download.header("Content-Type"), "application/pdf");
    EXPECT_NE(download.header("Content-Disposition").find("attachment"), std::string::npos);
    EXPECT_EQ(download.body, std::string(1000, 'p'));

    // Income, a refused receipt type, a receipt one byte too large: the bookings stay.
    Fields income = MARKT;
    // The typ decides the column, not the sign: the same "-12,50" now lands in haben as 12.5.
    income.emplace_back("typ", "Einnahmen");
    const std::int64_t second = enter(income, {{"beleg_file", "notiz.txt", "x"}});
    EXPECT_DOUBLE_EQ(booking(second)["haben"].as_double(), 12.5);
    EXPECT_DOUBLE_EQ(booking(second)["soll"].as_double(), 0);
    const auto refused = anna->get("/").flashes();
    // An assertion that ends the test, because the next line reads the first element.
    ASSERT_EQ(refused.size(), 1u);
    // rfind with position 0 tests for a prefix, so the list of permitted types behind the colon
    // can change without breaking this.
    EXPECT_EQ(refused[0].rfind("warning: Buchung gespeichert, aber Fehler beim Beleg-Upload: Nur folgende Dateitypen sind erlaubt: ", 0), 0u) << refused[0];
    // The limit is 12 * 1024 * 1024 = 12582912 bytes; this file has one more.
    enter(MARKT, {{"beleg_file", "gross.png", std::string(12582913, 'x')}});
    EXPECT_EQ(anna->get("/").flashes(), std::vector<std::string>{"warning: Buchung gespeichert, aber Fehler beim Beleg-Upload: Datei zu groß (max. 12 MB)"});
    // Exactly 12582912 bytes still pass, so the limit is inclusive. The content is just a run of
    // x, so the extension is enough for a file to be accepted as an image.
    enter(MARKT, {{"beleg_file", "genau.png", std::string(12582912, 'x')}});
    EXPECT_EQ(anna->get("/").flashes(), std::vector<std::string>{"success: Buchung mit Beleg gespeichert."});

    // Missing fields and unreadable values store nothing and show the form again, as it was
    // typed, the field at fault marked; the chosen receipt is named to be chosen again.
    const std::int64_t before = count("1 = 1");
    // Each case names the field to spoil, the value to put there, the message expected and the
    // markup that has to follow the is-invalid class.
    for (const auto& [field, value, message, marked] : std::vector<std::tuple<std::string, std::string, std::string, std::string>>{
             {"konto", "", "error: Fehler: Datum, Betrag, Kategorie und Konto sind erforderlich.", R"(id="konto")"},
             {"betrag", "zwölf", "error: Fehler: Ungültiger Betrag: 'zwölf'", R"(id="betrag" name="betrag" value="zwölf")"},
             {"datum", "05.03.2026", "error: Fehler: Ungültiges Datum: '05.03.2026' (erwartet JJJJ-MM-TT)", R"(type="date" id="datum" name="datum" value="05.03.2026")"}}) {
        Fields fields = MARKT;
        // Swaps the value in place and leaves the other fields valid, so the message can be traced
        // to this one field.
        for (auto& [name, entered] : fields) {
            if (name == field) entered = value;
        }
        fields.emplace_back("csrf_token", token());
        const WebAnswer page = anna->post_multipart("/", fields, {{"beleg_file", "bon.pdf", "x"}});
        // A refused entry answers with the form itself, status 200, where a stored one redirects
        // with 302. The message is therefore read from this same answer.
        EXPECT_EQ(page.status, 200);
        EXPECT_EQ(page.flashes(), std::vector<std::string>{message});
        EXPECT_NE(page.body.find(R"(is-invalid" )" + marked), std::string::npos) << field;
        // First and last occurrence being equal means there are not two of them. For datum the
        // class is followed by type="date" instead, so both searches find nothing and are equal
        // too, which shows that no field of the other shape is marked.
        EXPECT_EQ(page.body.find("is-invalid\" id=\""), page.body.rfind("is-invalid\" id=\"")) << field;  // that field only
        EXPECT_NE(page.body.find(R"(value="Wochenmarkt")"), std::string::npos) << field;
        EXPECT_NE(page.body.find(R"(<option value="Lebensmittel" selected>)"), std::string::npos) << field;
        EXPECT_NE(page.body.find("Der Beleg „bon.pdf“ wurde nicht gespeichert – bitte wähle ihn erneut aus."), std::string::npos) << field;
    }
    // Counted over the whole table, so a row stored in any of the three rounds would show up here.
    EXPECT_EQ(count("1 = 1"), before);
}

TEST_F(PagesTest, EditingMovesTheAmountAndReplacesOrRemovesTheReceipt) {
    const std::int64_t id = enter(MARKT, {{"beleg_file", "alt.pdf", "alt"}});
    const std::string old_reference = booking(id)["beleg_pfad"].as_text();
    const std::string path = "/edit/" + std::to_string(id);
    // Written straight to the table, since the entry form of this test offers no such fields.
    sql("INSERT INTO buchung_referenzen (buchung_id, mandatsreferenz, glaeubiger_id) VALUES (%s, 'M-77', 'DE98ZZZ09999999999')", {id});
    const WebAnswer form = anna->get(path + "?return_to=buchungen&year=2026&month=3");
    EXPECT_EQ(form.status, 200);
    // The form shows the amount without the sign it was typed with, in the decimal comma format it
    // also reads.
    EXPECT_NE(form.body.find("value=\"12,50\""), std::string::npos);
    EXPECT_NE(form.body.find("DE98ZZZ09999999999"), std::string::npos);  // the bank's references beside the booking

    // Two positions matter further down: betrag is the second field and csrf_token the last. The
    // month is sent twice on purpose, because a list may be filtered by several months.
    const Fields edited{{"datum", "2026-04-01"}, {"betrag", "99,90"}, {"typ", "Einnahmen"}, {"kategorie", "Gehalt"}, {"kategorie2", ""},
                        {"konto", "Giro"},       {"art", "Gutschrift"}, {"return_to", "buchungen"}, {"year", "2026"}, {"month", "3"}, {"month", "4"},
                        {"csrf_token", form.csrf_token()}};
    WebAnswer saved = anna->post_multipart(path, edited, {{"beleg_file", "neu.png", "neu"}});
    EXPECT_EQ(saved.status, 302);
    // The filters are rebuilt from the form fields, with both months in the order sent. The
    // konto=Giro at the end comes from the booking's own konto field, as no other field of that
    // name was sent.
    EXPECT_EQ(saved.header("Location"), "/buchungen?year=2026&month=3&month=4&konto=Giro");
    // The receipt message comes before the one for the booking, and the comparison fixes that
    // order.
    EXPECT_EQ(anna->get("/buchungen").flashes(), (std::vector<std::string>{"success: Beleg erfolgreich hochgeladen.", "success: Buchung aktualisiert."}));
    db::Row row = booking(id);
    // Changing typ to Einnahmen has to empty the old column too; otherwise the booking would count
    // as expense and income at once.
    EXPECT_DOUBLE_EQ(row["soll"].as_double(), 0);
    EXPECT_DOUBLE_EQ(row["haben"].as_double(), 99.9);
    EXPECT_EQ(row["manually_edit"].as_int(), 0);  // the tick box was not sent
    // Just the ten characters of the date are compared, so a time behind it would not matter.
    EXPECT_EQ(row["datum"].as_text().substr(0, 10), "2026-04-01");
    const std::string new_reference = row["beleg_pfad"].as_text();
    // The new file is sorted by the edited date, April, not by the month in which the booking was
    // first entered.
    EXPECT_EQ(new_reference.rfind("2026/04/", 0), 0u);
    EXPECT_FALSE(fs::exists(receipts() / old_reference));  // the replaced file goes after the commit
    EXPECT_TRUE(fs::exists(receipts() / new_reference));

    // A refused replacement keeps the receipt; the other fields are saved.
    Fields again = edited;
    // Replaces the token, which is still the last field at this point. After the next line it no
    // longer is, so the order of the two statements matters.
    again.back().second = anna->get(path).csrf_token();
    again.emplace_back("manually_edit", "on");
    // The receipt is refused on its own; the tick box sent along is still stored, as the two
    // checks below show.
    anna->post_multipart(path, again, {{"beleg_file", "virus.exe", "x"}});
    EXPECT_EQ(booking(id)["beleg_pfad"].as_text(), new_reference);
    EXPECT_EQ(booking(id)["manually_edit"].as_int(), 1);
    // Uses up the messages of the refused upload, so that the comparison after the removal sees
    // just its own.
    anna->get("/buchungen");

    // Removal together with a new file leaves the booking without receipt.
    Fields removal = again;
    // The upload is handled first and the removal second, as the messages show, so the removal
    // wins and the reference ends up null.
    removal.emplace_back("delete_beleg", "1");
    anna->post_multipart(path, removal, {{"beleg_file", "noch.pdf", "x"}});
    EXPECT_EQ(anna->get("/buchungen").flashes(), (std::vector<std::string>{"success: Beleg erfolgreich hochgeladen.", "success: Beleg wurde gelöscht.",
                                                                          "success: Buchung aktualisiert."}));
    EXPECT_TRUE(booking(id)["beleg_pfad"].is_null());
    EXPECT_FALSE(fs::exists(receipts() / new_reference));

    // Unreadable input changes nothing and shows the form with the message.
    Fields broken = again;
    // Index 1 is betrag, by the order of the fields in edited.
    broken[1].second = "abc";
    const WebAnswer refused = anna->post_multipart(path, broken, {});
    EXPECT_EQ(refused.status, 200);
    EXPECT_EQ(refused.flashes(), std::vector<std::string>{"error: Fehler: Ungültiger Betrag: 'abc'"});
    // Still the amount of the first edit, so the refused one wrote nothing.
    EXPECT_DOUBLE_EQ(booking(id)["haben"].as_double(), 99.9);
    // The form shows what was sent, the amount marked, and keeps the way back to the list.
    EXPECT_NE(refused.body.find(R"(is-invalid" id="betrag" name="betrag" value="abc")"), std::string::npos);
    EXPECT_NE(refused.body.find(R"(<option value="Gehalt" selected>)"), std::string::npos);
    EXPECT_NE(refused.body.find(R"(<input type="hidden" name="return_to" value="buchungen">)"), std::string::npos);
}

TEST_F(PagesTest, SavingOrDeletingLeadsBackToTheListItCameFrom) {
    // A list address with several parameters, including search and sorting, to show that it comes
    // back whole and in the same order.
    const std::string list = "/buchungen?year=alle&month=3&q=markt&sort=betrag&richtung=asc";
    // What return_to carries -> where saving leads (the booking to show added); only this site's
    // booking lists are taken.
    const std::vector<std::pair<std::string, std::string>> cases{
        {list, list + "&zeige={id}"},
        {"/buchungen", "/buchungen?zeige={id}"},
        {"/dashboard?year=2026&page=3#liste", "/dashboard?year=2026&page=3&zeige={id}"},
        {"https://evil.example/buchungen", "/dashboard?page=1"},
        {"//evil.example/buchungen", "/dashboard?page=1"},
        {"/\\evil.example/buchungen", "/dashboard?page=1"},
        {"/buchungen\t/evil", "/dashboard?page=1"},
        {"/settings", "/dashboard?page=1"},
    };
    // One booking serves all the cases. The marker is joined with ? when the address has no query
    // and with & when it has one, and a fragment such as #liste is dropped. An address that names
    // another host, or that a browser would read so, such as one starting with two slashes or a
    // slash and a backslash, falls back to the first dashboard page without a marker.
    const std::int64_t id = enter(MARKT);
    const std::string path = "/edit/" + std::to_string(id);
    // Puts the real id in place of the marker, which is four characters long; the fallback
    // addresses hold no marker and come back unchanged.
    const auto with_id = [&](std::string text) {
        const std::size_t at = text.find("{id}");
        return at == std::string::npos ? text : text.replace(at, 4, std::to_string(id));
    };
    for (const auto& [return_to, expected] : cases) {
        // The address has its own ?, & and #, so it must be encoded; otherwise its parameters
        // would be read as those of the edit page.
        const WebAnswer form = anna->get(path + "?return_to=" + web::url_encode(return_to));
        Fields fields{{"datum", "2026-03-05"}, {"betrag", "12,50"}, {"beschreibung", "Wochenmarkt"}, {"kategorie", "Lebensmittel"}, {"konto", "Bar"},
                      {"return_to", return_to}};
        fields.emplace_back("csrf_token", form.csrf_token());
        // The path has no query here, so the return_to field of the form is what decides the
        // target.
        const WebAnswer saved = anna->post_multipart(path, fields, {});
        EXPECT_EQ(saved.status, 302) << return_to;
        EXPECT_EQ(saved.header("Location"), with_id(expected)) << return_to;
    }
    // The form's way back without saving is the same list; deleting leads there without the booking.
    const WebAnswer form = anna->get(path + "?return_to=" + web::url_encode(list));
    // Inside an attribute & is written as &amp;. The closing quote is part of the search, so a
    // longer id that merely starts with this one does not match.
    EXPECT_NE(form.body.find("href=\"/buchungen?year=alle&amp;month=3&amp;q=markt&amp;sort=betrag&amp;richtung=asc&amp;zeige=" + std::to_string(id) + "\""),
              std::string::npos);
    // Deletion takes return_to from the query, not from the posted fields.
    const WebAnswer deleted = anna->post_form("/delete/" + std::to_string(id) + "?return_to=" + web::url_encode(list), {{"csrf_token", form.csrf_token()}});
    EXPECT_EQ(deleted.status, 302);
    // Without the zeige marker, since there is no longer a booking to show.
    EXPECT_EQ(deleted.header("Location"), list);
}

TEST_F(PagesTest, OtherOwnersBookingsAreNeitherShownNorChanged) {
    create_user(*anna, "ben", "pw-ben");
    // Loads a page to use up any message left from creating the user, before messages are
    // compared.
    anna->get("/dashboard");
    sql("INSERT INTO buchungen (datum, beschreibung, soll, haben, kategorie, user_id, beleg_pfad) VALUES ('2026-03-01', 'Bens', 5, 0, 'X', 'ben', NULL)");
    // Ben's booking is the only row at this point, so the query needs no condition.
    const std::string id = std::to_string(backend->database().with_connection([](db::Connection& c) { return c.execute("SELECT id FROM buchungen").fetchone().value()[0].as_int(); }));
    // A booking of somebody else is treated as one that does not exist, with the same message for
    // reading, saving and deleting, so the answer does not reveal that the id is taken.
    EXPECT_EQ(anna->get("/edit/" + id).header("Location"), "/dashboard");
    EXPECT_EQ(anna->get("/dashboard").flashes(), std::vector<std::string>{"error: Buchung nicht gefunden."});
    const Fields edit{{"datum", "2026-03-01"}, {"betrag", "1"}, {"kategorie", "Y"}, {"csrf_token", token()}};
    EXPECT_EQ(anna->post_form("/edit/" + id, edit).status, 302);
    EXPECT_EQ(anna->get("/dashboard").flashes(), std::vector<std::string>{"error: Buchung nicht gefunden."});
    anna->post_form("/delete/" + id, {{"csrf_token", token()}});
    EXPECT_EQ(anna->get("/dashboard").flashes(), std::vector<std::string>{"error: Buchung nicht gefunden."});
    // The bulk action does not refuse a foreign id; it matches no row of anna's and reports zero.
    anna->post_form("/bulk-edit", {{"buchung_ids", id}, {"bulk_aktion", "delete"}, {"csrf_token", token()}});
    EXPECT_EQ(anna->get("/dashboard").flashes(), std::vector<std::string>{"success: 0 Buchungen gelöscht."});
    EXPECT_EQ(anna->get("/beleg/" + id).status, 404);
    // Covers all the attempts above at once: the row is still there and its category is unchanged.
    EXPECT_EQ(booking(std::stoll(id))["kategorie"].as_text(), "X");
    EXPECT_EQ(anna->get("/edit/abc").status, 404);

    // A read-only grantee sees anna's pages but may not write.
    sql("INSERT INTO data_shares (owner_id, grantee_id, can_write) VALUES ('anna', 'ben', 0)");
    const std::int64_t annas = enter(MARKT);
    // A client of its own, so ben has a separate session beside anna's.
    WebClient ben(backend->port());
    ASSERT_TRUE(ben.login("ben", "pw-ben"));
    // Ben has to switch to anna's data first; the share alone only makes that possible.
    ben.post_form("/context/switch", {{"owner_id", "anna"}, {"csrf_token", ben.get("/dashboard").csrf_token()}});
    const WebAnswer page = ben.get("/dashboard?year=2026&month=3");
    EXPECT_NE(page.body.find("Wochenmarkt"), std::string::npos);
    EXPECT_NE(page.body.find("Nur Lesezugriff"), std::string::npos);
    // A token from ben's own page, so the 403 answers below stem from the missing write
    // permission.
    const std::string ben_token = page.csrf_token();
    EXPECT_EQ(ben.post_form("/delete/" + std::to_string(annas), {{"csrf_token", ben_token}}).status, 403);
    EXPECT_EQ(ben.post_form("/bulk-edit", {{"buchung_ids", std::to_string(annas)}, {"bulk_aktion", "delete"}, {"csrf_token", ben_token}}).status, 403);
    EXPECT_EQ(ben.post_multipart("/", {{"datum", "2026-03-01"}, {"betrag", "1"}, {"kategorie", "X"}, {"konto", "Bar"}, {"csrf_token", ben_token}}, {}).status, 403);
    // One booking means that the deletions removed nothing and the entry form added nothing.
    EXPECT_EQ(count("user_id = 'anna'"), 1);
}

TEST_F(PagesTest, BulkActionsAndDeletionCountWhatChanged) {
    const std::int64_t first = enter(MARKT, {{"beleg_file", "a.pdf", "a"}});
    const std::int64_t second = enter(MARKT);
    const std::string first_file = booking(first)["beleg_pfad"].as_text();
    // Fetches a new token for each call, which also uses up older messages, so the next page shows
    // just the message of this action. The Referer is sent only when one is given.
    const auto bulk = [&](Fields fields, const std::string& referer = "") {
        fields.emplace_back("csrf_token", token());
        std::map<std::string, std::string> headers;
        if (!referer.empty()) headers["Referer"] = referer;
        return anna->post_form("/bulk-edit", fields, headers);
    };
    const std::string a = std::to_string(first), b = std::to_string(second);
    // The id "x" is skipped and the other two are counted. The foreign Referer is not followed;
    // the answer leads to /buchungen instead.
    EXPECT_EQ(bulk({{"buchung_ids", a}, {"buchung_ids", "x"}, {"buchung_ids", b}, {"bulk_aktion", "set_geschaeftlich"}}, "https://evil.example/").header("Location"),
              "/buchungen");
    EXPECT_EQ(anna->get("/buchungen").flashes(), std::vector<std::string>{"success: 2 Buchungen als geschäftlich markiert."});
    const WebAnswer business = anna->get("/business?year=2026&month=3");
    EXPECT_NE(business.body.find("Wochenmarkt"), std::string::npos);
    EXPECT_NE(business.body.find("geschäftlich"), std::string::npos);

    // The category is trimmed, so " Reisen " is stored as "Reisen". An empty category is refused,
    // while an empty subcategory is a valid way to clear it. An id list with nothing readable in
    // it counts as no selection.
    const std::vector<std::pair<Fields, std::string>> cases{
        {{{"buchung_ids", a}, {"bulk_aktion", "set_kategorie"}, {"bulk_kategorie", " Reisen "}}, "success: 1 Buchung: Kategorie auf „Reisen“ gesetzt."},
        {{{"buchung_ids", a}, {"bulk_aktion", "set_kategorie"}, {"bulk_kategorie", ""}}, "warning: Bitte eine Kategorie auswählen."},
        {{{"buchung_ids", a}, {"bulk_aktion", "set_kategorie2"}, {"bulk_kategorie2", ""}}, "success: 1 Buchung: Unterkategorie gesetzt."},
        {{{"buchung_ids", a}, {"bulk_aktion", "unset_geschaeftlich"}}, "success: 1 Buchung als privat markiert."},
        {{{"buchung_ids", a}, {"bulk_aktion", "umbenennen"}}, "warning: Unbekannte Aktion."},
        {{{"buchung_ids", "x"}, {"bulk_aktion", "delete"}}, "warning: Keine Buchungen ausgewählt."},
    };
    for (const auto& [fields, message] : cases) {
        bulk(fields, "/dashboard");
        EXPECT_EQ(anna->get("/dashboard").flashes(), std::vector<std::string>{message});
    }
    // The later case with an empty category did not overwrite this value.
    EXPECT_EQ(booking(first)["kategorie"].as_text(), "Reisen");
    // Null, whereas the entry form stores empty text for a missing subcategory; code that looks
    // for "none" has to accept both.
    EXPECT_TRUE(booking(first)["kategorie2"].is_null());
    EXPECT_EQ(booking(first)["geschaeftlich"].as_int(), 0);

    // A single deletion removes the receipt file, a bulk deletion leaves files alone.
    const std::int64_t third = enter(MARKT, {{"beleg_file", "c.pdf", "c"}});
    const std::string third_file = booking(third)["beleg_pfad"].as_text();
    // Without return_to, the filters and the page number in the query lead back to the dashboard.
    const WebAnswer deleted = anna->post_form("/delete/" + a + "?year=2026&month=3&page=2", {{"csrf_token", token()}});
    EXPECT_EQ(deleted.header("Location"), "/dashboard?year=2026&month=3&page=2");
    EXPECT_EQ(anna->get("/dashboard").flashes(), std::vector<std::string>{"success: Buchung wurde gelöscht."});
    EXPECT_FALSE(fs::exists(receipts() / first_file));
    bulk({{"buchung_ids", b}, {"buchung_ids", std::to_string(third)}, {"bulk_aktion", "delete"}});
    EXPECT_EQ(anna->get("/dashboard").flashes(), std::vector<std::string>{"success: 2 Buchungen gelöscht."});
    // The row of this booking is gone, but its file stays in the folder.
    EXPECT_TRUE(fs::exists(receipts() / third_file));
    EXPECT_EQ(count("1 = 1"), 0);
}

TEST_F(PagesTest, ReceiptsOutsideTheFolderOrGoneAreNotServed) {
    const std::int64_t id = enter(MARKT, {{"beleg_file", "weg.pdf", "x"}});
    // Takes the file away behind the application's back, so that the booking points at nothing.
    fs::remove(receipts() / booking(id)["beleg_pfad"].as_text());
    const std::string path = "/beleg/" + std::to_string(id);
    WebAnswer answer = anna->get(path);
    // The first request finds the file missing and clears the reference; the second one therefore
    // gets the other message, for a booking without a receipt.
    EXPECT_TRUE(refused_with_page(answer, 404, "Beleg-Datei wurde nicht gefunden. Der Eintrag wurde automatisch bereinigt."));
    EXPECT_TRUE(booking(id)["beleg_pfad"].is_null());
    EXPECT_NE(anna->get(path).body.find("Kein Beleg für diese Buchung gefunden"), std::string::npos);

    // References that climb out, point elsewhere or at a sibling folder are never read.
    write_text(dir / "data" / "geheim.pdf", "geheim");
    // The name begins like that of the receipt folder, so a plain comparison of the path's
    // beginning would take it for a part of it.
    fs::create_directories(dir / "data" / "belege-alt");
    write_text(dir / "data" / "belege-alt" / "x.pdf", "alt");
    fs::create_directories(receipts());
    // The link lies inside the folder and its target outside, so the check has to follow links
    // before it compares paths.
    fs::create_symlink(dir / "data" / "geheim.pdf", receipts() / "link.pdf");
    // The targets all exist, so a 404 here comes from where they lie and not from a missing file.
    for (const std::string& reference : std::vector<std::string>{"../geheim.pdf", (dir / "data" / "geheim.pdf").string(), "../belege-alt/x.pdf", "link.pdf"}) {
        // Set anew in each round, because a refused request may have changed the reference.
        sql("UPDATE buchungen SET beleg_pfad = %s WHERE id = %s", {reference, id});
        EXPECT_EQ(anna->get(path).status, 404) << reference;
    }
    // Deleting the booking leaves such a file alone.
    sql("UPDATE buchungen SET beleg_pfad = '../geheim.pdf' WHERE id = %s", {id});
    anna->post_form("/delete/" + std::to_string(id), {{"csrf_token", token()}});
    EXPECT_TRUE(fs::exists(dir / "data" / "geheim.pdf"));
    EXPECT_EQ(count("1 = 1"), 0);
}

TEST_F(PagesTest, DashboardAndExportShowTheFilteredMonth) {
    // One row for each rule: a text with semicolon and quotes, a null soll, a category to exclude
    // and a booking of the next month.
    sql("INSERT INTO buchungen (datum, art, beschreibung, soll, haben, kategorie, kategorie2, konto, user_id, beleg_pfad) VALUES "
        "('2026-03-05', 'Lastschrift', 'Miete; März \"Wohnung\"', 1234.5, 0, 'Wohnen', NULL, 'Giro', 'anna', NULL),"
        "('2026-03-20', 'Gutschrift', 'Gehalt', NULL, 3000, 'Einnahmen', 'Lohn', 'Giro', 'anna', NULL),"
        "('2026-03-21', 'Lastschrift', 'Kino', 12, 0, 'Freizeit', NULL, 'Giro', 'anna', NULL),"
        "('2026-04-01', 'Lastschrift', 'April', 7, 0, 'Wohnen', NULL, 'Giro', 'anna', NULL)");
    const WebAnswer page = anna->get("/dashboard?year=2026&month=3&exclude_kat=Freizeit&betrag_min=10");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("3.000,00 €"), std::string::npos);
    EXPECT_NE(page.body.find("1.234,50 €"), std::string::npos);
    // 3000 - 1234.50 = 1765.50; with the excluded Kino booking it would be 1753.50.
    EXPECT_NE(page.body.find("1.765,50 €"), std::string::npos);  // cashflow of the filtered sums
    EXPECT_EQ(page.body.find(">Kino<"), std::string::npos);
    // The page hands its filters on to the export link, even those the export then ignores.
    EXPECT_NE(page.body.find("/dashboard/export?year=2026&amp;month=3&amp;betrag_min=10&amp;exclude_kat=Freizeit"), std::string::npos);

    // The export ignores exclusions and amount bounds.
    const WebAnswer csv = anna->get("/dashboard/export?year=2026&month=3&exclude_kat=Freizeit&betrag_min=10");
    EXPECT_EQ(csv.status, 200);
    EXPECT_EQ(csv.header("Content-Type"), "text/csv; charset=utf-8");
    EXPECT_EQ(csv.header("Content-Disposition"), "attachment; filename=\"buchungen_2026_3.csv\"");
    // Newest first, with CRLF line ends. The null soll is written as 0,00, amounts have no
    // thousands separator, and the text with a semicolon is quoted with its inner quotes doubled.
    // The whole body is compared, so the Kino row must be there and the April one must not.
    EXPECT_EQ(csv.body,
              "Datum;Art;Beschreibung;Soll;Haben;Kategorie;Unterkategorie;Konto;Beleg-Pfad\r\n"
              "21.03.2026;Lastschrift;Kino;12,00;0,00;Freizeit;;Giro;\r\n"
              "20.03.2026;Gutschrift;Gehalt;0,00;3000,00;Einnahmen;Lohn;Giro;\r\n"
              "05.03.2026;Lastschrift;\"Miete; März \"\"Wohnung\"\"\";1234,50;0,00;Wohnen;;Giro;\r\n");
}

TEST_F(PagesTest, TheDashboardListLeadsToItsLastPageAndAnyPage) {
    // 30 bookings a page: 250 bookings of March make nine pages.
    std::string rows;
    // The day runs from 1 to 28 and starts over, so each date is valid: i = 27 gives the 28th, i =
    // 28 the 1st again.
    for (int i = 0; i < 250; ++i) rows += fmt::format("{}('2026-03-{:02}', 'Laden {}', 1, 0, 'Essen', 'anna')", i == 0 ? "" : ",", 1 + i % 28, i);
    sql("INSERT INTO buchungen (datum, beschreibung, soll, haben, kategorie, user_id) VALUES " + rows);
    // Returns each page link as its visible text, a space and its address. Text for screen readers
    // is skipped, and an entry without a link does not appear.
    const auto page_links = [](const std::string& body) {
        std::vector<std::string> found;
        const std::regex link(R"re(<a class="page-link" href="([^"]*)"[^>]*>(?:<span class="visually-hidden">[^<]*</span>)?([^<]*)</a>)re");
        for (auto it = std::sregex_iterator(body.begin(), body.end(), link); it != std::sregex_iterator(); ++it) found.push_back((*it)[2].str() + " " + (*it)[1].str());
        return found;
    };
    // Compared with the raw HTML, hence &amp; between the parameters.
    const std::string query = "/dashboard?year=2026&amp;month=3&amp;kategorie_filter=Essen&amp;page=";
    // Two pages on either side of the current one are offered, cut off at the ends: page 5 gives 3
    // to 7, page 1 gives 1 to 3. The links back are missing on the first page and the links
    // forward on the last.
    const std::vector<std::pair<int, std::vector<std::string>>> cases{
        {1, {"1 " + query + "1", "2 " + query + "2", "3 " + query + "3", "weiter › " + query + "2", "9 » " + query + "9"}},
        {5, {"« 1 " + query + "1", "‹ zurück " + query + "4", "3 " + query + "3", "4 " + query + "4", "5 " + query + "5", "6 " + query + "6",
             "7 " + query + "7", "weiter › " + query + "6", "9 » " + query + "9"}},
        {9, {"« 1 " + query + "1", "‹ zurück " + query + "8", "7 " + query + "7", "8 " + query + "8", "9 " + query + "9"}},
    };
    for (const auto& [current, expected] : cases) {
        const WebAnswer page = anna->get("/dashboard?year=2026&month=3&kategorie_filter=Essen&page=" + std::to_string(current));
        ASSERT_EQ(page.status, 200);
        EXPECT_EQ(page_links(page.body), expected) << current;
        // The jump to any page keeps the filters of the list.
        EXPECT_NE(page.body.find(R"(<input type="hidden" name="kategorie_filter" value="Essen"><input type="hidden" name="month" value="3">)"
                                 R"(<input type="hidden" name="year" value="2026">)"),
                  std::string::npos);
        // The upper bound is the number of pages, 250 / 30 rounded up to 9.
        EXPECT_NE(page.body.find(R"(name="page" type="number" min="1" max="9" value=")" + std::to_string(current) + "\""), std::string::npos);
    }
    // A page past the end shows the last one.
    const WebAnswer past = anna->get("/dashboard?year=2026&month=3&kategorie_filter=Essen&page=99");
    // Page 99 has to give the same links as page 9, the last of the cases.
    EXPECT_EQ(page_links(past.body), cases.back().second);
    // Eight full pages hold 240 bookings, so ten are left for the ninth. Nine bookings are dated
    // the 1st, Laden 0 among them, so it is there whatever the order within a day.
    EXPECT_NE(past.body.find(">Laden 0<"), std::string::npos) << "the oldest bookings of the last page";
}

}  // namespace
}  // namespace zentavo::test
