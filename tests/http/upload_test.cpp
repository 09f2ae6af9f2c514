// Bank files and receipt images through the upload routes of the real server.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <regex>
#include <thread>

#include "support/backend_test.h"
#include "support/bank_files.h"

namespace zentavo::test {
namespace {

namespace fs = std::filesystem;

class UploadTest : public BackendFixture {
protected:
    WebAnswer upload(WebClient& browser, const std::string& filename, const std::string& content, const std::string& konto = "") {
        const std::string token = browser.get("/upload").csrf_token();
        return browser.post_multipart("/upload_csv", {{"csrf_token", token}, {"revolut_konto", konto}}, {{"csv_file", filename, content}});
    }
};

TEST_F(UploadTest, OneStepUploadImportsAndReportsOnce) {
    WebClient anna = setup_first_user(backend->port(), "anna", "pw");
    WebAnswer answer = upload(anna, "Umsaetze.csv", ing_export(3, "Markt"));
    EXPECT_EQ(answer.status, 302);
    EXPECT_EQ(answer.header("Location"), "/upload");
    EXPECT_EQ(anna.get("/upload").flashes(), std::vector<std::string>{"success: Format: ING CSV | 3 importiert"});
    EXPECT_EQ(count_bookings("user_id = 'anna'"), 3);

    upload(anna, "Umsaetze.csv", ing_export(3, "Markt"));
    const auto flashes = anna.get("/upload").flashes();
    ASSERT_EQ(flashes.size(), 2u);
    EXPECT_EQ(flashes[0], "info: Format: ING CSV | 3 übersprungen");
    EXPECT_EQ(flashes[1], "info: Übersprungen: 3× Duplikate. Beispiele: [Duplikate] Markt | Einkauf Markt 0; [Duplikate] Markt | Einkauf Markt 1; "
                          "[Duplikate] Markt | Einkauf Markt 2");
    EXPECT_EQ(count_bookings("1 = 1"), 3);
}

// A bank's MT940 file through the one-step upload: its bookings land once, and a statement whose
// bookings do not add up to its balances is named in a warning.
TEST_F(UploadTest, StatementFilesLandAndTheirGapsAreReported) {
    WebClient anna = setup_first_user(backend->port(), "anna", "pw");
    const std::string statement =
        ":20:STARTUMS\r\n:25:76069559/0003267288\r\n:28C:5\r\n:60F:C251201EUR100,00\r\n"
        ":61:2512011201DR39,90NDDTKREF+\r\n:86:105?00Basislastschrift?20EREF+N3?21MREF+ML9?22CRED+DE89ZZZ1?23SVWZ+Beitrag?32RSG Group\r\n"
        ":62F:C251201EUR50,00\r\n-\r\n";
    upload(anna, "umsaetze.STA", statement);
    const auto flashes = anna.get("/upload").flashes();
    ASSERT_EQ(flashes.size(), 2u);
    EXPECT_EQ(flashes[0], "success: Format: MT940-Kontoauszug | 1 importiert");
    EXPECT_EQ(flashes[1], "warning: umsaetze.STA: Kontoauszug 5 (Konto DE09760695590003267288): Summe der Buchungen -39,90 weicht vom "
                          "Saldo -50,00 (Endsaldo 50,00 − Anfangssaldo 100,00) ab; der Auszug ist womöglich unvollständig.");
    EXPECT_EQ(count_bookings("user_id = 'anna' AND beschreibung = 'RSG Group | Beitrag'"), 1);
    upload(anna, "umsaetze.STA", statement);
    EXPECT_EQ(anna.get("/upload").flashes().at(0), "info: Format: MT940-Kontoauszug | 1 übersprungen");
    EXPECT_EQ(count_bookings("user_id = 'anna'"), 1);
}

TEST_F(UploadTest, RefusesWhatIsNoBankFileAndNeverWritesOutsideTheFolder) {
    WebClient anna = setup_first_user(backend->port(), "anna", "pw");
    const std::string token = anna.get("/upload").csrf_token();
    anna.post_multipart("/upload_csv", {{"csrf_token", token}}, {});
    EXPECT_EQ(anna.get("/upload").flashes(), std::vector<std::string>{"error: Bitte eine Datei mit Kontoumsätzen auswählen (CSV, XLSX, CAMT-XML/ZIP oder MT940)."});
    for (const char* name : {"bild.png", "..", "ordner/..", "csv"}) {
        upload(anna, name, "x");
        EXPECT_EQ(anna.get("/upload").flashes(), std::vector<std::string>{"error: Nur CSV-, XLSX-, CAMT- (XML, ZIP) und MT940-Dateien (STA, MTA, 940, TXT) sind erlaubt."}) << name;
    }
    upload(anna, "../../ausbruch.csv", ing_export(1, "Weg"));
    upload(anna, "..\\..\\windows.csv", ing_export(1, "Win"));
    EXPECT_FALSE(fs::exists(dir / "ausbruch.csv"));
    EXPECT_FALSE(fs::exists(dir / "data" / "ausbruch.csv"));
    EXPECT_EQ(count_bookings("beschreibung LIKE 'Weg%%' OR beschreibung LIKE 'Win%%'"), 2);  // saved under its base name and imported

    // A broken workbook is reported and waits in the folder.
    upload(anna, "kaputt.xlsx", "kein Zip");
    const auto flashes = anna.get("/upload").flashes();
    ASSERT_EQ(flashes.size(), 2u);
    EXPECT_EQ(flashes[0], "warning: Format: Generisches Bankformat | 1 Fehler");
    EXPECT_EQ(flashes[1].rfind("info: Übersprungen: 1× Datei-Parse-Fehler. Beispiele: [Datei-Parse-Fehler] kaputt.xlsx: ", 0), 0u) << flashes[1];
    EXPECT_TRUE(fs::exists(dir / "data" / "import" / ".owners" / "u616e6e61" / "kaputt.xlsx"));
}

// A file built to fill the memory is refused whole with a German reason, and nothing of it is
// stored; a booking text of many kilobytes is stored cut, and the user hears of it.
TEST_F(UploadTest, HostileFilesAreRefusedOrTheirTextsCut) {
    WebClient anna = setup_first_user(backend->port(), "anna", "pw");
    const std::string header = "Buchungsdatum;Betrag;Verwendungszweck\n01.03.2025;-1,00;Kurz\n";
    upload(anna, "lang.csv", header + "02.03.2025;-2,00;" + std::string(1024 * 1024 + 1, 'x') + "\n");
    const auto refused = anna.get("/upload").flashes();
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_EQ(refused[0], "warning: Format: Generisches Bankformat | 1 Fehler");
    EXPECT_EQ(refused[1], "info: Übersprungen: 1× Datei-Parse-Fehler. Beispiele: [Datei-Parse-Fehler] lang.csv: "
                          "Die Datei enthält eine Zeile mit mehr als 1 MB – keine Bankdatei?");
    EXPECT_EQ(count_bookings("1 = 1"), 0);
    fs::remove(dir / "data" / "import" / ".owners" / "u616e6e61" / "lang.csv");

    upload(anna, "texte.csv", header + "02.03.2025;-2,00;" + std::string(10'000, 'y') + "\n");
    const auto cut = anna.get("/upload").flashes();
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_EQ(cut[0], "success: Format: Generisches Bankformat | 2 importiert");
    EXPECT_EQ(cut[1], "warning: texte.csv: 1 Buchung hatte einen Text über 4 KB; er wurde gekürzt.");
    EXPECT_EQ(count_bookings("length(beschreibung) = 4096"), 1);
}

TEST_F(UploadTest, ReadersMayNotImportIntoAnotherOwnersData) {
    WebClient anna = setup_first_user(backend->port(), "anna", "pw");
    create_user(anna, "ben", "pw-ben");
    sql("INSERT INTO data_shares (owner_id, grantee_id, can_write) VALUES ('anna', 'ben', 0)");
    WebClient ben(backend->port());
    ASSERT_TRUE(ben.login("ben", "pw-ben"));
    const std::string token = ben.get("/upload").csrf_token();
    ben.post_form("/context/switch", {{"owner_id", "anna"}, {"csrf_token", token}});
    const WebAnswer refused = upload(ben, "x.csv", ing_export(1, "Fremd"));
    EXPECT_TRUE(refused_with_page(refused, 403, "Kein Schreibrecht im aktuellen Datenbereich."));
    EXPECT_EQ(ben.post_form("/import_data", {{"csrf_token", ben.get("/upload").csrf_token()}}).status, 403);
    EXPECT_EQ(ben.post_form("/reload-categories", {{"csrf_token", ben.get("/upload").csrf_token()}}).status, 403);
    EXPECT_EQ(count_bookings("1 = 1"), 0);
    EXPECT_FALSE(fs::exists(dir / "data" / "import" / "x.csv"));
}

TEST_F(UploadTest, TwoUsersUploadingAtOnceGetTheirOwnRows) {
    WebClient anna = setup_first_user(backend->port(), "anna", "pw");
    create_user(anna, "ben", "pw-ben");
    WebClient ben(backend->port());
    ASSERT_TRUE(ben.login("ben", "pw-ben"));
    for (int round = 0; round < 3; ++round) {
        WebAnswer for_anna;
        WebAnswer for_ben;
        std::thread first([&] { for_anna = upload(anna, "anna_" + std::to_string(round) + ".csv", ing_export(200, "Anna" + std::to_string(round))); });
        std::thread second([&] { for_ben = upload(ben, "ben_" + std::to_string(round) + ".csv", ing_export(200, "Ben" + std::to_string(round))); });
        first.join();
        second.join();
        EXPECT_EQ(for_anna.status, 302) << for_anna.body;
        EXPECT_EQ(for_ben.status, 302) << for_ben.body;
        const auto anna_flashes = anna.get("/upload").flashes();
        const auto ben_flashes = ben.get("/upload").flashes();
        EXPECT_EQ(anna_flashes, std::vector<std::string>{"success: Format: ING CSV | 200 importiert"});
        EXPECT_EQ(ben_flashes, std::vector<std::string>{"success: Format: ING CSV | 200 importiert"});
    }
    EXPECT_EQ(count_bookings("user_id = 'anna'"), 600);
    EXPECT_EQ(count_bookings("user_id = 'ben'"), 600);
    if (HasFailure()) std::cerr << read_text(dir / "data" / "logs" / "orvanta.log");
    EXPECT_EQ(count_bookings("user_id = 'anna' AND beschreibung LIKE 'Ben%%'"), 0);
    EXPECT_EQ(count_bookings("user_id = 'ben' AND beschreibung LIKE 'Anna%%'"), 0);
}

// An upload whose import is cut off by a crash belongs to its uploader: the next uploads of other
// users never receive it, the uploader's next run imports it once.
TEST_F(UploadTest, AnUploadCutOffByACrashStaysWithItsOwner) {
    WebClient anna = setup_first_user(backend->port(), "anna", "pw");
    create_user(anna, "ben", "pw-ben");
    create_user(anna, "carl", "pw-carl");
    const std::string big = ing_export(120000, "Anna");
    const fs::path waiting = dir / "data" / "import" / ".owners" / "u616e6e61" / "gross.csv";

    // Killed once right as the rows start to be written and once deep inside the writing.
    for (const auto delay : {std::chrono::milliseconds(0), std::chrono::milliseconds(400)}) {
        const std::size_t seen = backend->stdout_text().size();
        const auto progress = [&] {
            const std::string console = backend->stdout_text();
            const std::size_t file_line = console.find("gross.csv", seen);
            return file_line == std::string::npos ? std::string() : console.substr(file_line);
        };
        std::thread uploading([&] { upload(anna, "gross.csv", big); });
        const auto started = std::chrono::steady_clock::now();
        while (progress().find("Transaktionen zu importieren") == std::string::npos &&
               std::chrono::steady_clock::now() - started < std::chrono::seconds(60)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::this_thread::sleep_for(delay);
        backend->kill();
        uploading.join();
        // The kill landed inside the file: its rows were being written, none was committed.
        ASSERT_NE(progress().find("Transaktionen zu importieren"), std::string::npos);
        ASSERT_EQ(progress().find("Buchungen importiert"), std::string::npos) << "killed after the commit";
        ASSERT_NO_FATAL_FAILURE(start());
        EXPECT_EQ(count_bookings("user_id = 'anna'"), 0);
        EXPECT_TRUE(fs::exists(waiting));

        for (const auto& [user, password] : {std::pair{"ben", "pw-ben"}, std::pair{"carl", "pw-carl"}}) {
            WebClient other(backend->port());
            ASSERT_TRUE(other.login(user, password));
            upload(other, std::string(user) + ".csv", ing_export(2, user + std::to_string(delay.count())));
            EXPECT_EQ(other.get("/upload").flashes(), std::vector<std::string>{"success: Format: ING CSV | 2 importiert"});
        }
        EXPECT_EQ(count_bookings("beschreibung LIKE 'Anna%'"), 0);
        EXPECT_TRUE(fs::exists(waiting));
        anna = WebClient(backend->port());
        ASSERT_TRUE(anna.login("anna", "pw"));
    }

    // The owner's next upload imports the waiting file with it.
    upload(anna, "klein.csv", ing_export(3, "Klein"));
    EXPECT_EQ(count_bookings("user_id = 'anna' AND beschreibung LIKE 'Anna%'"), 120000);
    EXPECT_FALSE(fs::exists(waiting));

    // A file left behind after its commit (a kill before its removal) adds no second copy.
    write_text(waiting, big);
    WebClient ben(backend->port());
    ASSERT_TRUE(ben.login("ben", "pw-ben"));
    upload(ben, "ben2.csv", ing_export(1, "Ben2"));
    upload(anna, "klein2.csv", ing_export(1, "Klein2"));
    EXPECT_EQ(count_bookings("user_id = 'anna' AND beschreibung LIKE 'Anna%'"), 120000);
    EXPECT_EQ(count_bookings("user_id <> 'anna' AND beschreibung LIKE 'Anna%'"), 0);
    EXPECT_FALSE(fs::exists(waiting));
}

TEST_F(UploadTest, ManualImportOfWaitingFiles) {
    WebClient anna = setup_first_user(backend->port(), "anna", "pw");
    fs::create_directories(dir / "data" / "import");
    write_text(dir / "data" / "import" / "wartet.csv", ing_export(2, "Wartend"));
    const WebAnswer answer = anna.post_form("/import_data", {{"csrf_token", anna.get("/upload").csrf_token()}});
    EXPECT_EQ(answer.header("Location"), "/dashboard");
    EXPECT_EQ(anna.get("/upload").flashes(), std::vector<std::string>{"success: Daten wurden eingelesen: 2 importiert, 0 Duplikate übersprungen."});
    EXPECT_EQ(count_bookings("user_id = 'anna'"), 2);
}

TEST_F(UploadTest, CategoriesAreReloadedFromTheRules) {
    WebClient anna = setup_first_user(backend->port(), "anna", "pw");
    upload(anna, "u.csv", ing_export(3, "Markt"));
    sql("INSERT INTO keyword_category (schluesselwort, kategorie, unterkategorie) VALUES ('einkauf markt 1', 'Lebensmittel', 'Markt'), "
        "('einkauf markt', 'Haushalt', NULL)");
    sql("UPDATE buchungen SET kategorie2 = 'Wochenmarkt' WHERE beschreibung LIKE '%Einkauf Markt 2'");
    sql("UPDATE buchungen SET kategorie = 'Haushalt' WHERE beschreibung LIKE '%Einkauf Markt 0'");
    const WebAnswer answer = anna.post_form("/reload-categories", {{"csrf_token", anna.get("/upload").csrf_token()}});
    EXPECT_EQ(answer.header("Location"), "/dashboard");
    // The first matching rule gives its subcategory too; a rule without one leaves it; a booking
    // that already has what its rule gives is not counted as changed.
    EXPECT_EQ(anna.get("/upload").flashes(),
              (std::vector<std::string>{"success: Kategorien wurden neu geladen (3 Buchungen geprüft).", "info: 2 Buchungen geändert."}));
    EXPECT_EQ(count_bookings("kategorie = 'Lebensmittel' AND kategorie2 = 'Markt'"), 1);
    EXPECT_EQ(count_bookings("kategorie = 'Haushalt' AND kategorie2 = 'Wochenmarkt'"), 1);
    EXPECT_EQ(count_bookings("kategorie = 'Haushalt'"), 2);
}

TEST_F(UploadTest, ReceiptImagesAreCollected) {
    WebClient anna = setup_first_user(backend->port(), "anna", "pw");
    const auto send = [&](const std::string& name) {
        const std::string token = anna.get("/paperless").csrf_token();
        EXPECT_EQ(anna.post_multipart("/paperless", {{"csrf_token", token}}, {{"image_file", name, "bild"}}).header("Location"), "/paperless");
        return anna.get("/paperless").flashes();
    };
    const auto stored = send("../Kassen Bon.HEIC");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(std::regex_match(stored[0], std::regex(R"(success: Bild '\d{8}_\d{6}_Kassen_Bon\.heic' wurde erfolgreich gespeichert\.)")))
        << stored[0];
    EXPECT_EQ(send("skript.sh"), std::vector<std::string>{"error: Nur Bilddateien (PDF, JPG, PNG, HEIC) sind erlaubt."});
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir / "data" / "paperless")) names.push_back(entry.path().filename().string());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names[0].ends_with("_Kassen_Bon.heic"));
}

// Real exports from public sources, through the one-step upload as a user sends them; runs only
// where the samples are present. Each CSV export lands; sent again, nothing is added.
TEST_F(UploadTest, SampleExportsImportOnceThroughTheUpload) {
    const fs::path samples = fs::path(ZENTAVO_TEST_SOURCE_DIR) / ".." / ".." / "shared" / "samples";
    if (!fs::is_directory(samples)) GTEST_SKIP() << "no sample folder at " << samples;
    WebClient anna = setup_first_user(backend->port(), "anna", "pw");
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(samples)) {
        const std::string extension = entry.path().extension().string();
        if (entry.is_regular_file() && (extension == ".csv" || extension == ".CSV")) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());
    for (const fs::path& file : files) {
        const std::string name = file.filename().string();
        // Several samples are the same export in two versions: each starts from an empty ledger.
        sql("DELETE FROM buchungen");
        const std::int64_t before = count_bookings("user_id = 'anna'");
        upload(anna, name, read_text(file));
        const auto first = anna.get("/upload").flashes();
        ASSERT_FALSE(first.empty()) << name;
        if (name.find("legacy-format") != std::string::npos) {
            EXPECT_NE(first[0].find("1 Fehler"), std::string::npos) << first[0];
            EXPECT_EQ(count_bookings("user_id = 'anna'"), before);
            continue;
        }
        EXPECT_EQ(first[0].rfind("success: Format: ", 0), 0u) << name << ": " << first[0];
        const std::int64_t added = count_bookings("user_id = 'anna'") - before;
        EXPECT_GT(added, 0) << name;
        upload(anna, name, read_text(file));
        const auto again = anna.get("/upload").flashes();
        ASSERT_FALSE(again.empty()) << name;
        EXPECT_EQ(again[0].find("importiert"), std::string::npos) << name << ": " << again[0];
        EXPECT_EQ(count_bookings("user_id = 'anna'") - before, added) << name;
    }
    EXPECT_EQ(count_bookings("user_id = 'anna' AND (datum IS NULL OR datum = '')"), 0);
}

}  // namespace
}  // namespace zentavo::test
