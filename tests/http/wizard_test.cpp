// The import wizard and the layout routes through the real server.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>

#include "support/backend_test.h"
#include "support/bank_files.h"
#include "util/text.h"

namespace zentavo::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A bank no parser knows: its own column names, a preamble line, semicolons, German amounts.
const std::string NORDBANK =
    "Nordbank Kontoauszug\n"
    "Tag;Gegenüber;Umsatz;Notiz;Rubrik\n"
    "03.02.2024;Kino Zentral;-12,50;Film;Freizeit\n"
    "04.02.2024;Arbeitgeber GmbH;2.100,00;Lohn;\n"
    "05.02.2024;Bäckerei;-3,20;;Essen\n";

// Maps the ledger's field names to the column headings of NORDBANK. The headings must match the
// second line of that text exactly; a name the file does not have makes the import fail.
const json NORDBANK_MAPPING = {{"datum", "Tag"}, {"beschreibung", "Gegenüber"}, {"betrag", "Umsatz"}, {"kommentar", "Notiz"}, {"kategorie", "Rubrik"}};

class WizardTest : public BackendFixture {
protected:
    // The arguments switch off exceptions: a body that is not JSON gives a discarded value, on
    // which contains() is false. A test can so decide for itself what an HTML answer means.
    static json body_of(const WebAnswer& answer) { return json::parse(answer.body, nullptr, false); }

    // Uploads the file as the wizard's first step. The token is fetched again for each call, so
    // the helper also works after a login or a change of the active owner.
    WebAnswer preview(WebClient& browser, const std::string& name, const std::string& content) {
        return browser.post_multipart("/upload/preview", {{"csrf_token", browser.fresh_token("/upload/wizard")}}, {{"csv_file", name, content}});
    }

    WebAnswer send(WebClient& browser, const std::string& path, const json& body, bool wants_json = false) {
        // The token travels in a header because the server does not look for it inside a JSON
        // body. With `wants_json` the Accept header also asks for a refusal as JSON.
        std::map<std::string, std::string> headers{{"X-CSRF-Token", browser.fresh_token("/upload/wizard")}};
        if (wants_json) headers["Accept"] = "application/json";
        return browser.post_body(path, body.dump(), "application/json", headers);
    }

    WebAnswer remove(WebClient& browser, const std::string& path) {
        return browser.send("DELETE", path, "", "application/json", {{"X-CSRF-Token", browser.fresh_token("/upload/wizard")}});
    }

    // The defaults fit NORDBANK: skipping one row drops the title line, so "Tag;Gegenüber;..."
    // becomes the header. Tests change single members of the result to get exactly one deviation
    // from a request that works.
    json execute_body(const std::string& tmp_file, json mapping = NORDBANK_MAPPING) {
        return {{"tmp_file", tmp_file}, {"mapping", std::move(mapping)}, {"delimiter", ";"}, {"encoding", "utf-8"}, {"skip_rows", 1}};
    }

    // Repeats the server's rule for the folder of a user's previews: "u" and the hexadecimal bytes
    // of the name, so "anna" gives "u616e6e61". If the server's rule changes, this must follow;
    // the checks that a folder is absent or empty would otherwise pass without looking at
    // anything.
    fs::path preview_folder(const std::string& user) {
        std::string hex;
        for (const unsigned char c : util::bytes_of(user)) hex += fmt_hex(c);
        return dir / "data" / "import" / ".owners" / ("u" + hex);
    }
    static std::string fmt_hex(unsigned char c) {
        static constexpr char HEX[] = "0123456789abcdef";
        // The upper four bits come first: 0x6e gives '6' and then HEX[14], which is 'e'. The
        // braces build a string of two characters.
        return {HEX[c >> 4], HEX[c & 15]};
    }
};

TEST_F(WizardTest, PreviewExecuteAndSavedLayoutForABankNoParserKnows) {
    WebClient anna = setup_first_user(backend->port(), "anna", "pw");
    EXPECT_EQ(anna.get("/upload/wizard").status, 200);

    const WebAnswer first = preview(anna, "nordbank.csv", NORDBANK);
    ASSERT_EQ(first.status, 200) << first.body;
    const json shown = body_of(first);
    const std::string tmp_file = shown["tmp_file"];
    // rfind with start position 0 can match at the very beginning and nowhere else, so a result of
    // 0 means "starts with". The same form is used for error messages throughout this file.
    EXPECT_EQ(tmp_file.rfind(".preview_", 0), 0u);
    EXPECT_TRUE(fs::exists(preview_folder("anna") / tmp_file));
    EXPECT_EQ(shown["detected_format"], "generic");
    EXPECT_EQ(shown["sniff_info"]["delimiter"], ";");
    EXPECT_EQ(shown["sniff_info"]["file_type"], "csv");
    EXPECT_EQ(shown["db_fields"].size(), 11u);
    // A new user sees four layouts, the built-in ones. Later counts build on this number: the
    // first layout a user saves is the fifth, at index 4.
    EXPECT_EQ(shown["layouts"].size(), 4u);
    EXPECT_TRUE(shown.contains("suggested_mapping") && shown.contains("columns") && shown.contains("sample_rows"));

    json body = execute_body(tmp_file);
    body["save_layout"] = true;
    // The blanks around the name have to be trimmed before the layout is saved; the answer below
    // shows "Nordbank".
    body["layout_name"] = "  Nordbank  ";
    body["konto_fixed"] = "Nordbank Giro";
    const WebAnswer done = send(anna, "/upload/execute", body);
    ASSERT_EQ(done.status, 200) << done.body;
    const json counts = body_of(done);
    EXPECT_EQ(counts["imported"], 3);
    EXPECT_EQ(counts["skipped"], 0);
    EXPECT_EQ(counts["errors"], 0);
    EXPECT_EQ(counts["total_parsed"], 3);
    EXPECT_EQ(counts["layout_saved"]["name"], "Nordbank");
    EXPECT_EQ(counts["layout_saved"]["skip_rows"], 1);
    // The fixed account belongs to this one import. The layout keeps how a file is read, not where
    // its bookings go, so the account must be given again with the next file.
    EXPECT_FALSE(counts["layout_saved"].contains("konto_fixed"));
    // A successful import uses up the preview file. That is why the same request sent again below
    // is refused and cannot store the rows twice.
    EXPECT_FALSE(fs::exists(preview_folder("anna") / tmp_file));
    // The salary row has an empty category in the file, which is stored as "Sonstiges". The next
    // line follows the amount: "-12,50" becomes 12.5 in `soll`, without its sign.
    EXPECT_EQ(count_bookings("user_id = 'anna' AND konto = 'Nordbank Giro' AND kategorie = 'Sonstiges' AND beschreibung = 'Arbeitgeber GmbH'"), 1);
    EXPECT_EQ(count_bookings("user_id = 'anna' AND kategorie = 'Freizeit' AND kommentar = 'Film' AND soll = 12.5"), 1);

    const WebAnswer twice = send(anna, "/upload/execute", body);
    EXPECT_TRUE(refused_with_error(twice, 400, "Datei nicht mehr verfügbar — bitte erneut hochladen"));

    // The same file again, read by the saved layout: every row is known.
    const json layouts = body_of(anna.get("/upload/layouts"))["layouts"];
    ASSERT_EQ(layouts.size(), 5u);
    // Index 4 is the layout saved above, after the four built-in ones. The values go back into the
    // request as they came, so the test also shows that a layout can be sent as it was listed.
    const json saved = layouts[4];
    json again{{"tmp_file", body_of(preview(anna, "nordbank2.csv", NORDBANK))["tmp_file"]}, {"mapping", saved["mapping"]},
               {"delimiter", saved["delimiter"]}, {"encoding", saved["encoding"]}, {"skip_rows", saved["skip_rows"]}, {"konto_fixed", "Nordbank Giro"}};
    const json repeated = body_of(send(anna, "/upload/execute", again));
    EXPECT_EQ(repeated["imported"], 0);
    EXPECT_EQ(repeated["skipped"], 3);
    // Counts the bookings of the whole ledger, whoever owns them. Three means that the second run
    // added nothing.
    EXPECT_EQ(count_bookings("1 = 1"), 3);
}

