// The import history over real HTTP: every way into the ledger leaves one batch, and undoing a
// batch removes its bookings (or puts an update's old values back) with the user's choices.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>

#include "support/backend_test.h"
#include "support/bank_files.h"
#include "util/crypto.h"

namespace zentavo::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// One expense and one income, in this order; the update test relies on it when it takes the ids by
// position. The income has a thousands dot as well as the decimal comma.
const std::string NORDBANK =
    "Tag;Gegenüber;Umsatz;Notiz\n"
    "03.02.2024;Kino Zentral;-12,50;Film\n"
    "04.02.2024;Arbeitgeber GmbH;2.100,00;Lohn\n";
// Booking field to column heading; the headings must match the first line of NORDBANK letter for
// letter. No category is mapped, which is why the update test finds 'Sonstiges' on the untouched
// booking.
const json NORDBANK_MAPPING = {{"datum", "Tag"}, {"beschreibung", "Gegenüber"}, {"betrag", "Umsatz"}, {"kommentar", "Notiz"}};

// Most tests bring a file in, take its batch from newest_batch(), look into it with batch() and
// then call undo(); the database is read directly where the answer alone would prove too little.
class ImportHistoryTest : public BackendTest {
protected:
    fs::path receipts() const { return dir / "data" / "belege"; }

    // With exceptions off, a body that is not JSON becomes a discarded value, so the parse itself
    // does not throw and the caller's expectation is what fails.
    static json body_of(const WebAnswer& answer) { return json::parse(answer.body, nullptr, false); }

    // The 302 only says that the form was taken: an import that fails is redirected too, as the
    // trigger test below relies on. Callers must look at the history, the bookings or the flashes.
    void upload(const std::string& name, const std::string& content) {
        const std::string token = anna->get("/upload").csrf_token();
        ASSERT_EQ(anna->post_multipart("/upload_csv", {{"csrf_token", token}}, {{"csv_file", name, content}}).status, 302);
    }
    // As the pages' scripts send JSON: with the token, asking for JSON back.
    WebAnswer send(WebClient& browser, const std::string& path, const json& body) {
        // The token is fetched with the same browser that posts, so ben's requests carry ben's
        // token and a refusal is not about the token.
        return browser.post_body(path, body.dump(), "application/json", {{"X-CSRF-Token", browser.fresh_token("/upload")}, {"Accept", "application/json"}});
    }
    // The empty default stands for a user who ticked nothing: edited bookings and those with a
    // receipt are kept.
    WebAnswer undo(std::int64_t batch, const json& body = json::object()) {
        return send(*anna, "/api/importe/" + std::to_string(batch) + "/rueckgaengig", body);
    }
    // Relies on the list coming newest first. An empty history gives null, so callers that read an
    // "id" from it at once throw and fail.
    json newest_batch() {
        const WebAnswer answer = anna->get("/api/importe");
        EXPECT_EQ(answer.status, 200) << answer.body;
        const json list = body_of(answer);
        return list.empty() ? json() : list[0];
    }
    json batch(std::int64_t id) { return body_of(anna->get("/api/importe/" + std::to_string(id))); }
    // The batch must still hold a booking; for an empty id list the conversion from null throws.
    std::int64_t first_booking_of(std::int64_t id) { return batch(id)["buchung_ids"][0].get<std::int64_t>(); }

    // A wizard preview of `content`, its name in the user's folder.
    std::string preview(const std::string& content) {
        const WebAnswer answer =
            anna->post_multipart("/upload/preview", {{"csrf_token", anna->fresh_token("/upload/wizard")}}, {{"csv_file", "nordbank.csv", content}});
        EXPECT_EQ(answer.status, 200) << answer.body;
        return body_of(answer)["tmp_file"];
    }
    // The file is named with a full Windows path on purpose: the history is expected to show only
    // "nordbank.csv".
    json wizard_body(const std::string& tmp_file) {
        return {{"tmp_file", tmp_file}, {"datei", "C:\\Exporte\\nordbank.csv"}, {"mapping", NORDBANK_MAPPING},
                {"delimiter", ";"},     {"encoding", "utf-8"},                  {"skip_rows", 0}};
    }

