// The export tab's downloads and the re-import of all bookings over real HTTP.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "support/backend_test.h"
#include "util/dates.h"
#include "util/xlsx.h"

namespace zentavo::test {
namespace {

namespace fs = std::filesystem;

// Each test starts with two bookings of anna's and none of ben's, so what an import stored can be
// read off a plain count per owner.
class SettingsTransferTest : public BackendTest {
protected:
    // The base SetUp has to run first, as the insert needs the database of a running backend.
    void SetUp() override {
        BackendTest::SetUp();
        // The rows are chosen for the CSV: a semicolon inside a description forces quoting, NULL
        // in konto and kommentar must come out empty, and one booking is marked as business with a
        // comment.
        sql("INSERT INTO buchungen (datum, art, beschreibung, soll, haben, kategorie, konto, geschaeftlich, kommentar, user_id) VALUES "
            "('2026-03-05', 'Lastschrift', 'Miete; März', 800, 0, 'Wohnen', 'Giro', 0, NULL, 'anna'),"
            "('2026-03-20', 'Gutschrift', 'Honorar', 0, 1500, 'Einnahmen', NULL, 1, 'Rechnung 7', 'anna')");
    }

    std::int64_t count(const std::string& owner) {
        return backend->database().with_connection([&](db::Connection& c) {
            return c.execute("SELECT COUNT(*) FROM buchungen WHERE user_id = %s", {owner}).fetchone().value()[0].as_int();
        });
    }
    // Logged in as ben, who has no data of his own yet.
    WebClient ben() {
        // Creates the user, so a test can call this once only.
        create_user(*anna, "ben", "pw-ben");
        WebClient client(backend->port());
        EXPECT_TRUE(client.login("ben", "pw-ben"));
        return client;
    }
    static WebAnswer upload(WebClient& client, const std::string& filename, const std::string& content, bool with_token = true) {
        std::vector<std::pair<std::string, std::string>> fields;
        // The token travels as an ordinary field beside the file. Leaving it out is how the
        // refusal of an unprotected upload is tried.
        if (with_token) fields.emplace_back("csrf_token", client.get("/dashboard").csrf_token());
        return client.post_multipart("/settings/import", fields, {{"csv_file", filename, content}});
    }
    // The flash messages of the import, as the next page shows them.
    static std::vector<std::string> import_flashes(WebClient& client, const std::string& filename, const std::string& content) {
        const WebAnswer answer = upload(client, filename, content);
        // Refused files take this same redirect as good ones; only the message tells them apart.
        EXPECT_EQ(answer.status, 302) << answer.body;
        EXPECT_EQ(answer.header("Location"), "/settings?tab=export");
        return client.get("/dashboard").flashes();
    }
    // An attachment named prefix + today's local date (YYYYMMDD) + suffix; the day may turn
    // while the test runs.
    static void expect_attachment(const WebAnswer& answer, const std::string& prefix, const std::string& suffix) {
        // Kept in a local because `match` points into this string and is used further down.
        const std::string disposition = answer.header("Content-Disposition");
        // Taken after the answer arrived, so the date in the name can be at most this one. If the
        // file was named 20260305 just before midnight, today may be 20260306; the bound two
        // minutes back still allows the 5th. As YYYYMMDD the texts compare in date order.
        const std::string today = util::format_local(std::chrono::system_clock::now(), "%Y%m%d");
        // Prefix and suffix become part of the pattern, so callers must escape a dot, as in
        // "\\.csv".
        const std::regex expected("attachment; filename=\"" + prefix + "(\\d{8})" + suffix + "\"");
        std::smatch match;
        ASSERT_TRUE(std::regex_match(disposition, match, expected)) << disposition;
        EXPECT_LE(match[1].str(), today);
        EXPECT_GE(match[1].str(), util::format_local(std::chrono::system_clock::now() - std::chrono::minutes(2), "%Y%m%d"));
    }
};

// Sends anna's export through ben's import and back out again, then tries files that must be
// refused.
TEST_F(SettingsTransferTest, AllBookingsGoOutAndComeBackInAnotherOwner) {
    const WebAnswer exported = anna->get("/settings/export-all");
    ASSERT_EQ(exported.status, 200);
    EXPECT_EQ(exported.header("Content-Type"), "text/csv; charset=utf-8");
    expect_attachment(exported, "alle_buchungen_", "\\.csv");
    EXPECT_EQ(exported.body.substr(0, exported.body.find("\r\n")),
              "Datum;Art;Beschreibung;Soll;Haben;Kategorie;Unterkategorie;Konto;Gegen-IBAN;Erstellt am;Beleg-Pfad;Geschäftlich;Kommentar");
    // The newest booking comes first. The text stops just before "Erstellt am", whose value
    // varies; the next check starts again behind it, at the business flag.
    EXPECT_NE(exported.body.find("\r\n20.03.2026;Gutschrift;Honorar;0,00;1500,00;Einnahmen;;;;"), std::string::npos) << exported.body;
    EXPECT_NE(exported.body.find(";1;Rechnung 7\r\n05.03.2026;Lastschrift;\"Miete; März\";800,00;0,00;Wohnen;;Giro;;"), std::string::npos) << exported.body;

    WebClient ben_client = ben();
    // The ending is accepted in capitals too. anna's equal bookings do not count as duplicates,
    // because they are compared within one owner; ben's own are found the second time.
    EXPECT_EQ(import_flashes(ben_client, "Sicherung.CSV", exported.body), std::vector<std::string>{"success: Sicherung.CSV: 2 Buchungen erfolgreich importiert."});
    EXPECT_EQ(import_flashes(ben_client, "Sicherung.csv", exported.body), std::vector<std::string>{"warning: Sicherung.csv: Bereits vorhanden: 2."});
    EXPECT_EQ(count("ben"), 2);
    const WebAnswer again = ben_client.get("/settings/export-all");
    // The business flag and the comment survived the way out and in.
    EXPECT_NE(again.body.find(";1;Rechnung 7\r\n"), std::string::npos) << again.body;

    // Refusals: each with its message, nothing stored.
    struct Case {
        std::string filename, content, flash;
    };
    // The .txt file has valid content, so only its name can be the reason. The header with nine
    // columns passes the column check without the last four and fails just for having no bookings.
    // \xF6 is ö in Latin-1 and not valid UTF-8.
    const Case cases[] = {
        {"", "", "error: Keine Datei ausgewählt."},
        {"sicherung.txt", exported.body, "error: Nur CSV-Dateien sind erlaubt."},
        {"x.csv", "Datum;Betrag\r\n", "error: CSV-Datei hat nicht die erwarteten Spalten. Erwartet: Datum, Art, Beschreibung, Soll, Haben, Kategorie, "
                                       "Unterkategorie, Konto, Gegen-IBAN"},
        {"x.csv", "Datum;Art;Beschreibung;Soll;Haben;Kategorie;Unterkategorie;Konto;Gegen-IBAN\r\n", "error: x.csv: Keine Buchungen konnten importiert werden."},
        {"x.csv", "Datum;Art;Beschreibung;Soll;Haben;Kategorie;Unterkategorie;Konto;Gegen-IBAN\r\n01.01.2026;;Br\xF6tchen;1;0;;;;\r\n",
         "error: Fehler beim Importieren: Die Datei ist nicht in UTF-8 kodiert. Bitte als CSV in UTF-8 speichern (so, wie der Export sie schreibt)."},
    };
    for (const Case& item : cases) EXPECT_EQ(import_flashes(ben_client, item.filename, item.content), std::vector<std::string>{item.flash}) << item.flash;
    EXPECT_EQ(count("ben"), 2);
}

TEST_F(SettingsTransferTest, TheImportNeedsTheTokenAndTheWriteRight) {
    // Exported before the table is emptied, so the uploads carry good bookings and a count of 0
    // can only mean a refusal.
    const std::string exported = anna->get("/settings/export-all").body;
    sql("DELETE FROM buchungen");
    EXPECT_EQ(upload(*anna, "a.csv", exported, false).status, 403);
    EXPECT_EQ(count("anna"), 0);

    // A read-only grantee may download anna's bookings and rules but not import into them.
    WebClient ben_client = ben();
    sql("INSERT INTO data_shares (owner_id, grantee_id, can_write) VALUES ('anna', 'ben', 0)");
    ben_client.post_form("/context/switch", {{"owner_id", "anna"}, {"csrf_token", ben_client.get("/dashboard").csrf_token()}});
    // The upload takes its token while anna's data is active, so it passes the token check and is
    // stopped by the missing write right.
    const WebAnswer refused = upload(ben_client, "a.csv", exported);
    EXPECT_TRUE(refused_with_page(refused, 403, "Kein Schreibrecht im aktuellen Datenbereich."));
    EXPECT_EQ(count("anna"), 0);
    // The bookings must not end up in ben's own data instead.
    EXPECT_EQ(count("ben"), 0);
    EXPECT_EQ(ben_client.get("/settings/export-all").status, 200);
    EXPECT_EQ(ben_client.get("/settings/export-keywords").status, 200);
    // The log speaks of every user: administrators only.
    EXPECT_EQ(ben_client.get("/settings/download_log").status, 403);
}

// Reads the workbook back cell by cell, then downloads the log, which by then must mention that
// export.
TEST_F(SettingsTransferTest, KeywordWorkbookAndLogDownload) {
    // A rule in JSON form, one in plain text, and one of ben's that must not appear in anna's
    // export.
    sql(R"(INSERT INTO keyword_category (schluesselwort, kategorie, unterkategorie, user_id) VALUES
           ('[{"keywords": ["rewe", "markt"]}, {"keywords": ["edeka"]}]', 'Lebensmittel', 'Supermarkt', ''),
           ('miete', 'Wohnen', NULL, ''), ('[{"keywords": ["fremd"]}]', 'Anderes', NULL, 'ben'))");
    const WebAnswer workbook = anna->get("/settings/export-keywords");
    ASSERT_EQ(workbook.status, 200);
    EXPECT_EQ(workbook.header("Content-Type"), "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
    expect_attachment(workbook, "keyword_mappings_", "\\.xlsx");
    // The workbook is opened by path, so the body is written to a file first.
    write_text(dir / "regeln.xlsx", workbook.body);
    const util::xlsx::Workbook book = util::xlsx::Workbook::open(dir / "regeln.xlsx");
    EXPECT_EQ(book.sheet_names(), std::vector<std::string>{"Keyword-Mappings"});
    const std::vector<util::xlsx::Row> rows = book.read_rows(0);
    // The header and the two shared rules; ASSERT because the rows are indexed below.
    ASSERT_EQ(rows.size(), 3u);
    std::vector<std::vector<std::string>> texts;
    for (const util::xlsx::Row& row : rows) {
        texts.emplace_back();
        for (const util::xlsx::Cell& cell : row) texts.back().push_back(util::xlsx::cell_text(cell));
    }
    EXPECT_EQ(texts[0], (std::vector<std::string>{"id", "Schlüsselwort", "Hauptkategorie", "Unterkategorie"}));
    EXPECT_EQ(texts[1], (std::vector<std::string>{"1", "(rewe + markt) ODER (edeka)", "Lebensmittel", "Supermarkt"}));
    // Just three cells: the missing subcategory leaves no empty cell at the end.
    EXPECT_EQ(texts[2], (std::vector<std::string>{"2", "miete", "Wohnen"}));

    const WebAnswer log = anna->get("/settings/download_log");
    ASSERT_EQ(log.status, 200);
    EXPECT_EQ(log.header("Content-Type"), "text/plain");
    EXPECT_TRUE(std::regex_match(log.header("Content-Disposition"), std::regex("attachment; filename=\"orvanta_log_\\d{8}_\\d{6}\\.log\"")))
        << log.header("Content-Disposition");
    // The number is that of the shared rules, and the line is there because the workbook was
    // fetched first.
    EXPECT_NE(log.body.find("[INFO] app: Excel-Export: 2 Keyword-Mappings exportiert"), std::string::npos) << log.body;
    // The download's own entry is already in the file it delivers, so it is logged before the file
    // is read.
    EXPECT_NE(log.body.find("Log-Datei wird heruntergeladen"), std::string::npos);

    // Without the file the answer is a redirect with a message, not an error page.
    fs::remove(backend->data_dir() / "logs" / "orvanta.log");
    const WebAnswer missing = anna->get("/settings/download_log");
    EXPECT_EQ(missing.status, 302);
    EXPECT_EQ(missing.header("Location"), "/settings?tab=export");
    EXPECT_EQ(anna->get("/dashboard").flashes(), std::vector<std::string>{"error: Log-Datei nicht gefunden."});
}

}  // namespace
}  // namespace zentavo::test