TEST_F(WizardTest, TheBuiltinIngLayoutWorksWithItsAutomaticHeaderLine) {
    WebClient anna = setup_first_user(backend->port(), "anna", "pw");
    const json shown = body_of(preview(anna, "Umsaetze.csv", ing_export(2, "Markt")));
    EXPECT_EQ(shown["detected_format"], "ing");
    // The built-in layouts come in a fixed order with ING first; other tests in this file rely on
    // index 0 as well.
    json ing = shown["layouts"][0];
    // Here skip_rows is the word "auto" and not a number: the server looks for the header line
    // itself. The request has to accept both forms.
    ASSERT_EQ(ing["skip_rows"], "auto");
    const json body{{"tmp_file", shown["tmp_file"]}, {"mapping", ing["mapping"]}, {"delimiter", ing["delimiter"]},
                    {"encoding", ing["encoding"]}, {"skip_rows", ing["skip_rows"]}};
    const WebAnswer done = send(anna, "/upload/execute", body);
    ASSERT_EQ(done.status, 200) << done.body;
    EXPECT_EQ(body_of(done)["imported"], 2);
}

TEST_F(WizardTest, BadInputIsRefusedWithAReasonAndNothingIsStored) {
    WebClient anna = setup_first_user(backend->port(), "anna", "pw");
    // `error` is the beginning of the expected message, not all of it, because some messages end
    // in a detail from the library or the file.
    struct PreviewCase {
        const char* name;
        std::string content;
        const char* error;
    };
    // The last case carries a name the extension check lets through, so the content itself has to
    // be refused. Its length of 16 is given explicitly because the text contains zero bytes;
    // without it the string would end after eight characters.
    const PreviewCase previews[] = {
        {"leer.csv", "", "Leere Datei"},
        {"bild.png", "x", "Nur CSV und XLSX erlaubt"},
        {"kaputt.xlsx", "kein Zip", "XLSX-Fehler: "},
        {"bild.csv", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "Keine Tabelle erkannt"},
    };
    for (const PreviewCase& c : previews) {
        const WebAnswer answer = preview(anna, c.name, c.content);
        EXPECT_EQ(answer.status, 400) << c.name;
        EXPECT_EQ(body_of(answer)["error"].get<std::string>().rfind(c.error, 0), 0u) << answer.body;
    }
    EXPECT_EQ(body_of(anna.post_multipart("/upload/preview", {{"csrf_token", anna.fresh_token("/upload/wizard")}}, {}))["error"], "Keine Datei");
    // The folder may not exist yet or may be empty; both mean that none of the refused files was
    // kept.
    EXPECT_TRUE(!fs::exists(preview_folder("anna")) || fs::is_empty(preview_folder("anna")));

    const std::string tmp_file = body_of(preview(anna, "nordbank.csv", NORDBANK))["tmp_file"];
    // `change` is laid over a request that would succeed, so each case is wrong in one point.
    // update() replaces whole members: a case that names "mapping" swaps the complete assignment
    // and does not merge it with the old one.
    struct ExecuteCase {
        json change;
        const char* error;
    };
    const ExecuteCase cases[] = {
        {{{"tmp_file", "../../zentavo.db"}}, "Ungültiger Dateipfad"},
        {{{"tmp_file", ".preview_..\\..\\x.csv"}}, "Ungültiger Dateipfad"},
        {{{"tmp_file", "nordbank.csv"}}, "Ungültiger Dateipfad"},
        {{{"tmp_file", 42}}, "Ungültiger Dateipfad"},
        {{{"tmp_file", ".preview_000000000000.csv"}}, "Datei nicht mehr verfügbar — bitte erneut hochladen"},
        {{{"mapping", {{"datum", "__none__"}, {"betrag", "Umsatz"}}}}, "Datum-Spalte muss zugeordnet sein"},
        {{{"mapping", json::array({"Tag"})}}, "Ungültige Zuordnung"},
        {{{"mapping", {{"datum", "Tag"}, {"betrag", "Betrag"}}}}, "Parse-Fehler: Die Spalte „Betrag“"},
        {{{"encoding", "klingonisch"}}, "Parse-Fehler: Unbekannte Zeichenkodierung"},
        {{{"skip_rows", "zwei"}}, "„Zeilen überspringen“ muss eine ganze Zahl"},
        {{{"skip_rows", -1}}, "„Zeilen überspringen“ muss eine ganze Zahl"},
        {{{"skip_rows", 1.5}}, "„Zeilen überspringen“ muss eine ganze Zahl"},
        {{{"skip_rows", 40}}, "Parse-Fehler: Die Datei hat keine Zeile 41"},
    };
    for (const ExecuteCase& c : cases) {
        // Built anew for each case, so a change from the case before cannot leak into this one.
        json body = execute_body(tmp_file);
        body.update(c.change);
        const WebAnswer answer = send(anna, "/upload/execute", body);
        EXPECT_EQ(answer.status, 400) << c.change.dump();
        EXPECT_EQ(body_of(answer)["error"].get<std::string>().rfind(c.error, 0), 0u) << answer.body;
    }
    // A body that cannot be parsed is treated like a request without fields, so the first thing
    // missed is the file name. The token is in the header and the CSRF check passes regardless of
    // the body.
    const WebAnswer not_json = anna.post_body("/upload/execute", "{kaputt", "text/plain", {{"X-CSRF-Token", anna.fresh_token("/upload/wizard")}});
    EXPECT_EQ(body_of(not_json)["error"], "Ungültiger Dateipfad");
    EXPECT_EQ(count_bookings("1 = 1"), 0);
    EXPECT_TRUE(fs::exists(preview_folder("anna") / tmp_file));  // kept for another try

    // Starting over removes it; a second time there is nothing left.
    EXPECT_EQ(body_of(remove(anna, "/upload/preview/" + tmp_file))["deleted"], true);
    // Status 400 is right here: unlike a layout, which can be deleted twice with a plain "false",
    // a preview file that is gone is an error.
    EXPECT_EQ(remove(anna, "/upload/preview/" + tmp_file).status, 400);
}