    // The edit form sent back as stored, with a receipt: no value changes.
    void attach_receipt(std::int64_t id) {
        const db::Row row = backend->database().with_connection(
            [&](db::Connection& c) { return c.execute("SELECT * FROM buchungen WHERE id = %s", {id}).fetchone().value(); });
        // An expense has its amount in soll, an income in haben; the same test picks the form's
        // "typ" below.
        const double amount = row["soll"].as_double() > 0 ? row["soll"].as_double() : row["haben"].as_double();
        // Counts in cents and then sets the comma: 12.5 becomes 1250 and then "12,50". The added
        // 0.5 rounds, since the cast cuts off: 19.99 * 100 is slightly below 1999 in a double and
        // would otherwise give 1998.
        std::string betrag = std::to_string(static_cast<long>(amount * 100 + 0.5));
        betrag.insert(betrag.size() - 2, ",");
        const std::string path = "/edit/" + std::to_string(id);
        // Every value goes back as it was read. If one differed, the booking could count as edited
        // as well, and the cases that tell a receipt from an edit would no longer do so.
        const WebAnswer saved = anna->post_multipart(path,
                                                     {{"datum", row["datum"].as_text().substr(0, 10)},
                                                      {"betrag", betrag},
                                                      {"typ", row["soll"].as_double() > 0 ? "Ausgaben" : "Einnahmen"},
                                                      {"art", row["art"].as_text()},
                                                      {"beschreibung", row["beschreibung"].as_text()},
                                                      {"kategorie", row["kategorie"].as_text()},
                                                      {"konto", row["konto"].as_text()},
                                                      {"gegen_iban", row["gegen_iban"].is_null() ? "" : row["gegen_iban"].as_text()},
                                                      {"csrf_token", anna->get(path).csrf_token()}},
                                                     {{"beleg_file", "quittung.pdf", "%PDF-1.4"}});
        ASSERT_EQ(saved.status, 302);
    }
    // The path is relative to receipts(). The undo test skips its file check when this is empty.
    std::string receipt_of(std::int64_t id) {
        return backend->database().with_connection(
            [&](db::Connection& c) { return c.execute("SELECT beleg_pfad FROM buchungen WHERE id = %s", {id}).fetchone()->at(0).as_text(); });
    }
    // Changes the booking the way a user does, through the route; an UPDATE by sql() would not go
    // through the backend's own handling of an edit.
    void edit_comment(std::int64_t id) {
        const WebAnswer patched = anna->send("PATCH", "/api/buchungen/" + std::to_string(id), json{{"field", "kommentar"}, {"value", "von Hand"}}.dump(),
                                             "application/json", {{"X-CSRF-Token", anna->fresh_token("/buchungen")}});
        ASSERT_EQ(patched.status, 200) << patched.body;
    }
};

