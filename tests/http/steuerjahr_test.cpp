// The tax year over real HTTP: mappings through the API, the year's sums and marks on the API and
// the page, the refusals, and the bundle read back from the download.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>

#include "support/backend_test.h"
#include "util/zip_archive.h"

namespace zentavo::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Seeds one user's ledger and two receipt files, then sends real requests to the running backend
// as anna and checks the JSON, HTML and ZIP it answers with. SetUp fetches the CSRF token that
// writes need, map_the_ledger stores mappings through the API, and year and bundle_files read back
// what they led to. No mapping exists after SetUp, so a test that expects sums or receipts has to
// call map_the_ledger first. Writes stay in the backend for the rest of a test, so the order of
// requests within it matters.
class SteuerjahrTest : public BackendTest {
protected:
    std::string token;

    fs::path receipts() const { return dir / "data" / "belege"; }

    void SetUp() override {
        BackendTest::SetUp();
        // A fatal failure in the base SetUp only leaves that function, so without this check the
        // code below would go on with a client that may not exist.
        if (HasFatalFailure()) return;
        token = anna->get("/dashboard").csrf_token();
        fs::create_directories(receipts() / "2025" / "03");
        std::ofstream(receipts() / "2025" / "03" / "u_1_rechnung.pdf") << "%PDF rechnung";
        // This file really exists, so booking 3 lacks a valid receipt because of where the file
        // lies, not because it is missing.
        std::ofstream(dir / "fremd.pdf") << "%PDF fremd";
        // Each row stands for one case: 1 has a receipt in the folder, 2 is paid from the account
        // Bar without one, 3 points to a file outside the folder, 4 is marked as business, and 5
        // belongs to ben. Rows 4 and 5 share the category Handwerker, so their 900 or 777 would
        // show up in anna's sum if either were wrongly counted.
        sql("INSERT INTO buchungen (id, datum, beschreibung, soll, haben, kategorie, kategorie2, konto, beleg_pfad, geschaeftlich, user_id) VALUES "
            "(1, '2025-03-05', 'Malerei Schulz', 1000, 0, 'Handwerker', NULL, 'Giro', '2025/03/u_1_rechnung.pdf', 0, 'anna'),"
            "(2, '2025-04-10', 'Fensterputzer', 120, 0, 'Reinigung', NULL, 'Bar', NULL, 0, 'anna'),"
            "(3, '2025-05-01', 'Heizungswartung', 200, 0, 'Handwerker', NULL, 'Giro', '" + (dir / "fremd.pdf").string() + "', 0, 'anna'),"
            "(4, '2025-08-01', 'Laptop Kunde', 900, 0, 'Handwerker', NULL, 'Giro', NULL, 1, 'anna'),"
            "(5, '2025-03-07', 'Bens Klempner', 777, 0, 'Handwerker', NULL, 'Giro', NULL, 0, 'ben')");
    }

    // The token is a parameter so that a test can send a wrong one, and the status is left for the
    // caller to judge.
    WebAnswer put(const json& body, const std::string& with_token) {
        return anna->send("PUT", "/api/steuerzuordnung", body.dump(), "application/json", {{"X-CSRF-Token", with_token}});
    }

    json year(int jahr) {
        const WebAnswer answer = anna->get("/api/steuerjahr?jahr=" + std::to_string(jahr));
        EXPECT_EQ(answer.status, 200) << answer.body;
        return json::parse(answer.body);
    }

    // The result points into the given year. A temporary year is fine only while the value is used
    // within the same expression. An unknown name throws and so fails the test.
    static const json& item(const json& year, const std::string& posten) {
        for (const json& entry : year["posten"]) {
            if (entry["posten"] == posten) return entry;
        }
        throw std::out_of_range(posten);
    }

    std::vector<std::string> bundle_files(int jahr) {
        const WebAnswer answer = anna->get("/steuerjahr/export?jahr=" + std::to_string(jahr));
        EXPECT_EQ(answer.status, 200) << answer.body;
        EXPECT_EQ(answer.header("content-type"), "application/zip");
        EXPECT_NE(answer.header("content-disposition").find("steuer_" + std::to_string(jahr) + ".zip"), std::string::npos);
        const fs::path file = dir / "download.zip";
        // The unnamed stream is closed at the end of this statement, so the archive is completely
        // written before it is opened below.
        std::ofstream(file, std::ios::binary) << answer.body;
        return util::zip::Archive::open(file, "ZIP-Datei").file_names();
    }