// The preview looks only at the beginning of a file: an export whose first Latin-1 letter stands
// far below is shown as UTF-8. Read whole as UTF-8, it is refused instead of losing its letters.
TEST_F(WizardTest, AnEncodingThatChangesBelowThePreviewIsRefusedAtTheImport) {
    WebClient anna = setup_first_user(backend->port(), "anna", "pw");
    std::string content = "Tag;Wer;Betrag\n";
    for (int i = 0; i < 4000; ++i) content += "01.03.2024;Markt " + std::to_string(i) + ";-1,00\n";
    // The literal is split because a hexadecimal escape takes in all hex digits that follow it,
    // and the "c" of "ckerei" is one. The byte E4 is "ä" in Latin-1 and not valid UTF-8 in this
    // place.
    content += "02.03.2024;B\xE4" "ckerei;-3,50\n";
    const json shown = body_of(preview(anna, "gross.csv", content));
    ASSERT_EQ(shown["sniff_info"]["encoding"], "utf-8-sig") << shown.dump();
    EXPECT_EQ(shown["sample_rows"].size(), 5u);
    json body{{"tmp_file", shown["tmp_file"]},
              {"mapping", {{"datum", "Tag"}, {"beschreibung", "Wer"}, {"betrag", "Betrag"}}},
              {"delimiter", shown["sniff_info"]["delimiter"]},
              {"encoding", shown["sniff_info"]["encoding"]},
              {"skip_rows", shown["sniff_info"]["skip_rows"]}};
    const WebAnswer refused = send(anna, "/upload/execute", body);
    EXPECT_TRUE(refused_with_error(refused, 400, "Parse-Fehler: Die Datei ist nicht durchgehend UTF-8 (Zeile 4002 enthält andere Zeichen). "
                                         "Bitte als Kodierung „iso-8859-1“ wählen."));
    EXPECT_EQ(count_bookings("1 = 1"), 0);
    // The refusal must leave the preview file in place, because the next request reads it again
    // with the suggested encoding and without a new upload.
    EXPECT_TRUE(fs::exists(preview_folder("anna") / shown["tmp_file"].get<std::string>()));

    body["encoding"] = "iso-8859-1";
    const WebAnswer done = send(anna, "/upload/execute", body);
    ASSERT_EQ(done.status, 200) << done.body;
    // 4000 market rows and the bakery. The query below finds the name written in UTF-8, so the
    // Latin-1 letter was converted on the way into the database.
    EXPECT_EQ(body_of(done)["imported"], 4001);
    EXPECT_EQ(count_bookings("beschreibung = 'Bäckerei' AND soll = 3.5"), 1);
}

TEST_F(WizardTest, PreviewFilesAndWritesBelongToTheirUserAndNeedTheWriteRight) {
    WebClient anna = setup_first_user(backend->port(), "anna", "pw");
    create_user(anna, "ben", "pw2");
    WebClient ben(backend->port());
    ASSERT_TRUE(ben.login("ben", "pw2"));
    const std::string annas = body_of(preview(anna, "nordbank.csv", NORDBANK))["tmp_file"];

    // Ben (his own data, full rights) cannot reach anna's preview by its name.
    EXPECT_EQ(body_of(send(ben, "/upload/execute", execute_body(annas)))["error"], "Datei nicht mehr verfügbar — bitte erneut hochladen");
    EXPECT_EQ(body_of(send(ben, "/upload/diff", {{"tmp_file", annas}, {"update_fields", {"kategorie"}}}))["error"], "Datei nicht mehr verfügbar");
    EXPECT_EQ(remove(ben, "/upload/preview/" + annas).status, 400);
    EXPECT_TRUE(fs::exists(preview_folder("anna") / annas));

    // With a read-only grant on anna's data, ben may look but change nothing.
    sql("INSERT INTO data_shares (owner_id, grantee_id, can_write) VALUES ('anna', 'ben', 0)");
    // From here on each request of ben acts on anna's data. The read grant lets him switch, and
    // each route that changes something has to check the right to write by itself.
    ben.post_form("/context/switch", {{"owner_id", "anna"}, {"csrf_token", ben.fresh_token("/upload/wizard")}});
    const std::string layout_id = body_of(send(anna, "/upload/layouts", {{"name", "Annas"}, {"mapping", NORDBANK_MAPPING}}))["layout"]["id"];
    // The requests are sent while this list is built, one after the other, and judged in the loop
    // below. A route added to the wizard that writes belongs in this list.
    const std::vector<std::pair<std::string, WebAnswer>> refused{
        {"preview", ben.post_multipart("/upload/preview", {{"csrf_token", ben.fresh_token("/upload/wizard")}}, {{"csv_file", "n.csv", NORDBANK}})},
        {"execute", send(ben, "/upload/execute", execute_body(annas), true)},
        {"diff", send(ben, "/upload/diff", {{"tmp_file", annas}, {"update_fields", {"kategorie"}}}, true)},
        {"update", send(ben, "/upload/update", {{"updates", {{{"buchung_id", 1}, {"fields", {{"kategorie", "x"}}}}}}}, true)},
        {"create layout", send(ben, "/upload/layouts", {{"name", "Bens"}, {"mapping", NORDBANK_MAPPING}}, true)},
        {"import layout", ben.post_multipart("/upload/layouts/import_file", {{"csrf_token", ben.fresh_token("/upload/wizard")}},
                                             {{"layout_file", "l.json", R"({"name":"X","mapping":{"datum":"Tag"}})"}})},
        {"delete layout", remove(ben, "/upload/layouts/" + layout_id)},
    };
    for (const auto& [what, answer] : refused) EXPECT_EQ(answer.status, 403) << what;
    // The four built-in layouts and "Annas": ben can list the owner's layouts, and his three
    // refused attempts neither added one nor removed hers.
    EXPECT_EQ(body_of(ben.get("/upload/layouts"))["layouts"].size(), 5u);
    // The refused preview must not have left a file under ben's own name either. Where a file is
    // stored and whether he may write are two separate questions.
    EXPECT_TRUE(!fs::exists(preview_folder("ben")) || fs::is_empty(preview_folder("ben")));
    EXPECT_EQ(count_bookings("1 = 1"), 0);
}