// Three rows of an ING export are uploaded; something happens to the first booking; the undo
// with the user's choice removes some and keeps the rest; the same file then imports again what
// is gone.
TEST_F(ImportHistoryTest, UndoRemovesTheBatchAndKeepsWhatTheUserChangedUnlessTicked) {
    // `choice` is the body of the undo. `removed` and `kept` add up to the three uploaded rows,
    // and `receipt_file_stays` counts only where since_import attached a receipt.
    struct Case {
        const char* name;
        std::function<void(std::int64_t booking)> since_import;
        json choice;
        std::int64_t removed, kept;
        bool receipt_file_stays;
    };
    // The two ticks are independent. "auch_bearbeitete" does not release a booking with a receipt,
    // and "auch_belege" alone is enough for it, because attaching a receipt is not an edit.
    const Case cases[] = {
        {"untouched", nullptr, json::object(), 3, 0, false},
        {"edited", [this](std::int64_t id) { edit_comment(id); }, json::object(), 2, 1, false},
        {"edited, ticked", [this](std::int64_t id) { edit_comment(id); }, {{"auch_bearbeitete", true}}, 3, 0, false},
        {"receipt", [this](std::int64_t id) { attach_receipt(id); }, json::object(), 2, 1, true},
        {"receipt, only edited ticked", [this](std::int64_t id) { attach_receipt(id); }, {{"auch_bearbeitete", true}}, 2, 1, true},
        {"receipt, removed too", [this](std::int64_t id) { attach_receipt(id); }, {{"auch_belege", true}}, 3, 0, false},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one database, so each round has its own payee, Markt1 to Markt6, and the
        // LIKE below counts only its own bookings. From ten cases on, 'Markt1%' would also match
        // Markt10.
        const std::string payee = "Markt" + std::to_string(++round);
        const std::string file = ing_export(3, payee);
        upload("Umsaetze.csv", file);
        const std::int64_t id = newest_batch()["id"].get<std::int64_t>();
        // Must be read before the undo, after which the batch lists only the bookings that were
        // kept.
        const std::int64_t first = first_booking_of(id);
        if (c.since_import) c.since_import(first);
        // Also read before the undo, which may delete the row that holds the path.
        const std::string receipt = c.since_import ? receipt_of(first) : "";

        const WebAnswer undone = undo(id, c.choice);
        ASSERT_EQ(undone.status, 200) << undone.body;
        EXPECT_EQ(body_of(undone), (json{{"entfernt", c.removed}, {"behalten", c.kept}}));
        EXPECT_EQ(count_bookings("beschreibung LIKE '" + payee + "%'"), c.kept);
        // Only the first booking is ever touched, so it is the one that may be kept, and its count
        // equals c.kept, 0 or 1. A case that keeps more than one would need its own expectation
        // here.
        EXPECT_EQ(count_bookings("id = " + std::to_string(first)), c.kept);
        if (!receipt.empty()) {
            EXPECT_EQ(fs::exists(receipts() / receipt), c.receipt_file_stays) << receipt;
        }
        // An undone batch stays in the history, marked as undone.
        const json after = batch(id);
        EXPECT_TRUE(after["rueckgaengig"].get<bool>());
        EXPECT_EQ(after["buchung_ids"].size(), static_cast<std::size_t>(c.kept));

        // The same file again: what the undo removed comes back, nothing twice.
        upload("Umsaetze.csv", file);
        // With two removed and one kept, the file brings in two and finds the third already there,
        // even though that one was edited or has a receipt: three bookings again.
        EXPECT_EQ(newest_batch()["importiert"], c.removed);
        EXPECT_EQ(count_bookings("beschreibung LIKE '" + payee + "%'"), 3);
    }
}