    void map_the_ledger() {
        // Two mappings go by category, with the subcategory once empty and once left out. The
        // third is for booking 1 alone and takes precedence over its category, so 40 % of 1000
        // counts, which is 400.
        for (const json& body : {json{{"kategorie", "Handwerker"}, {"unterkategorie", ""}, {"posten", "handwerkerleistungen"}},
                                 json{{"kategorie", "Reinigung"}, {"posten", "haushaltsnahe_dienstleistungen"}},
                                 json{{"buchung_id", 1}, {"posten", "handwerkerleistungen"}, {"anteil", "40"}}}) {
            const WebAnswer answer = put(body, token);
            ASSERT_EQ(answer.status, 200) << body.dump() << " " << answer.body;
        }
    }
};

TEST_F(SteuerjahrTest, MappedBookingsAreSummedWithTheirMarksOnTheApiAndThePage) {
    map_the_ledger();
    // Kept in a variable because labour and cleaning below refer into it.
    const json anna_year = year(2025);
    const json& labour = item(anna_year, "handwerkerleistungen");
    EXPECT_EQ(labour["summe"], 600.0);  // 40 % of 1000, and the whole 200
    EXPECT_EQ(labour["anzahl"], 2);
    EXPECT_EQ(labour["buchung_ids"], json::array({1, 3}));
    EXPECT_EQ(labour["ohne_beleg"], 1);  // the receipt outside the receipts folder does not count
    const json& cleaning = item(anna_year, "haushaltsnahe_dienstleistungen");
    EXPECT_EQ(cleaning["bar_bezahlt"], 1);
    EXPECT_EQ(cleaning["ohne_beleg"], 1);
    // Only booking 4 is business: 0 income minus 900 spent gives -900.
    EXPECT_EQ(anna_year["geschaeftlich"], (json{{"summe", -900.0}, {"anzahl", 1}, {"einnahmen", 0.0}, {"ausgaben", 900.0}}));

    const WebAnswer page = anna->get("/steuerjahr?jahr=2025");
    ASSERT_EQ(page.status, 200);
    for (const char* shown : {"600,00 €", "1 bar bezahlt", "Geschäftliche Buchungen", "keine Steuerberatung", "href=\"/steuerjahr\""}) {
        EXPECT_NE(page.body.find(shown), std::string::npos) << shown;
    }

    // Taking the booking out by hand, then giving it back to its category.
    ASSERT_EQ(put({{"buchung_id", 3}, {"posten", ""}}, token).status, 200);
    // Without the 200 of booking 3, only the 400 of booking 1 is left.
    EXPECT_EQ(item(year(2025), "handwerkerleistungen")["summe"], 400.0);
    // An empty posten keeps the booking out although its category is mapped; null drops that
    // choice, so the category's mapping applies again.
    ASSERT_EQ(put({{"buchung_id", 3}, {"posten", nullptr}}, token).status, 200);
    EXPECT_EQ(item(year(2025), "handwerkerleistungen")["summe"], 600.0);
}

TEST_F(SteuerjahrTest, WhatCannotBeStoredIsRefusedWithAGermanMessage) {
    const std::string share = "Der Anteil muss zwischen 0 und 100 % liegen.";
    struct Case {
        json body;
        std::string with_token;
        int status;
        std::string message;
    };
    // Booking 5 exists but is ben's, and anna gets the same answer as for one that is not there.
    // The last body is valid, so its 403 comes from the token alone.
    for (const Case& c : std::vector<Case>{{{{"buchung_id", 1}, {"posten", "handwerkerleistungen"}, {"anteil", 150}}, token, 400, share},
                                           {{{"buchung_id", 1}, {"posten", "handwerkerleistungen"}, {"anteil", "-1"}}, token, 400, share},
                                           {{{"buchung_id", 1}, {"posten", "handwerkerleistungen"}, {"anteil", "viel"}}, token, 400, share},
                                           {{{"buchung_id", 1}, {"posten", "yacht"}}, token, 400, "Unbekannter Steuerposten: yacht"},
                                           {{{"buchung_id", 5}, {"posten", "handwerkerleistungen"}}, token, 404, "Buchung nicht gefunden"},
                                           {{{"posten", "spenden"}}, token, 400, "Bitte kategorie (mit unterkategorie) oder buchung_id angeben."},
                                           {{{"kategorie", "Spenden"}, {"posten", "spenden"}}, "falsch", 403, "CSRF-Token ungültig"}}) {
        EXPECT_TRUE(refused_with_error(put(c.body, c.with_token), c.status, c.message)) << c.body.dump();
    }
    // Read straight from the database: no refused request may leave a row in either table.
    EXPECT_EQ(backend->database().with_connection(
                  [](db::Connection& c) { return c.execute("SELECT (SELECT COUNT(*) FROM steuer_buchung) + (SELECT COUNT(*) FROM steuer_zuordnung)").fetchone()->at(0).as_int(); }),
              0);
    const auto threshold = [&](const json& value) {
        return anna->send("PUT", "/api/steuereinstellungen", json{{"beleg_schwelle", value}}.dump(), "application/json", {{"X-CSRF-Token", token}});
    };
    EXPECT_TRUE(refused_with_error(threshold("-3"), 400, "Die Belegschwelle muss ein Betrag ab 0 € sein."));
    EXPECT_TRUE(refused_with_error(threshold("viel"), 400, "Bitte eine Belegschwelle in Euro angeben."));
    // Still the value that applies before any setting is accepted, so neither refusal changed it.
    EXPECT_EQ(year(2025)["beleg_schwelle"], 50.0);
    // The amount is sent as text with a German decimal comma and comes back as the number 150.0.
    ASSERT_EQ(threshold("150,00").status, 200);
    EXPECT_EQ(year(2025)["beleg_schwelle"], 150.0);

    // The API and the download refuse a year they cannot use; the page shows last year instead.
    for (const char* path : {"/api/steuerjahr?jahr=zwanzig", "/api/steuerjahr?jahr=99", "/steuerjahr/export?jahr=-2025"}) {
        EXPECT_EQ(anna->get(path).status, 400) << path;
    }
    EXPECT_EQ(anna->get("/steuerjahr?jahr=zwanzig").status, 200);
}