TEST_F(WizardTest, DiffAndUpdateCorrectBookingsOfTheActiveOwnerOnly) {
    WebClient anna = setup_first_user(backend->port(), "anna", "pw");
    const std::string first = body_of(preview(anna, "nordbank.csv", NORDBANK))["tmp_file"];
    // The first import leaves out the category column, so the three bookings get "Sonstiges". That
    // gives the comparison with the complete assignment something to find.
    json without_category = NORDBANK_MAPPING;
    without_category.erase("kategorie");
    ASSERT_EQ(send(anna, "/upload/execute", execute_body(first, without_category)).status, 200);
    // A booking of ben with the date and amount of anna's cinema row. A comparison or an update
    // that forgot to restrict itself to the active owner would pick it up.
    sql("INSERT INTO buchungen (id, datum, beschreibung, soll, haben, kategorie, user_id) VALUES (900, '2024-02-03', 'Fremd', 12.5, 0, 'Sonstiges', 'ben')");

    const std::string better = body_of(preview(anna, "nordbank.csv", NORDBANK))["tmp_file"];
    json body = execute_body(better);
    // The amount is not among the fields that may be corrected. A name that is not allowed is
    // dropped, and a list with nothing left is refused like an empty one.
    body["update_fields"] = {"betrag"};
    EXPECT_EQ(body_of(send(anna, "/upload/diff", body))["error"], "Mindestens ein Feld auswählen");
    body["update_fields"] = {"kategorie", "kommentar"};
    body["match_by"] = "content";
    const WebAnswer compared = send(anna, "/upload/diff", body);
    ASSERT_EQ(compared.status, 200) << compared.body;
    const json diff = body_of(compared);
    ASSERT_EQ(diff["matched"].size(), 2u);  // the salary row has no category in the file
    // Three rows were read: cinema and bakery get a new category, and the salary row stays as it
    // is. An empty cell in the file must not overwrite the stored value, so it counts as
    // unchanged.
    EXPECT_EQ(diff["no_change"], 1);
    EXPECT_EQ(diff["unmatched"].size(), 0u);
    EXPECT_EQ(diff["total_parsed"], 3);
    EXPECT_EQ(diff["update_fields_meta"]["kategorie"]["label"], "Kategorie");
    const json change = diff["matched"][0]["changes"][0];
    EXPECT_EQ(change["old"], "Sonstiges");
    EXPECT_EQ(change["new"], "Freizeit");
    EXPECT_TRUE(fs::exists(preview_folder("anna") / better));  // the diff can be repeated

    json updates = json::array();
    for (const json& booking : diff["matched"]) updates.push_back({{"buchung_id", booking["buchung_id"]}, {"fields", {{"kategorie", booking["changes"][0]["new"]}}}});
    // Two updates that must have no effect: the first aims at ben's booking, the second at anna's
    // own booking but at its owner field. Neither counts as updated nor as an error, so the answer
    // shows 2 and 0.
    updates.push_back({{"buchung_id", 900}, {"fields", {{"kategorie", "Gekapert"}}}});
    updates.push_back({{"buchung_id", diff["matched"][0]["buchung_id"]}, {"fields", {{"user_id", "ben"}}}});
    const json applied = body_of(send(anna, "/upload/update", {{"updates", updates}}));
    EXPECT_EQ(applied["updated"], 2);
    EXPECT_EQ(applied["errors"], 0);
    // A correction through the wizard marks the booking as edited by hand, as `manually_edit`
    // shows. Both category changes have to carry the mark.
    EXPECT_EQ(count_bookings("user_id = 'anna' AND manually_edit = 1 AND kategorie IN ('Freizeit', 'Essen')"), 2);
    EXPECT_EQ(count_bookings("id = 900 AND kategorie = 'Sonstiges'"), 1);

    struct Refused {
        json body;
        const char* error;
    };
    // The first two cases carry nothing to do and get their own message; the others have the wrong
    // type in the list, in a value or in the id. The id has to be a number: a text is refused as a
    // whole, even if it begins with digits.
    const Refused refused[] = {
        {json::object(), "Keine Updates übergeben"},
        {{{"updates", json::array()}}, "Keine Updates übergeben"},
        {{{"updates", "alle"}}, "Ungültige Updates"},
        {{{"updates", {{{"buchung_id", 1}, {"fields", {{"kategorie", 5}}}}}}}, "Ungültige Updates"},
        {{{"updates", {{{"buchung_id", "1; DROP TABLE buchungen"}, {"fields", {{"kategorie", "x"}}}}}}}, "Ungültige Updates"},
    };
    for (const Refused& r : refused) {
        const WebAnswer answer = send(anna, "/upload/update", r.body);
        EXPECT_EQ(answer.status, 400) << r.body.dump();
        EXPECT_EQ(body_of(answer)["error"].get<std::string>().rfind(r.error, 0), 0u) << answer.body;
    }
}