// An update sent in two parts, as the wizard sends a long list: one batch, undone as a whole.
TEST_F(ImportHistoryTest, AnUndoneUpdateGetsItsOldValuesBack) {
    ASSERT_EQ(send(*anna, "/upload/execute", wizard_body(preview(NORDBANK))).status, 200);
    const std::int64_t created = newest_batch()["id"].get<std::int64_t>();
    const json ids = batch(created)["buchung_ids"];
    const std::int64_t kino = ids[0].get<std::int64_t>(), lohn = ids[1].get<std::int64_t>();
    // Gives the booking values that no import sets, so the undo must restore these and not a
    // default. Done by SQL, it leaves manually_edit at 0, which the undo has to bring back too.
    sql("UPDATE buchungen SET kategorie = 'Freizeit', kategorie2 = 'Kino' WHERE id = %s", {kino});
    const std::string tmp_file = preview(NORDBANK);
    // Sends one booking per call. A null import_id opens a new batch; the id from that answer
    // makes the next call add to the same one.
    const auto part = [&](std::int64_t id, const json& fields, const json& import_id) {
        return send(*anna, "/upload/update",
                    {{"updates", {{{"buchung_id", id}, {"fields", fields}}}}, {"datei", "nordbank.csv"}, {"tmp_file", tmp_file}, {"import_id", import_id}});
    };
    const WebAnswer first = part(kino, {{"kategorie", "Kultur"}, {"kommentar", "Abendvorstellung"}}, nullptr);
    ASSERT_EQ(first.status, 200) << first.body;
    const json update_id = body_of(first)["import_id"];
    ASSERT_EQ(part(lohn, {{"kategorie", "Einnahmen"}}, update_id).status, 200);
    // Only an update of the owner still in place can be continued.
    EXPECT_TRUE(refused_with_error(part(lohn, {{"kategorie", "Gehalt"}}, created), 404, "Import nicht gefunden"));
    // Both parts must be in one batch, so the newest has the id of the first answer and counts 2.
    const json update = newest_batch();
    EXPECT_EQ(update["id"], update_id);
    EXPECT_EQ(update["art"], "wizard_update");
    EXPECT_EQ(update["importiert"], 2);
    EXPECT_EQ(count_bookings("kategorie = 'Kultur' AND kommentar = 'Abendvorstellung' AND manually_edit = 1"), 1);

    // For an update "entfernt" counts the bookings set back, not deleted ones.
    EXPECT_EQ(body_of(undo(update_id.get<std::int64_t>())), (json{{"entfernt", 2}, {"behalten", 0}}));
    // The comment returns to 'Film', which came from the file's Notiz column, and the category to
    // what the SQL above had set.
    EXPECT_EQ(count_bookings("id = " + std::to_string(kino) + " AND kategorie = 'Freizeit' AND kategorie2 = 'Kino' AND kommentar = 'Film' "
                             "AND manually_edit = 0"),
              1);
    EXPECT_EQ(count_bookings("id = " + std::to_string(lohn) + " AND kategorie = 'Sonstiges' AND manually_edit = 0"), 1);
    EXPECT_EQ(count_bookings("1 = 1"), 2);  // an update's undo removes nothing
    // After the undo the batch is closed: a late part of the same update is refused just like one
    // for a batch that is no update.
    EXPECT_TRUE(refused_with_error(part(lohn, {{"kategorie", "Gehalt"}}, update_id), 404, "Import nicht gefunden"));
}

// The refusals come first, while the batch can still be undone; after the successful undo at the
// end, a 400 for the repeated call would hide them.
TEST_F(ImportHistoryTest, UndoIsRefusedTwiceForOtherOwnersAndWithoutTheWriteRight) {
    upload("Umsaetze.csv", ing_export(2, "Laden"));
    const std::int64_t id = newest_batch()["id"].get<std::int64_t>();
    create_user(*anna, "ben", "pw-ben");
    WebClient ben(backend->port());
    ASSERT_TRUE(ben.login("ben", "pw-ben"));
    const std::string path = "/api/importe/" + std::to_string(id);
    // Ben's own data: anna's batch does not exist there.
    EXPECT_TRUE(refused_with_error(ben.get(path), 404, "Import nicht gefunden"));
    EXPECT_TRUE(refused_with_error(send(ben, path + "/rueckgaengig", json::object()), 404, "Import nicht gefunden"));
    // The list must be empty as well, not just the single batch hidden.
    EXPECT_EQ(body_of(ben.get("/api/importe")), json::array());

    // Reading anna's data, ben sees her history but may not undo.
    sql("INSERT INTO data_shares (owner_id, grantee_id, can_write) VALUES ('anna', 'ben', 0)");
    // From here on ben's requests work on anna's data, so the same path that gave 404 now finds
    // the batch and the missing write right gives 403.
    ben.post_form("/context/switch", {{"owner_id", "anna"}, {"csrf_token", ben.get("/dashboard").csrf_token()}});
    EXPECT_EQ(body_of(ben.get("/api/importe")).size(), 1u);
    EXPECT_TRUE(refused_with_error(send(ben, path + "/rueckgaengig", json::object()), 403, "Kein Schreibrecht im aktuellen Datenbereich"));
    const WebAnswer page = ben.get("/upload");
    // The page carries the right in this attribute; empty means that ben may not write.
    EXPECT_NE(page.body.find("id=\"import-history\" data-can-write=\"\""), std::string::npos);

    // Anna may write, but this request has no token. It is a 403 like ben's, so the message is
    // what tells the two apart.
    EXPECT_TRUE(refused_with_error(anna->post_body(path + "/rueckgaengig", "{}", "application/json"), 403, "CSRF-Token ungültig"));
    // None of the three refused undos removed a booking.
    EXPECT_EQ(count_bookings("1 = 1"), 2);
    ASSERT_EQ(undo(id).status, 200);
    EXPECT_TRUE(refused_with_error(undo(id), 400, "Bereits rückgängig gemacht"));
    EXPECT_TRUE(refused_with_error(anna->get("/api/importe?seite=0"), 400, "Ungültige Seite: erwartet wird eine Zahl ab 1."));
}