TEST_F(SteuerjahrTest, TheBundleHoldsOnlyReceiptsFromTheReceiptsFolder) {
    map_the_ledger();
    // Booking 2 has no receipt and the file of booking 3 lies outside the folder, so one receipt
    // remains. Its name carries the full amount of 1000,00, not the 40 % share.
    EXPECT_EQ(bundle_files(2025), (std::vector<std::string>{"steuer_2025.xlsx", "zusammenfassung_2025.html",
                                                            "belege/handwerkerleistungen/2025-03-05_1000,00_Malerei_Schulz.pdf"}));
    // A year without bookings still gives a workbook and a summary instead of an error.
    EXPECT_EQ(bundle_files(2031), (std::vector<std::string>{"steuer_2031.xlsx", "zusammenfassung_2031.html"}));
}

TEST_F(SteuerjahrTest, EachOwnerSeesTheirOwnYearAndAReaderChangesNothing) {
    map_the_ledger();
    create_user(*anna, "ben", "pw-ben");
    sql("INSERT INTO data_shares (owner_id, grantee_id, can_write) VALUES ('anna', 'ben', 0)");
    WebClient ben(backend->port());
    ASSERT_TRUE(ben.login("ben", "pw-ben"));
    // Returns a copy of the sum, since the parsed answer is gone once the lambda ends.
    const auto labour_sum = [&] { return item(json::parse(ben.get("/api/steuerjahr?jahr=2025").body), "handwerkerleistungen")["summe"]; };
    EXPECT_EQ(labour_sum(), 0.0);  // his own plumber is mapped by nobody
    ben.post_form("/context/switch", {{"owner_id", "anna"}, {"csrf_token", ben.get("/dashboard").csrf_token()}});
    EXPECT_EQ(labour_sum(), 600.0);
    // Fetched after the switch, so that the refusal below is due to the read-only share and not to
    // the token.
    const std::string ben_token = ben.get("/steuerjahr").csrf_token();
    const WebAnswer refused = ben.send("PUT", "/api/steuerzuordnung", json{{"buchung_id", 1}, {"posten", ""}}.dump(), "application/json",
                                       {{"X-CSRF-Token", ben_token}});
    EXPECT_TRUE(refused_with_error(refused, 403, "Kein Schreibrecht im aktuellen Datenbereich"));
    // Had the write gone through, the 400 of booking 1 would be missing and the sum would be 200.
    EXPECT_EQ(labour_sum(), 600.0);
}

TEST_F(SteuerjahrTest, TheItemsComeWithTheirFormAndExplanation) {
    const WebAnswer answer = anna->get("/api/steuerposten");
    ASSERT_EQ(answer.status, 200);
    const json items = json::parse(answer.body);
    // With an empty list the loop below would check nothing and still pass.
    ASSERT_FALSE(items.empty());
    for (const json& entry : items) {
        for (const char* key : {"posten", "formular", "titel", "hinweis"}) EXPECT_TRUE(entry[key].is_string()) << key;
    }
}

}  // namespace
}  // namespace zentavo::test