TEST_F(WizardTest, LayoutsAreListedCreatedExportedImportedAndDeleted) {
    WebClient anna = setup_first_user(backend->port(), "anna", "pw");
    EXPECT_EQ(body_of(send(anna, "/upload/layouts", {{"mapping", NORDBANK_MAPPING}}))["error"], "Name erforderlich");
    // Valid JSON, but a list and not an object. It has to be handled like an object without a name
    // and must not break the request.
    EXPECT_EQ(body_of(send(anna, "/upload/layouts", json::array({1, 2})))["error"], "Name erforderlich");
    EXPECT_EQ(send(anna, "/upload/layouts", {{"name", "X"}, {"skip_rows", "viele"}}).status, 400);
    // "notiz" is a member the server does not know. It has to be kept with the layout and
    // returned, so a layout with additional members loses nothing.
    const json created = body_of(send(anna, "/upload/layouts", {{"name", "Nordbank ä"}, {"mapping", NORDBANK_MAPPING}, {"notiz", "eigene"}}))["layout"];
    const std::string id = created["id"];
    EXPECT_EQ(created["notiz"], "eigene");

    const WebAnswer ing = anna.get("/upload/layouts/ing/export");
    EXPECT_EQ(ing.status, 200);
    // The file name comes from the layout's name, with an underscore for a character outside the
    // permitted ones: "ING CSV" becomes "ING_CSV". In "Nordbank ä" below, the blank and the "ä"
    // become one underscore each, although "ä" is two bytes in UTF-8.
    EXPECT_EQ(ing.header("Content-Disposition"), "attachment; filename=\"ING_CSV.json\"");
    EXPECT_EQ(ing.header("Content-Type").rfind("application/json", 0), 0u);
    const json exported = body_of(ing);
    EXPECT_EQ(exported.size(), 5u);
    // Id and the built-in mark describe the entry in this installation and not how a file is read,
    // so they are not exported. An import gives the layout a new identity.
    EXPECT_FALSE(exported.contains("id") || exported.contains("builtin"));
    EXPECT_NE(ing.body.find("\n  \"name\": \"ING CSV\""), std::string::npos);
    EXPECT_EQ(anna.get("/upload/layouts/" + id + "/export").header("Content-Disposition"), "attachment; filename=\"Nordbank__.json\"");
    const WebAnswer missing = anna.get("/upload/layouts/custom_00000000/export");
    EXPECT_TRUE(refused_with_error(missing, 404, "Layout nicht gefunden"));

    // A list of files and not a single one, so that the first case can send a form without a file.
    struct Upload {
        std::vector<WebClient::FilePart> files;
        const char* error;
    };
    // The third case is well-formed except for the byte FF, which UTF-8 never contains; it has to
    // be refused at the import, as the layout could not be written out as JSON later. The last two
    // parse correctly and fail on the fields a layout needs.
    const Upload uploads[] = {
        {{}, "Keine Datei"},
        {{{"layout_file", "l.json", "{kaputt"}}, "Ungültiges JSON"},
        {{{"layout_file", "l.json", "{\"name\": \"\xFF\"}"}}, "Ungültiges JSON"},
        {{{"layout_file", "l.json", "[1, 2]"}}, "Fehlende Felder: name, mapping"},
        {{{"layout_file", "l.json", R"({"name": "ohne Zuordnung"})"}}, "Fehlende Felder: name, mapping"},
    };
    for (const Upload& u : uploads) {
        const WebAnswer answer = anna.post_multipart("/upload/layouts/import_file", {{"csrf_token", anna.fresh_token("/upload/wizard")}}, u.files);
        EXPECT_EQ(answer.status, 400) << u.error;
        EXPECT_EQ(body_of(answer)["error"], u.error);
    }
    // Sends back exactly the bytes exported above. The copy of a built-in layout has to arrive as
    // the user's own, with the word "auto" still in skip_rows, and can be deleted.
    const WebAnswer imported = anna.post_multipart("/upload/layouts/import_file", {{"csrf_token", anna.fresh_token("/upload/wizard")}},
                                                   {{"layout_file", "ING_CSV.json", ing.body}});
    ASSERT_EQ(imported.status, 200) << imported.body;
    EXPECT_EQ(body_of(imported)["layout"]["builtin"], false);
    EXPECT_EQ(body_of(imported)["layout"]["skip_rows"], "auto");

    EXPECT_EQ(body_of(remove(anna, "/upload/layouts/ing"))["error"], "Nur eigene Layouts löschbar");
    EXPECT_EQ(body_of(remove(anna, "/upload/layouts/" + id))["deleted"], true);
    // Deleting a second time is not an error; the answer says that there was nothing to delete.
    EXPECT_EQ(body_of(remove(anna, "/upload/layouts/" + id))["deleted"], false);
    // The four built-in layouts and the imported copy of ING. The user's "Nordbank ä" is gone, and
    // the refused uploads added none.
    EXPECT_EQ(body_of(anna.get("/upload/layouts"))["layouts"].size(), 5u);
}

// ---- reading controls, the check before importing, one duplicate rule -----------------------

class WizardReadingTest : public WizardTest {
protected:
    // A pointer, because the client can be made only when the server is running, and that is not
    // so before SetUp.
    std::unique_ptr<WebClient> anna;
    void SetUp() override {
        WizardTest::SetUp();
        // A failed ASSERT in the base class leaves only that function, and this one would carry
        // on. Without the return, the next line would ask a server for its port that may never
        // have started.
        if (HasFatalFailure()) return;
        anna = std::make_unique<WebClient>(setup_first_user(backend->port(), "anna", "pw"));
    }
    json preview_of(const std::string& name, const std::string& content) {
        const WebAnswer answer = preview(*anna, name, content);
        // EXPECT and not ASSERT: gtest's ASSERT macros contain a plain return and do not compile
        // in a function that returns a value. The body in the failure text shows the reason.
        EXPECT_EQ(answer.status, 200) << answer.body;
        return body_of(answer);
    }
    json sniff(const std::string& tmp_file, const json& options) {
        // Reads the stored preview file again with other controls, without a new upload. The
        // answer has the form of the first preview, its file name included, so it can be handed to
        // execute() in the same way.
        const WebAnswer answer = send(*anna, "/upload/preview/" + tmp_file + "/sniff", options);
        EXPECT_EQ(answer.status, 200) << answer.body;
        return body_of(answer);
    }
    // Executes with the reading the preview `shown` found and the controls `options`.
    json execute(const json& shown, json options) {
        // These four members overwrite what `options` holds, so the import reads the file as the
        // preview showed it. Other controls, such as date_format, decimal_mark or the mapping, are
        // not taken from the preview and must be passed in again.
        options["tmp_file"] = shown["tmp_file"];
        options["delimiter"] = shown["sniff_info"]["delimiter"];
        options["encoding"] = shown["sniff_info"]["encoding"];
        options["skip_rows"] = shown["sniff_info"]["skip_rows"];
        const WebAnswer answer = send(*anna, "/upload/execute", options);
        EXPECT_EQ(answer.status, 200) << answer.body;
        return body_of(answer);
    }
    // The result line of the file on the page the upload led to.
    std::string upload(const std::string& name, const std::string& content) {
        const WebAnswer sent = anna->post_multipart("/upload_csv", {{"csrf_token", anna->get("/upload").csrf_token()}}, {{"csv_file", name, content}});
        // Follows the redirect of the upload to the page with the results. If that page lists no
        // file, the result is an empty string, in which a caller's search finds nothing, so the
        // test fails and does not crash.
        const auto lines = anna->get(sent.header("Location")).file_lines();
        return lines.empty() ? "" : lines.front();
    }
};