TEST_F(ImportHistoryTest, EveryPathRecordsOneBatchOfWhatItStored) {
    // A file whose rows are all known still makes its batch, which holds no bookings.
    upload("Umsaetze.csv", ing_export(3, "Doppelt"));
    upload("Umsaetze.csv", ing_export(3, "Doppelt"));
    const json repeated = newest_batch();
    EXPECT_EQ(repeated["importiert"], 0);
    EXPECT_EQ(repeated["duplikate"], 3);
    EXPECT_EQ(repeated["uebersprungen"], 0);
    EXPECT_EQ(batch(repeated["id"].get<std::int64_t>())["buchung_ids"], json::array());

    // `run` performs the import and returns the exact bytes it sent, so that the recorded size and
    // SHA-256 can be checked against them.
    struct Path {
        const char* art;
        const char* datei;
        const char* format;
        std::function<std::string()> run;  // gives the file's bytes
        std::int64_t imported;
    };
    // The order matters: the reimport comes last because it exports what all the others stored, 3
    // from the repeated file, 3 from the upload, 2 from the folder and 2 from the wizard, which
    // makes its 10.
    const Path paths[] = {
        {"upload", "Post.csv", "ING CSV",
         [this] {
             const std::string file = ing_export(3, "Post");
             upload("Post.csv", file);
             return file;
         },
         3},
        {"manual", "ordner.csv", "ING CSV",
         [this] {
             const std::string file = ing_export(2, "Ordner");
             // Placed straight into the import folder. Binary mode keeps the bytes as they are, or
             // the recorded size and hash could differ on a platform that translates line ends.
             std::ofstream(dir.path() / "data" / "import" / "ordner.csv", std::ios::binary) << file;
             EXPECT_EQ(anna->post_form("/import_data", {{"csrf_token", anna->get("/dashboard").csrf_token()}}).status, 302);
             return file;
         },
         2},
        {"wizard", "nordbank.csv", "Import-Assistent",
         [this] {
             EXPECT_EQ(send(*anna, "/upload/execute", wizard_body(preview(NORDBANK))).status, 200);
             return NORDBANK;
         },
         2},
        {"reimport", "alle_buchungen.csv", "Zentavo-Export",
         [this] {
             // All bookings out, the ledger emptied, the file back in.
             const std::string file = anna->get("/settings/export-all").body;
             // Without this every exported row would already be known and the reimport would store
             // nothing.
             sql("DELETE FROM buchungen");
             EXPECT_EQ(anna->post_multipart("/settings/import", {{"csrf_token", anna->get("/dashboard").csrf_token()}},
                                              {{"csv_file", "alle_buchungen.csv", file}})
                           .status,
                       302);
             return file;
         },
         10},
    };
    // Starts at the last batch made above. Each path must then give a higher id, so a path that
    // records nothing cannot pass with the batch of the one before.
    std::int64_t previous = repeated["id"].get<std::int64_t>();
    for (const Path& path : paths) {
        SCOPED_TRACE(path.art);
        const std::string content = path.run();
        const json line = newest_batch();
        ASSERT_TRUE(line.is_object());
        ASSERT_GT(line["id"].get<std::int64_t>(), previous);
        previous = line["id"].get<std::int64_t>();
        const json detail = batch(previous);
        EXPECT_EQ(detail["art"], path.art);
        EXPECT_EQ(detail["datei"], path.datei);
        EXPECT_EQ(detail["format"], path.format);
        EXPECT_EQ(detail["benutzer"], "anna");
        EXPECT_EQ(detail["importiert"], path.imported);
        EXPECT_EQ(detail["rueckgaengig"], false);
        EXPECT_EQ(detail["groesse"], static_cast<std::int64_t>(content.size()));
        EXPECT_EQ(detail["sha256"], util::sha256_hex(content));
        EXPECT_EQ(detail["buchung_ids"].size(), static_cast<std::size_t>(path.imported));
    }
    // Newest first, a page at a time.
    const json list = body_of(anna->get("/api/importe"));
    // Two uploads of the repeated file and one batch for each of the four paths.
    ASSERT_EQ(list.size(), 6u);
    EXPECT_EQ(list[0]["art"], "reimport");
    // The last entry is the oldest, the first upload of the repeated file, when nothing was known
    // yet.
    EXPECT_EQ(list[5]["duplikate"], 0);
    EXPECT_EQ(body_of(anna->get("/api/importe?seite=2")), json::array());
}

