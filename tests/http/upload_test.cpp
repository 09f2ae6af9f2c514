// Bank files and receipt images through the upload routes of the real server.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <regex>
#include <thread>

#include "support/backend_test.h"
#include "support/bank_files.h"

#include <fmt/format.h>

namespace zentavo::test {
namespace {

namespace fs = std::filesystem;

class UploadTest : public BackendFixture {
protected:
    WebAnswer upload(WebClient& browser, const std::string& filename, const std::string& content, const std::string& konto = "") {
        const std::string token = browser.get("/upload").csrf_token();
        return browser.post_multipart("/upload_csv", {{"csrf_token", token}, {"revolut_konto", konto}}, {{"csv_file", filename, content}});
    }
    // Several files in one upload, as a file field with `multiple` sends them.
    WebAnswer upload_files(WebClient& browser, const std::vector<std::pair<std::string, std::string>>& files) {
        const std::string token = browser.get("/upload").csrf_token();
        std::vector<WebClient::FilePart> parts;
        for (const auto& [name, content] : files) parts.push_back({"csv_file", name, content});
        return browser.post_multipart("/upload_csv", {{"csrf_token", token}}, parts);
    }
    // The result lines of the page an upload led to.
    static std::vector<std::string> lines(WebClient& browser, const WebAnswer& answer) { return browser.get(answer.header("Location")).file_lines(); }
    // The lines of an upload of one file.
    std::vector<std::string> upload_lines(WebClient& browser, const std::string& filename, const std::string& content) {
        return lines(browser, upload(browser, filename, content));
    }
    fs::path waiting_folder() const { return dir / "data" / "import" / ".owners" / "u616e6e61"; }
    // The names of the files in a folder (none when it does not exist).
    static std::vector<std::string> names_in(const fs::path& folder) {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

constexpr const char* ING_LINE = "ING CSV · 28.12.2024 – 28.12.2024 · Konto DE12345678901234567890";

TEST_F(UploadTest, OneStepUploadImportsAndReportsOnce) {
    WebClient anna = setup_first_user(backend->port(), "anna", "pw");
    WebAnswer answer = upload(anna, "Umsaetze.csv", ing_export(3, "Markt"));
    EXPECT_EQ(answer.status, 302);
    EXPECT_EQ(answer.header("Location").rfind("/upload?bericht=", 0), 0u) << answer.header("Location");
    const WebAnswer page = anna.get(answer.header("Location"));
    EXPECT_EQ(page.file_lines(), std::vector<std::string>{fmt::format("success: Umsaetze.csv: {} · 3 importiert · bereits vorhanden: 0", ING_LINE)});
    EXPECT_TRUE(page.flashes().empty());
    // The line leads to its bookings: their period and account, over all years.
    EXPECT_NE(page.body.find("href=\"/buchungen?year=&amp;von=2024-12-28&amp;bis=2024-12-28&amp;konto=DE12345678901234567890\""), std::string::npos);
    EXPECT_EQ(count_bookings("user_id = 'anna'"), 3);
    // The report stays for a reload, and the plain page shows none.
    EXPECT_EQ(anna.get(answer.header("Location")).file_lines().size(), 1u);
    EXPECT_TRUE(anna.get("/upload").file_lines().empty());

    // Known rows are counted, their examples sit behind the details, never as running text.
    const WebAnswer again = anna.get(upload(anna, "Umsaetze.csv", ing_export(3, "Markt")).header("Location"));
    EXPECT_EQ(again.file_lines(), std::vector<std::string>{fmt::format("info: Umsaetze.csv: {} · 0 importiert · bereits vorhanden: 3", ING_LINE)});
    EXPECT_NE(again.body.find("<li>bereits vorhandene Buchung: Markt | Einkauf Markt 2</li>"), std::string::npos);
    EXPECT_TRUE(again.flashes().empty());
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
    const std::string period = "MT940-Kontoauszug · 01.12.2025 – 01.12.2025 · Konto DE09760695590003267288";
    EXPECT_EQ(upload_lines(anna, "umsaetze.STA", statement),
              std::vector<std::string>{"warning: umsaetze.STA: " + period + " · 1 importiert · bereits vorhanden: 0 · Kontoauszug 5 (Konto "
                                       "DE09760695590003267288): Summe der Buchungen −39,90 weicht vom Saldo −50,00 (Endsaldo 50,00 − "
                                       "Anfangssaldo 100,00) ab; der Auszug ist womöglich unvollständig."});
    EXPECT_EQ(count_bookings("user_id = 'anna' AND beschreibung = 'RSG Group | Beitrag'"), 1);
    EXPECT_EQ(upload_lines(anna, "umsaetze.STA", statement).at(0).rfind("warning: umsaetze.STA: " + period + " · 0 importiert · bereits vorhanden: 1 · ", 0), 0u);
    EXPECT_EQ(count_bookings("user_id = 'anna'"), 1);
}

// Several files in one upload: each gets its line; the one that cannot be read waits for its
// owner's decision, is never reported by a later upload, and goes to the wizard or away.
TEST_F(UploadTest, EachFileOfAnUploadGetsItsLineAndAnUnreadFileWaitsForItsOwner) {
    WebClient anna = setup_first_user(backend->port(), "anna", "pw");
    const std::string statement = ":20:STARTUMS\r\n:25:76069559/0003267288\r\n:28C:5\r\n:60F:C251201EUR100,00\r\n"
                                  ":61:2512011201DR39,90NDDTKREF+\r\n:86:105?00Basislastschrift?20EREF+N3?21MREF+ML9?23SVWZ+Beitrag?32RSG Group\r\n"
                                  ":62F:C251201EUR60,10\r\n-\r\n";
    const WebAnswer answer = upload_files(anna, {{"ing.csv", ing_export(2, "Markt")}, {"kaputt.xlsx", "kein Zip"}, {"auszug.sta", statement}});
    const WebAnswer page = anna.get(answer.header("Location"));
    const auto three = page.file_lines();
    ASSERT_EQ(three.size(), 3u) << page.body;
    EXPECT_EQ(three[0], fmt::format("success: ing.csv: {} · 2 importiert · bereits vorhanden: 0", ING_LINE));
    EXPECT_EQ(three[1].rfind("error: kaputt.xlsx: Generisches Bankformat · nicht gelesen: ", 0), 0u) << three[1];
    EXPECT_EQ(three[2], "success: auszug.sta: MT940-Kontoauszug · 01.12.2025 – 01.12.2025 · Konto DE09760695590003267288 · 1 importiert · "
                        "bereits vorhanden: 0");
    EXPECT_EQ(count_bookings("user_id = 'anna'"), 3);
    EXPECT_NE(page.body.find("Mit dem Import-Assistenten öffnen"), std::string::npos);
    EXPECT_NE(page.body.find("Verwerfen"), std::string::npos);

    // A later, unrelated upload reports its own file only; the unread one waits apart.
    const WebAnswer later = anna.get(upload(anna, "neu.csv", ing_export(1, "Neu")).header("Location"));
    EXPECT_EQ(later.file_lines(), std::vector<std::string>{fmt::format("success: neu.csv: {} · 1 importiert · bereits vorhanden: 0", ING_LINE)});
    const std::smatch unread = [&] {
        std::smatch found;
        static const std::regex pending(R"re(data-unread-file="([0-9a-f]{12})")re");
        EXPECT_TRUE(std::regex_search(later.body, found, pending)) << later.body;
        return found;
    }();
    const std::string id = unread[1];
    EXPECT_TRUE(fs::exists(waiting_folder() / ".nicht_gelesen" / (id + ".datei")));

    // Another user finds nothing of it: the id is looked up in the asker's own data only.
    create_user(anna, "ben", "pw-ben");
    WebClient ben(backend->port());
    ASSERT_TRUE(ben.login("ben", "pw-ben"));
    const std::string ben_token = ben.get("/upload").csrf_token();
    ben.post_form("/upload/nicht-gelesen/" + id + "/verwerfen", {{"csrf_token", ben_token}});
    EXPECT_EQ(ben.get("/upload").flashes(),
              std::vector<std::string>{"error: Diese Datei liegt nicht mehr vor; vielleicht wurde sie schon verworfen oder geöffnet."});
    EXPECT_TRUE(fs::exists(waiting_folder() / ".nicht_gelesen" / (id + ".datei")));
    // Without the CSRF token nothing happens.
    EXPECT_EQ(anna.post_form("/upload/nicht-gelesen/" + id + "/verwerfen", {}).status, 403);
    EXPECT_TRUE(fs::exists(waiting_folder() / ".nicht_gelesen" / (id + ".datei")));

    // Opened in the wizard: the file moves into the user's preview folder and the wizard is told its name.
    const WebAnswer opened = anna.post_form("/upload/nicht-gelesen/" + id + "/assistent", {{"csrf_token", anna.get("/upload").csrf_token()}});
    EXPECT_EQ(opened.status, 302);
    const std::string location = opened.header("Location");
    ASSERT_EQ(location.rfind("/upload/wizard?vorschau=.preview_", 0), 0u) << location;
    const std::string preview = location.substr(location.find('=') + 1);
    EXPECT_EQ(read_text(waiting_folder() / preview), "kein Zip");
    EXPECT_TRUE(names_in(waiting_folder() / ".nicht_gelesen").empty());
    EXPECT_EQ(anna.get("/upload").body.find("data-unread-file"), std::string::npos);

    // Discarded: gone, and a name that is no id never reaches the folder.
    upload(anna, "zweite.xlsx", "auch kein Zip");
    const auto waiting_now = names_in(waiting_folder() / ".nicht_gelesen");
    ASSERT_EQ(waiting_now.size(), 2u);
    const std::string second = waiting_now[0].substr(0, 12);
    for (const std::string bad : {"..", "0000000000000", "000000000000", "%2e%2e%2fx"}) {
        anna.post_form("/upload/nicht-gelesen/" + bad + "/verwerfen", {{"csrf_token", anna.get("/upload").csrf_token()}});
        anna.get("/upload");
    }
    EXPECT_EQ(names_in(waiting_folder() / ".nicht_gelesen").size(), 2u);
    const WebAnswer discarded = anna.post_form("/upload/nicht-gelesen/" + second + "/verwerfen", {{"csrf_token", anna.get("/upload").csrf_token()}});
    EXPECT_EQ(discarded.header("Location"), "/upload");
    EXPECT_EQ(anna.get("/upload").flashes(), std::vector<std::string>{"info: „zweite.xlsx“ wurde verworfen."});
    EXPECT_TRUE(names_in(waiting_folder() / ".nicht_gelesen").empty());
    EXPECT_EQ(count_bookings("user_id = 'anna'"), 4);
}

// A file that yields no booking is never reported as a success: it names the first reason with
// its count and waits for the wizard, unless the import's own rules left out every row.
TEST_F(UploadTest, AFileWithoutBookingsSaysWhy) {
    WebClient anna = setup_first_user(backend->port(), "anna", "pw");
    const struct {
        const char* name;
        std::string content;
        const char* line;
        bool waits;
    } cases[] = {
        {"uhrzeit.csv", "Buchungsdatum;Betrag;Verwendungszweck\nheute;-1,00;Kaffee\nmorgen;-2,00;Tee\n",
         "warning: uhrzeit.csv: Generisches Bankformat · keine Buchung erkannt: 2 Zeilen ohne lesbares Datum", true},
        {"leer.csv", ing_export(0, "Niemand"), "warning: leer.csv: ING CSV · keine Buchung erkannt: die Datei enthält keine Umsatzzeilen", true},
        {"trades.csv",
         "\"datetime\",\"date\",\"account_type\",\"category\",\"type\",\"asset_class\",\"name\",\"symbol\",\"shares\",\"price\",\"amount\","
         "\"fee\",\"tax\",\"currency\",\"original_amount\",\"original_currency\",\"fx_rate\",\"description\",\"transaction_id\","
         "\"counterparty_name\",\"counterparty_iban\",\"payment_reference\",\"mcc_code\"\n"
         "\"2025-01-02T10:00:00Z\",\"2025-01-02\",\"DEFAULT\",\"TRADING\",\"BUY\",\"STOCK\",\"Aktie\",\"X\",\"1\",\"10\",\"-10\",\"\","
         "\"\",\"EUR\",\"\",\"\",\"\",\"Kauf\",\"t-1\",\"\",\"\",\"\",\"\"\n",
         "info: trades.csv: Trade Republic CSV · keine Buchung erkannt: 1 Wertpapier-Trade", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(upload_lines(anna, c.name, c.content), std::vector<std::string>{c.line}) << c.name;
        EXPECT_FALSE(fs::exists(waiting_folder() / c.name)) << c.name;
    }
    // The two that could not be read wait for the wizard; the one of trades was read right and is done.
    EXPECT_EQ(names_in(waiting_folder() / ".nicht_gelesen").size(), 4u);
    EXPECT_EQ(count_bookings("1 = 1"), 0);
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

    // A broken workbook is named with its reason and set aside for its owner, out of every run's way.
    const auto broken = upload_lines(anna, "kaputt.xlsx", "kein Zip");
    ASSERT_EQ(broken.size(), 1u);
    EXPECT_EQ(broken[0].rfind("error: kaputt.xlsx: Generisches Bankformat · nicht gelesen: ", 0), 0u) << broken[0];
    EXPECT_FALSE(fs::exists(waiting_folder() / "kaputt.xlsx"));
    EXPECT_EQ(names_in(waiting_folder() / ".nicht_gelesen").size(), 2u);  // the file and its note
}

// A file built to fill the memory is refused whole with a German reason, and nothing of it is
// stored; a booking text of many kilobytes is stored cut, and the user hears of it.
TEST_F(UploadTest, HostileFilesAreRefusedOrTheirTextsCut) {
    WebClient anna = setup_first_user(backend->port(), "anna", "pw");
    const std::string header = "Buchungsdatum;Betrag;Verwendungszweck\n01.03.2025;-1,00;Kurz\n";
    EXPECT_EQ(upload_lines(anna, "lang.csv", header + "02.03.2025;-2,00;" + std::string(1024 * 1024 + 1, 'x') + "\n"),
              std::vector<std::string>{"error: lang.csv: Generisches Bankformat · nicht gelesen: Die Datei enthält eine Zeile mit mehr als 1 MB – "
                                       "keine Bankdatei?"});
    EXPECT_EQ(count_bookings("1 = 1"), 0);

    EXPECT_EQ(upload_lines(anna, "texte.csv", header + "02.03.2025;-2,00;" + std::string(10'000, 'y') + "\n"),
              std::vector<std::string>{"warning: texte.csv: Generisches Bankformat · 01.03.2025 – 02.03.2025 · 2 importiert · bereits vorhanden: 0 · "
                                       "1 Buchung hatte einen Text über 4 KB; er wurde gekürzt."});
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
    for (const char* decision : {"verwerfen", "assistent"}) {
        const std::string path = std::string("/upload/nicht-gelesen/0123456789ab/") + decision;
        EXPECT_EQ(ben.post_form(path, {{"csrf_token", ben.get("/upload").csrf_token()}}).status, 403) << decision;
    }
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
        const std::string anna_name = "anna_" + std::to_string(round) + ".csv";
        const std::string ben_name = "ben_" + std::to_string(round) + ".csv";
        EXPECT_EQ(lines(anna, for_anna), std::vector<std::string>{fmt::format("success: {}: {} · 200 importiert · bereits vorhanden: 0", anna_name, ING_LINE)});
        EXPECT_EQ(lines(ben, for_ben), std::vector<std::string>{fmt::format("success: {}: {} · 200 importiert · bereits vorhanden: 0", ben_name, ING_LINE)});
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
            EXPECT_EQ(upload_lines(other, std::string(user) + ".csv", ing_export(2, user + std::to_string(delay.count()))),
                      std::vector<std::string>{fmt::format("success: {}.csv: {} · 2 importiert · bereits vorhanden: 0", user, ING_LINE)});
        }
        EXPECT_EQ(count_bookings("beschreibung LIKE 'Anna%'"), 0);
        EXPECT_TRUE(fs::exists(waiting));
        anna = WebClient(backend->port());
        ASSERT_TRUE(anna.login("anna", "pw"));
    }

    // The owner's next upload imports the waiting file with it, on a line of its own.
    EXPECT_EQ(upload_lines(anna, "klein.csv", ing_export(3, "Klein")),
              (std::vector<std::string>{fmt::format("success: gross.csv (von einem abgebrochenen früheren Upload): {} · 120.000 importiert · bereits "
                                                    "vorhanden: 0",
                                                    ING_LINE),
                                        fmt::format("success: klein.csv: {} · 3 importiert · bereits vorhanden: 0", ING_LINE)}));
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
    EXPECT_EQ(anna.get("/upload").flashes(),
              (std::vector<std::string>{"success: Daten wurden eingelesen: 2 importiert, 0 Duplikate übersprungen.",
                                        fmt::format("success: wartet.csv: {} · 2 importiert · bereits vorhanden: 0", ING_LINE)}));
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
        const auto first = upload_lines(anna, name, read_text(file));
        ASSERT_EQ(first.size(), 1u) << name;
        if (name.find("legacy-format") != std::string::npos) {
            EXPECT_EQ(first[0].rfind("error: ", 0), 0u) << first[0];
            EXPECT_EQ(count_bookings("user_id = 'anna'"), before);
            continue;
        }
        EXPECT_EQ(first[0].find(" 0 importiert"), std::string::npos) << name << ": " << first[0];
        const std::int64_t added = count_bookings("user_id = 'anna'") - before;
        EXPECT_GT(added, 0) << name;
        const auto again = upload_lines(anna, name, read_text(file));
        ASSERT_EQ(again.size(), 1u) << name;
        EXPECT_NE(again[0].find(" · 0 importiert · "), std::string::npos) << name << ": " << again[0];
        EXPECT_EQ(count_bookings("user_id = 'anna'") - before, added) << name;
    }
    EXPECT_EQ(count_bookings("user_id = 'anna' AND (datum IS NULL OR datum = '')"), 0);
}

}  // namespace
}  // namespace zentavo::test