// The date and the amount are fixed: each case in the table below has to end as 2 November 2025
// and 1234.5, however the file writes them. The text goes into the SQL as it is, so it must not
// contain an apostrophe.
std::string fmt_where(const std::string& text) { return "beschreibung = '" + text + "' AND datum = '2025-11-02' AND soll = 1234.5"; }
// Pads to two digits: 3 gives "03.02.2025" and 28 gives "28.02.2025". The month is February 2025,
// so days from 1 to 28 are valid.
std::string fmt_day(int day) { return (day < 10 ? "0" : "") + std::to_string(day) + ".02.2025"; }

const json DATE_TEXT_AMOUNT = {{"datum", "Datum"}, {"beschreibung", "Text"}, {"betrag", "Betrag"}};

TEST_F(WizardReadingTest, TheControlsReadEachDelimiterTitleLineDatePatternAndDecimalMark) {
    struct Case {
        const char* text;  // the row's description: each case's booking is found by it
        std::string file;
        json controls;
    };
    // Each file is one row that reads wrongly or not at all without the right controls. In "Monat
    // zuerst", 11/02/2025 would be 11 February with the day first; MM/TT/JJJJ makes it 2 November.
    // In the last case the comma separates thousands and the point decimals. An empty object means
    // that the server has to find the reading alone.
    const Case cases[] = {
        {"Semikolon", "Datum;Text;Betrag\n02.11.2025;Semikolon;-1.234,50\n", {{"delimiter", ";"}}},
        {"Komma", "Datum,Text,Betrag\n02.11.2025,Komma,\"-1.234,50\"\n", {{"delimiter", ","}}},
        {"Tabulator", "Datum\tText\tBetrag\n02.11.2025\tTabulator\t-1234,50\n", {{"delimiter", "\t"}}},
        {"Strich mit Titel", "Kreisbank, Umsätze; Stand 11/2025\nDatum|Text|Betrag\n02.11.2025|Strich mit Titel|-1234,50\n", {{"delimiter", "|"}}},
        {"Titel automatisch", "Kreisbank, Umsätze 2025\nDatum|Text|Betrag\n02.11.2025|Titel automatisch|-1234,50\n", json::object()},
        {"Titel von Hand", "Umsätze;Giro\nKonto;4711\nDatum;Text;Betrag\n02.11.2025;Titel von Hand;-1234,50\n", {{"skip_rows", 2}}},
        {"Jahr zuerst automatisch", "Datum;Text;Betrag\n2025/11/02;Jahr zuerst automatisch;-1234,50\n", json::object()},
        {"Jahr vorn", "Datum;Text;Betrag\n2025/11/02;Jahr vorn;-1234,50\n", {{"date_format", "JJJJ/MM/TT"}}},
        {"kurzes Jahr", "Datum;Text;Betrag\n02.11.25;kurzes Jahr;-1234,50\n", {{"date_format", "TT.MM.JJ"}}},
        {"Monat zuerst", "Datum;Text;Betrag\n11/02/2025;Monat zuerst;-1234,50\n", {{"date_format", "MM/TT/JJJJ"}}},
        {"eigenes Muster", "Datum;Text;Betrag\n02-11-2025;eigenes Muster;-1234,50\n", {{"date_format", "tt-mm-jjjj"}}},
        {"Punkt als Dezimalzeichen", "Datum;Text;Betrag\n02.11.2025;Punkt als Dezimalzeichen;\"-1,234.50\"\n", {{"decimal_mark", "."}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const json first = preview_of("tabelle.csv", c.file);
        json controls = c.controls;
        // Without an assignment of columns there is nothing to check; the result in "pruefung"
        // needs to know which column is the date and which the amount.
        controls["mapping"] = DATE_TEXT_AMOUNT;
        const json shown = sniff(first["tmp_file"], controls);
        EXPECT_EQ(shown["columns"], json({"Datum", "Text", "Betrag"}));
        ASSERT_TRUE(shown["pruefung"].is_object()) << shown.dump();
        EXPECT_EQ(shown["pruefung"]["lesbar"], 1) << shown["pruefung"].dump();
        EXPECT_EQ(shown["pruefung"]["verworfen_anzahl"], 0);
        const json done = execute(shown, controls);
        // The bookings of the earlier cases are still in the ledger with the same date and amount.
        // This one is imported all the same, because a different description makes it a different
        // booking.
        EXPECT_EQ(done["imported"], 1) << done.dump();
        EXPECT_EQ(count_bookings(fmt_where(c.text)), 1);
    }
}

TEST_F(WizardReadingTest, RowsLeftOutAreListedWithTheirReasonAndAnImportOfNothingSavesNoLayout) {
    const std::string file =
        "Datum;Text;Betrag\n"
        "2025/13/45;Monat 13;-1,00\n"
        "02.11.2025;kein Betrag;\n"
        "02.11.2025;Betrag Text;n. v.\n"
        ";;\n"
        ";ohne Datum;-2,00\n";
    const json shown = preview_of("nichts.csv", file);
    ASSERT_TRUE(shown["pruefung"].is_object()) << shown.dump();
    // A reference into `shown`, which has to live as long as `check` is used.
    const json& check = shown["pruefung"];
    EXPECT_EQ(check["lesbar"], 0);
    EXPECT_EQ(check["verworfen_anzahl"], 5);
    std::vector<std::pair<int, std::string>> listed;
    // "zeile" counts the data rows from 1, not the lines of the file: the row with month 13 is
    // number 1, although it is the second line of the text.
    for (const json& row : check["verworfen"]) listed.emplace_back(row["zeile"].get<int>(), row["grund"].get<std::string>());
    // An empty cell and an unreadable one have different reasons: "kein Betrag" for nothing,
    // "Betrag nicht lesbar" for "n. v.". A row of nothing but separators is an empty row and not
    // one without a date.
    const std::vector<std::pair<int, std::string>> expected{
        {1, "Datum nicht lesbar"}, {2, "kein Betrag"}, {3, "Betrag nicht lesbar"}, {4, "leere Zeile"}, {5, "kein Datum"}};
    EXPECT_EQ(listed, expected);

    json options{{"mapping", DATE_TEXT_AMOUNT}, {"save_layout", true}, {"layout_name", "Leer"}};
    const json done = execute(shown, options);
    EXPECT_EQ(done["imported"], 0);
    EXPECT_EQ(done["verworfen"], 5);
    // Saving was asked for, but an assignment that yields no booking is probably wrong and would
    // be offered again with the next file. The import still answers with 200 and gives the reason
    // in a note.
    EXPECT_TRUE(done["layout_saved"].is_null());
    EXPECT_EQ(done["layout_hinweis"], "Layout nicht gespeichert: mit dieser Zuordnung wurde keine Buchung importiert.");
    EXPECT_EQ(body_of(anna->get("/upload/layouts"))["layouts"].size(), 4u);
}

TEST_F(WizardReadingTest, AFileWithoutATableShowsItsFirstLinesAndIsRescuedByTheControls) {
    // One column at first sight: a title line and "|" between the fields.
    const std::string file = "Kreisbank Umsatzliste November\nDatum|Text|Betrag\n02.11.2025|Gerettet|-5,00\n";
    const json shown = preview_of("kreisbank.csv", file);
    (void)shown;
    // The wrong delimiter is no failed request here: sniff() expects status 200. The answer has no
    // columns but the raw lines, from which the user can see which delimiter and title line to
    // choose.
    const json semicolon = sniff(shown["tmp_file"], {{"delimiter", ";"}});
    EXPECT_EQ(semicolon["table_error"].get<std::string>().rfind("Keine Tabelle erkannt", 0), 0u);
    EXPECT_TRUE(semicolon["columns"].empty());
    EXPECT_EQ(semicolon["raw_lines"], json({"Kreisbank Umsatzliste November", "Datum|Text|Betrag", "02.11.2025|Gerettet|-5,00"}));
    // A failed reading must not remove the file, because the page and the second attempt below
    // open the same one.
    EXPECT_TRUE(fs::exists(preview_folder("anna") / shown["tmp_file"].get<std::string>()));

    // The wizard page opens a preview file stored before, by its name.
    const WebAnswer page = anna->get("/upload/wizard?vorschau=" + shown["tmp_file"].get<std::string>());
    EXPECT_NE(page.body.find("data-vorschau=\"" + shown["tmp_file"].get<std::string>() + "\""), std::string::npos);

    // Skipping one row drops the title line, and "|" splits the next one into the three headings.
    // The answer is then passed to execute(), which takes delimiter and skip_rows from it.
    const json rescued = sniff(shown["tmp_file"], {{"delimiter", "|"}, {"skip_rows", 1}, {"mapping", DATE_TEXT_AMOUNT}});
    EXPECT_TRUE(rescued["table_error"].is_null());
    EXPECT_EQ(rescued["columns"], json({"Datum", "Text", "Betrag"}));
    EXPECT_EQ(execute(rescued, {{"mapping", DATE_TEXT_AMOUNT}})["imported"], 1);
    EXPECT_EQ(count_bookings("beschreibung = 'Gerettet' AND soll = 5"), 1);
}

TEST_F(WizardReadingTest, TheBuiltinIngLayoutAndTheUploadFindEachOthersBookings) {
    // Passes nothing but the layout's assignment; delimiter, encoding and header line come from
    // the preview. "leser" names the reader that fits the file, and it has to be ING's own, or the
    // wizard would store descriptions the upload does not recognise.
    const auto wizard_with_ing_layout = [&](const std::string& content) {
        const json shown = preview_of("Umsaetze.csv", content);
        const json ing = shown["layouts"][0];
        EXPECT_EQ(shown["pruefung"]["leser"], "ING CSV");
        return execute(shown, {{"mapping", ing["mapping"]}});
    };
    // Wizard first, then the upload of the same export.
    const json first = wizard_with_ing_layout(ing_export(4, "Markt"));
    EXPECT_EQ(first["imported"], 4);
    EXPECT_NE(upload("Umsaetze.csv", ing_export(4, "Markt")).find(" · 0 importiert · bereits vorhanden: 4"), std::string::npos);
    // The wizard stores payee and purpose joined by " | ", as the upload does. This common form is
    // what lets the two ways find each other's bookings.
    EXPECT_EQ(count_bookings("beschreibung LIKE 'Markt | Einkauf Markt %'"), 4);
    // Upload first, then the wizard.
    EXPECT_NE(upload("Kiosk.csv", ing_export(3, "Kiosk")).find(" · 3 importiert · bereits vorhanden: 0"), std::string::npos);
    const json second = wizard_with_ing_layout(ing_export(3, "Kiosk"));
    EXPECT_EQ(second["imported"], 0);
    EXPECT_EQ(second["skipped"], 3);
    // Four market and three kiosk bookings. Each export was read twice, once in each way, and
    // stored once.
    EXPECT_EQ(count_bookings("1 = 1"), 7);
}

TEST_F(WizardReadingTest, AnOwnAssignmentReportsProbableDuplicatesAndStoresThemOnlyWhenTicked) {
    // Puts two purchases into the ledger, "Laden | Einkauf Laden 0" for 1.00 and "Laden | Einkauf
    // Laden 1" for 2.00. The table below is compared with these two.
    EXPECT_NE(upload("Umsaetze.csv", ing_export(2, "Laden")).find(" · 2 importiert · "), std::string::npos);
    // The same two purchases in another bank's table (one named by its purpose), and two the
    // ledger does not have: another amount, another counterparty with the same amount.
    const std::string table =
        "Datum;Text;Betrag\n"
        "28.12.2024;Laden;-1,00\n"
        "28.12.2024;Einkauf Laden 1;-2,00\n"
        "28.12.2024;Laden;-7,00\n"
        "28.12.2024;Kiosk;-1,00\n";
    const json shown = sniff(preview_of("andere.csv", table)["tmp_file"], {{"mapping", DATE_TEXT_AMOUNT}});
    const json& check = shown["pruefung"];
    // Four rows split into two halves. Row 0 matches by payee and row 1 by purpose, each with the
    // same amount as its booking; -7,00 has no booking with that amount, and "Kiosk" shares the
    // amount but not the name.
    EXPECT_EQ(check["importierbar"], 2);
    EXPECT_EQ(check["wahrscheinliche_duplikate_anzahl"], 2);
    ASSERT_EQ(check["wahrscheinliche_duplikate"].size(), 2u);
    // "nr" counts from 0 and is the number the page sends back in "duplikate_importieren". It is
    // not the "zeile" of the rejected rows, which starts at 1.
    EXPECT_EQ(check["wahrscheinliche_duplikate"][0]["nr"], 0);
    EXPECT_EQ(check["wahrscheinliche_duplikate"][0]["vorhanden"], "Laden | Einkauf Laden 0");

    EXPECT_EQ(check["wahrscheinliche_duplikate"][1]["vorhanden"], "Laden | Einkauf Laden 1");
    // No row is ticked, so the two probable duplicates are left out and reported, and the import
    // still succeeds with the other two.
    const json untouched = execute(shown, {{"mapping", DATE_TEXT_AMOUNT}});
    EXPECT_EQ(untouched["imported"], 2);
    EXPECT_EQ(untouched["wahrscheinliche_duplikate"], 2);
    EXPECT_EQ(count_bookings("(soll = 1 OR soll = 2) AND beschreibung LIKE 'Laden%'"), 2);

    // The same table again with the first row ticked: that one is stored, the other still not.
    const json again = sniff(preview_of("andere.csv", table)["tmp_file"], {{"mapping", DATE_TEXT_AMOUNT}});
    // The list holds the numbers of the ticked rows, here row 0.
    const json ticked = execute(again, {{"mapping", DATE_TEXT_AMOUNT}, {"duplikate_importieren", {0}}});
    EXPECT_EQ(ticked["imported"], 1);
    // The two skipped rows are -7,00 and "Kiosk", stored by the run before and now known exactly.
    // Row 1 is counted apart as a probable duplicate, so the four rows add up as 1 imported, 2
    // skipped and 1 probable.
    EXPECT_EQ(ticked["skipped"], 2);
    EXPECT_EQ(ticked["wahrscheinliche_duplikate"], 1);
    // The original purchase and the ticked row. The filter on the description keeps the kiosk
    // booking out, which also has the amount 1.
    EXPECT_EQ(count_bookings("soll = 1 AND beschreibung LIKE 'Laden%'"), 2);
    EXPECT_EQ(count_bookings("soll = 2"), 1);
}

TEST_F(WizardReadingTest, AFreshLedgerHasNoDuplicatesWhateverTheFileRepeats) {
    // Identical rows, rows that differ only in the purpose, in no order of dates.
    std::string table = "Datum;Text;Zweck;Betrag\n";
    for (int day = 1; day <= 28; ++day) {
        // Three rows for each day, two of them identical. Rows of one file must not be taken for
        // duplicates of each other, since two equal purchases on a day are possible.
        for (const char* purpose : {"Anna", "Ben", "Anna"}) table += fmt_day(day) + ";Telefon;" + purpose + ";-19,99\n";
        // Adds a fourth row on another day, to break the order of dates: day 1 gives 11 % 28 + 1 =
        // 12, day 2 gives 23, day 3 gives 6. As 11 and 28 share no factor, each day is hit once,
        // so each date ends up with four rows.
        table += fmt_day((day * 11) % 28 + 1) + ";Telefon;Anna;-19,99\n";
    }
    const json mapping{{"datum", "Datum"}, {"beschreibung", "Text"}, {"kommentar", "Zweck"}, {"betrag", "Betrag"}};
    const json shown = sniff(preview_of("telefon.csv", table)["tmp_file"], {{"mapping", mapping}});
    // 28 days with four rows each are 112. The check and the import have to agree on this number,
    // so neither may drop a repeated row.
    EXPECT_EQ(shown["pruefung"]["importierbar"], 28 * 4);
    EXPECT_EQ(shown["pruefung"]["vorhanden"], 0);
    EXPECT_EQ(shown["pruefung"]["wahrscheinliche_duplikate_anzahl"], 0);
    const json done = execute(shown, {{"mapping", mapping}});
    EXPECT_EQ(done["imported"], 28 * 4);
    EXPECT_EQ(done["skipped"], 0);

    // The bank's own export with two identical purchases and purposes that differ.
    const json ing = preview_of("Umsaetze.csv", ing_export(3, "Bahn"));
    EXPECT_EQ(ing["pruefung"]["importierbar"], 3);
    EXPECT_EQ(execute(ing, {{"mapping", ing["layouts"][0]["mapping"]}})["skipped"], 0);
}

// Real exports from public sources, where the samples are present: each one a built-in layout
// fits goes through the wizard with that layout on a fresh ledger (no row taken for a
// duplicate), and the upload of the same file afterwards adds nothing.
TEST_F(WizardReadingTest, SampleExportsThroughTheWizardAreKnownToTheUpload) {
    // Built from a path set at compile time, so the test does not depend on the folder it is
    // started from.
    const fs::path samples = fs::path(ZENTAVO_TEST_SOURCE_DIR) / ".." / ".." / "shared" / "samples";
    if (!fs::is_directory(samples)) GTEST_SKIP() << "no sample folder at " << samples;
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(samples)) {
        const std::string extension = entry.path().extension().string();
        if (entry.is_regular_file() && (extension == ".csv" || extension == ".CSV")) files.push_back(entry.path());
    }
    // A directory is listed in no particular order. Sorting makes the runs repeatable and a
    // failure easier to find again.
    std::sort(files.begin(), files.end());
    int with_layout = 0;
    for (const fs::path& file : files) {
        const std::string name = file.filename().string();
        SCOPED_TRACE(name);
        // Each file starts with an empty ledger, so a row counted as skipped can only have been
        // matched within its own file.
        sql("DELETE FROM buchungen");
        // Uses preview() and not preview_of(), which expects status 200: a sample the wizard
        // refuses is passed over here and is no failure.
        const json shown = body_of(preview(*anna, name, read_text(file)));
        // The order of the conditions matters, because value() throws on anything but an object. A
        // missing "leser" is read as null, so files without a fitting built-in reader are passed
        // over in the same way.
        if (!shown.contains("pruefung") || !shown["pruefung"].is_object() || shown["pruefung"].value("leser", json()).is_null()) continue;
        ++with_layout;
        json layout;
        // The detected format is the id of the layout to use, so the layout is looked up by id and
        // not by its position in the list.
        for (const json& candidate : shown["layouts"]) {
            if (candidate["id"] == shown["detected_format"]) layout = candidate;
        }
        const json done = execute(shown, {{"mapping", layout["mapping"]}});
        EXPECT_GT(done["imported"].get<int>(), 0) << done.dump();
        EXPECT_EQ(done["skipped"], 0) << done.dump();
        // The number stored is noted before the upload and compared after it. The message alone
        // could say "0 importiert" while rows were added.
        const std::int64_t stored = count_bookings("1 = 1");
        const std::string again = upload(name, read_text(file));
        EXPECT_NE(again.find(" · 0 importiert · "), std::string::npos) << again;
        EXPECT_EQ(count_bookings("1 = 1"), stored);
    }
    // With samples present, at least one has to fit a built-in layout. Otherwise the loop would
    // have passed over each file and the test would succeed without checking anything.
    EXPECT_GT(with_layout, 0);
}

}  // namespace
}  // namespace zentavo::test