// The batch is written in the transaction of its bookings: where the history refuses the batch,
// no booking of it stays either.
TEST_F(ImportHistoryTest, ARefusedBatchLeavesNoneOfItsBookings) {
    // In SQLite, RAISE(ABORT) undoes only the failing statement and leaves the transaction open.
    // Bookings written before the batch therefore disappear only if the backend rolls the whole
    // transaction back.
    sql("CREATE TRIGGER refuse_batches BEFORE INSERT ON import_batches BEGIN SELECT RAISE(ABORT, 'kein Verlauf'); END");
    struct Path {
        const char* name;
        std::function<bool()> refused;  // whether the page said the import failed
    };
    // Each path reports failure in its own way: the upload and the reimport redirect and leave a
    // flash for the next page, the wizard answers with a 5xx status.
    const Path paths[] = {
        {"upload",
         [this] {
             upload("Umsaetze.csv", ing_export(3, "Laden"));
             const std::vector<std::string> flashes = anna->get("/upload").flashes();
             // rfind with position 0 tests for a prefix, so the rest of the message may vary;
             // exactly one flash also rules out a success message beside the error.
             return flashes.size() == 1 && flashes[0].rfind("error: Fehler beim Import", 0) == 0;
         }},
        {"wizard", [this] { return send(*anna, "/upload/execute", wizard_body(preview(NORDBANK))).status >= 500; }},
        {"reimport",
         [this] {
             // Written by hand in the export's format, because the ledger is empty here and an
             // export would have no row to bring back.
             const std::string file = "Datum;Art;Beschreibung;Soll;Haben;Kategorie;Unterkategorie;Konto;Gegen-IBAN\r\n"
                                      "01.02.2025;Karte;Kiosk;2,00;0,00;Essen;;Bar;\r\n";
             anna->post_multipart("/settings/import", {{"csrf_token", anna->get("/dashboard").csrf_token()}}, {{"csv_file", "alle.csv", file}});
             const std::vector<std::string> flashes = anna->get("/dashboard").flashes();
             return flashes.size() == 1 && flashes[0].rfind("error: Fehler beim Importieren", 0) == 0;
         }},
    };
    for (const Path& path : paths) {
        SCOPED_TRACE(path.name);
        EXPECT_TRUE(path.refused());
        // Checked after each path, so bookings left behind are reported under the path that left
        // them.
        EXPECT_EQ(count_bookings("1 = 1"), 0);
    }
    EXPECT_EQ(body_of(anna->get("/api/importe")), json::array());
}

TEST_F(ImportHistoryTest, TheEditPageNamesTheBatchOfAnImportedBooking) {
    upload("Umsaetze.csv", ing_export(1, "Kiosk"));
    const json line = newest_batch();
    const std::string when = line["zeitpunkt"];  // YYYY-MM-DD HH:MM:SS
    // Turns the stored time into the page's form and drops the seconds: "2024-02-03 16:57:41"
    // becomes "importiert am 03.02.2024 16:57 aus Umsaetze.csv".
    const std::string shown = "importiert am " + when.substr(8, 2) + "." + when.substr(5, 2) + "." + when.substr(0, 4) + " " + when.substr(11, 5) +
                              " aus Umsaetze.csv";
    const WebAnswer page = anna->get("/edit/" + std::to_string(first_booking_of(line["id"].get<std::int64_t>())));
    EXPECT_NE(page.body.find(shown), std::string::npos);
}

}  // namespace
}  // namespace zentavo::test
