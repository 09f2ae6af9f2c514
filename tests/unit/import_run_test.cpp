/*
 * Runs the bank-file import end to end on temporary ledgers and checks what is stored, what is
 * reported and which files stay behind. With the shared fixture a test puts a file into the import
 * folder with waiting(), runs it with import() and reads the outcome back with bookings(). One
 * ledger lasts for a whole test, so later imports meet the bookings of earlier ones and the order
 * of the steps matters. Two tests stand apart: one opens a ledger for each way of writing rows and
 * compares the outcomes, the other builds file results by hand to check the report lines.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <signal.h>
#include <sys/wait.h>

#include <thread>

#include "db/log_checkpoint.h"
#include "importing/import_data.h"
#include "importing/upload_report.h"
#include "services/booking_references.h"
#include "services/booking_sums.h"
#include "base/config.h"
#include "support/bank_files.h"
#include "support/temp_dir.h"
#include "support/temp_ledger.h"
#include "support/xlsx_fixture.h"

namespace zentavo::importing {
namespace {

namespace fs = std::filesystem;
using test::write_text;

// Bytes as in Latin-1: \xE4 is ä and \xF6 is ö. The literal is split after \xE4 where "ckerei"
// follows, because a hex escape takes in every hex digit after it and would swallow the c. Two
// rows are identical on purpose; the third is income.
const std::string ING_EXPORT =
    "Umsatzanzeige;Datei erstellt am: 28.12.2024 16:57\n\nIBAN;DE12 3456 7890 1234 5678 90\n\n"
    "Buchung;Valuta;Auftraggeber/Empf\xE4nger;Buchungstext;Verwendungszweck;Saldo;W\xE4hrung;Betrag;W\xE4hrung\n"
    "28.12.2024;28.12.2024;B\xE4""ckerei;Lastschrift;Br\xF6tchen;1.000,00;EUR;-3,50;EUR\n"
    "28.12.2024;28.12.2024;B\xE4""ckerei;Lastschrift;Br\xF6tchen;1.000,00;EUR;-3,50;EUR\n"
    "27.12.2024;27.12.2024;Arbeitgeber;Gehalt/Rente;Lohn Dezember;1.003,50;EUR;2.500,00;EUR\n";

// One row for each treatment: a trade, a transfer and a dividend. Under the default rules the
// dividend alone becomes a booking, the other two are skipped with their reasons.
const std::string TR_EXPORT =
    "datetime,date,account_type,category,type,name,amount,transaction_id\n"
    "2024-03-01T09:00:00Z,2024-03-01,DEFAULT,SECURITY,BUY,Apple,-100.00,t1\n"
    "2024-03-02T09:00:00Z,2024-03-02,DEFAULT,CASH,CUSTOMER_INBOUND,Einzahlung,500.00,t2\n"
    "2024-03-03T09:00:00Z,2024-03-03,DEFAULT,CASH,DIVIDEND,Apple,1.23,t3\n";

// The bookings' indexes, each with its definition.
std::string booking_indexes(db::Connection& connection, const char* type = "index") {
    std::string all;
    // Sorted by name, so two results can be compared as plain text. With type "trigger" the same
    // query lists the triggers of both tables.
    for (const db::Row& row :
         connection.execute("SELECT name, sql FROM sqlite_master WHERE type = %s AND tbl_name IN ('buchungen', 'buchung_referenzen') ORDER BY name", {type})
             .fetchall()) {
        all += row[0].as_text() + ": " + row[1].as_text() + "\n";
    }
    return all;
}

// A file that does not exist yet gives an empty text and no error, which lets the caller poll for
// output before it has been created.
std::string read_text_or_empty(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class ImportRunTest : public ::testing::Test {
protected:
    test::TempLedger ledger;
    // Members are initialised in the order they are declared, so this has to stay below ledger,
    // whose paths it asks for.
    const fs::path import_folder = ledger.paths().import_dir();

    // Tests use the same name again after a run, since an imported file is deleted; the returned
    // path serves to check just that.
    fs::path waiting(const std::string& name, const std::string& content) {
        const fs::path file = import_folder / name;
        write_text(file, content);
        return file;
    }

    // The run's folders and rules as the configuration stands now.
    RunSetup setup() { return run_setup(ledger.paths(), ledger.ledger().config.current()); }

    // Replaces the whole section, so keys of it not given in value are gone from the saved
    // configuration. The next import() sees the change because setup() reads the configuration
    // anew each time.
    void configure(const std::string& member, const base::Config& value) {
        base::Config config = ledger.ledger().config.current();
        config[member] = value;
        ledger.ledger().config.save(config);
    }

    ImportSummary import(RunOptions options = {}, std::string* console = nullptr) {
        ::testing::internal::CaptureStdout();
        ImportSummary summary;
        // The capture has to end on the failing path too: GoogleTest allows one stdout capture at
        // a time, and an open one would abort the next import().
        try {
            summary = run_import(ledger.database(), setup(), options);
        } catch (...) {
            ::testing::internal::GetCapturedStdout();
            throw;
        }
        const std::string out = ::testing::internal::GetCapturedStdout();
        if (console != nullptr) *console = out;
        return summary;
    }

    // The condition goes into the SQL as it stands, so it is for fixed texts of the tests.
    // Ordering by id gives the bookings in the order they were stored.
    std::vector<db::Row> bookings(const std::string& where = "1 = 1") {
        return ledger.c.execute("SELECT * FROM buchungen WHERE " + where + " ORDER BY id").fetchall();
    }

    // Joins reason and description into one text such as "wertpapier-trade: Apple", so a test can
    // compare whole lists, order included.
    static std::vector<std::string> reasons(const ImportSummary& summary) {
        std::vector<std::string> result;
        for (const auto& detail : summary.skipped_detail) result.push_back(detail.grund + ": " + detail.beschreibung);
        return result;
    }
};

TEST_F(ImportRunTest, ImportsOnceAndKnowsItsDuplicates) {
    const fs::path file = waiting("ing.csv", ING_EXPORT);
    RunOptions anna;
    anna.owner = "anna";
    std::string console;
    ImportSummary first = import(anna, &console);
    EXPECT_EQ(first.files, 1);
    EXPECT_EQ(first.imported, 3);  // the same purchase twice in one file: two bookings
    EXPECT_EQ(first.skipped, 0);
    EXPECT_EQ(reasons(first), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(file));
    // The whole output is compared, so a changed wording, emoji or blank line in the run's
    // messages fails here.
    EXPECT_EQ(console,
              "\n📄 ing.csv\n   Format erkannt: ING\n   📊 3 Transaktionen zu importieren...\n   🎉 3 Buchungen importiert\n"
              "   🗑️  Datei gelöscht\n\n✅ Alle Dateien verarbeitet.\n");

    const auto rows = bookings();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]["datum"].as_text(), "2024-12-28");
    EXPECT_EQ(rows[0]["kategorie"].as_text(), "Sonstiges");
    EXPECT_EQ(rows[0]["user_id"].as_text(), "anna");
    EXPECT_EQ(rows[0]["geschaeftlich"].as_int(), 0);
    EXPECT_EQ(rows[0]["import_hash"].as_text().size(), 64u);
    // The signed amount reads back as -3.5 for the export's "-3,50".
    EXPECT_DOUBLE_EQ(rows[0]["betrag"].as_double(), -3.5);
    EXPECT_TRUE(rows[0]["kommentar"].is_null());

    // The same export again: nothing new. Another owner's data does not count.
    waiting("ing.csv", ING_EXPORT);
    const ImportSummary second = import(anna);
    EXPECT_EQ(second.imported, 0);
    // Both copies of the repeated purchase are recognised, not just one: the second copy was
    // stored as a booking of its own and is matched as such.
    EXPECT_EQ(second.skipped, 3);
    waiting("ing.csv", ING_EXPORT);
    RunOptions ben;
    ben.owner = "ben";
    // Duplicates are looked for within one owner, so the three bookings of anna do not hold back
    // the same rows for ben.
    EXPECT_EQ(import(ben).imported, 3);
    waiting("ing.csv", ING_EXPORT);
    EXPECT_EQ(import().imported, 3);  // no owner: bookings without owner
    waiting("ing.csv", ING_EXPORT);
    EXPECT_EQ(import().imported, 0);
    // Bookings without an owner are a group of their own: the first run without owner stored
    // three, the second found them again and added none.
    EXPECT_EQ(bookings("user_id IS NULL").size(), 3u);
}

TEST_F(ImportRunTest, RulesFailuresAndOrder) {
    waiting("b_tr.csv", TR_EXPORT);
    // Named as a workbook but not a ZIP container, so reading it fails.
    const fs::path broken = waiting("a_kaputt.xlsx", "kein Zip");
    waiting("c_ing_ohne_kopf.csv", "Umsatzanzeige;x\nnichts;hier\n");
    // The Art value has 60 characters, more than the stored booking keeps; the check of the rows
    // below expects 50.
    waiting("Z_gross.csv", "Buchungsdatum;Betrag;Art\n01.01.2024;-1,00;" + std::string(60, 'A') + "\n");
    waiting(".preview_frisch.csv", ING_EXPORT);
    const fs::path stale = waiting(".preview_alt.csv", ING_EXPORT);
    // Made 30 hours old, which is enough for the run to clear it away as a left-over preview,
    // while the one written just now stays.
    fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::hours(30));
    waiting("notiz.md", "keine Bankdatei");

    std::string console;
    const ImportSummary summary = import({}, &console);
    // Counted are Z_gross.csv, b_tr.csv and c_ing_ohne_kopf.csv. The broken workbook counts as an
    // error instead, and the previews and the .md file are not bank files to the run.
    EXPECT_EQ(summary.files, 3);
    EXPECT_EQ(summary.errors, 1);
    // One booking from Z_gross.csv and the dividend from b_tr.csv; the trade and the transfer make
    // up the two skipped rows.
    EXPECT_EQ(summary.imported, 2);
    EXPECT_EQ(summary.skipped, 2);
    const auto details = reasons(summary);
    // Three details for two skipped rows, because the unreadable file adds an entry of its own,
    // placed first as its name comes before b_tr.csv.
    ASSERT_EQ(details.size(), 3u);
    EXPECT_EQ(details[0].rfind("parse-fehler-datei: a_kaputt.xlsx: ", 0), 0u) << details[0];
    EXPECT_EQ(details[1], "wertpapier-trade: Apple");
    EXPECT_EQ(details[2], "tr-transfer: Einzahlung");
    // Upper-case names come first; the broken workbook stays for the next run.
    EXPECT_LT(console.find("Z_gross.csv"), console.find("a_kaputt.xlsx"));
    EXPECT_TRUE(fs::exists(broken));
    // Readable but without any booking: the file goes like an imported one, unlike the workbook
    // that could not be read.
    EXPECT_FALSE(fs::exists(import_folder / "c_ing_ohne_kopf.csv"));
    EXPECT_TRUE(fs::exists(import_folder / ".preview_frisch.csv"));
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(import_folder / "notiz.md"));

    const auto rows = bookings();
    ASSERT_EQ(rows.size(), 2u);
    // Z sorts before the lower-case letters, so this file is stored first and holds the lowest id.
    EXPECT_EQ(rows[0]["art"].as_text(), std::string(50, 'A'));
    EXPECT_EQ(rows[1]["kategorie"].as_text(), "Einnahmen");
    EXPECT_EQ(rows[1]["kategorie2"].as_text(), "Kapitalertraege");

    // Rules from the configuration, overridden by the run's arguments.
    configure("IMPORT", {{"skip_tr_transfers", false}});
    waiting("tr.csv", TR_EXPORT);
    EXPECT_EQ(import().imported, 1);  // the transfer is new; the dividend is a duplicate
    waiting("tr.csv", TR_EXPORT);
    RunOptions trades;
    trades.skip_tr_trades = false;
    // The saved rule still lets transfers in, but that transfer and the dividend are known by now;
    // the trade is the one new row.
    EXPECT_EQ(import(trades).imported, 1);
}

TEST_F(ImportRunTest, WithoutTheHashColumnDuplicatesAreFoundByContent) {
    // A bookings table without import_hash, so the run cannot compare hashes and has to fall back
    // on the columns left here.
    ledger.exec(
        "DROP TABLE buchungen; CREATE TABLE buchungen (id INTEGER PRIMARY KEY, datum DATE, art TEXT, beschreibung TEXT, soll REAL, "
        "haben REAL, kategorie TEXT, kategorie2 TEXT, konto TEXT, gegen_iban TEXT, user_id TEXT)");
    waiting("ing.csv", ING_EXPORT);
    // Two and not three: by content the repeated purchase cannot be told from its first copy, so
    // it is stored once, beside the salary.
    EXPECT_EQ(import().imported, 2);
    waiting("ing.csv", ING_EXPORT);
    const ImportSummary again = import();
    EXPECT_EQ(again.imported, 0);
    // Every row of the file is found, the repeat included, which matches the same stored booking
    // as its twin.
    EXPECT_EQ(again.skipped, 3);
}

TEST_F(ImportRunTest, EveryFormatStoresNothingTwice) {
    const std::string revolut = "Datum,Beschreibung,Betrag,Weitere Details,Stadt\n2024-03-01,Cafe,-4.50,,Berlin\n2024-03-02,Kiosk,-2.00,,\n";
    const std::string generic = "Buchungsdatum;Empfänger;Verwendungszweck;Betrag\n01.03.2024;Markt;Einkauf;-9,99\n02.03.2024;Markt;Einkauf;-9,99\n";
    const fs::path workbook = ledger.dir() / "fg.xlsx";
    const auto text = [](const char* value) { return test::FixtureCell{std::string(value)}; };
    // Built outside the import folder and then read as bytes, so that it can be put there twice
    // like the text exports. The amounts are number cells, not text.
    test::write_xlsx(workbook, {{"Export",
                                 {{text("Buchungs-ID"), text("Buchungstag"), text("Referenzkonto"), text("Betrag"), text("Analyse-Hauptkategorie")},
                                  {text("b-1"), text("01.03.2024"), text("DE1"), -5.0, text("Wohnen")},
                                  {text("b-2"), text("02.03.2024"), text("DE1"), 7.0, text("")}}}});
    const std::string finanzguru = test::read_text(workbook);
    const std::vector<std::pair<std::string, std::string>> exports{
        {"ing.csv", ING_EXPORT}, {"tr.csv", TR_EXPORT}, {"revolut.csv", revolut}, {"bank.csv", generic}, {"fg.xlsx", finanzguru}};
    for (const auto& [name, content] : exports) {
        waiting(name, content);
        const ImportSummary first = import();
        // Without this a format that is never recognised would pass, as it stores nothing the
        // second time either.
        EXPECT_GT(first.imported, 0) << name;
        waiting(name, content);
        const ImportSummary second = import();
        EXPECT_EQ(second.imported, 0) << name;
        EXPECT_EQ(second.errors, 0) << name;
    }
    // Three from ING, the dividend from Trade Republic, and two each from Revolut, the generic
    // bank file and the workbook: 10 in all.
    EXPECT_EQ(bookings().size(), 3u + 1u + 2u + 2u + 2u);
}

// A run killed in the middle of a file leaves none of the file's rows, and the file waits. The
// run's own progress lines show that each kill landed while the file's rows were being written.
// Without owner the rows go in row by row; an owner's file this large goes in with the bookings'
// indexes set aside, and a kill leaves them as they were.
TEST_F(ImportRunTest, AKilledRunLeavesNoPartOfAFile) {
    // Keeps the ING header up to and including the line break before the first row. The timestamp
    // in the first line has the same date but follows a blank, so the search passes over it.
    std::string big = ING_EXPORT.substr(0, ING_EXPORT.find("\n28.12.2024") + 1);
    // Enough rows that writing them takes longer than the largest delay below; a run already
    // finished at the kill would prove nothing.
    for (int i = 0; i < 150000; ++i) {
        big += "01.12.2024;01.12.2024;Laden " + std::to_string(i) + ";Lastschrift;Einkauf " + std::to_string(i) + ";1,00;EUR;-1,00;EUR\n";
    }
    const fs::path file = waiting("gross.csv", big);
    // Beside the import folder and not in it, so the run does not come across its own output.
    const fs::path console = file.parent_path().parent_path() / "konsole.txt";
    const std::string definition = booking_indexes(ledger.c);
    // Each way of writing is killed twice, right after the progress line and 300 ms later, to hit
    // an early and a later moment of the write.
    for (const auto& [owner, delay_ms] : std::vector<std::pair<std::optional<std::string>, int>>{
             {std::nullopt, 0}, {std::nullopt, 300}, {"anna", 0}, {"anna", 300}}) {
        SCOPED_TRACE(owner.value_or("ohne Eigentümer"));
        // The progress line of the round before would otherwise end the wait at once, and the kill
        // could come before the new run has begun its rows.
        fs::remove(console);
        const pid_t child = ::fork();
        // Calls run_import directly, as import() would capture the output the parent has to read.
        // _Exit keeps the child from going on with the parent's test and from running exit
        // handlers or destructors, which would remove the ledger both still use.
        if (child == 0) {
            std::freopen(console.c_str(), "w", stdout);
            RunOptions options;
            options.owner = owner;
            run_import(ledger.database(), setup(), options);
            std::_Exit(0);
        }
        const auto started = std::chrono::steady_clock::now();
        // Gives up after 60 seconds so that a run that never gets there fails the check below and
        // does not hang the test.
        while (read_text_or_empty(console).find("Transaktionen zu importieren") == std::string::npos &&
               std::chrono::steady_clock::now() - started < std::chrono::seconds(60)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        ::kill(child, SIGKILL);
        // Waiting until the child has ended makes sure it holds nothing open on the ledger when
        // the parent reads it.
        int status = 0;
        ::waitpid(child, &status, 0);
        const std::string printed = read_text_or_empty(console);
        // This check and the next one bracket the kill: the run had announced its rows but not yet
        // their import. Outside that span an empty table or a full one would say nothing about a
        // half-written file.
        ASSERT_NE(printed.find("Transaktionen zu importieren"), std::string::npos) << "the kill came before the rows";
        ASSERT_EQ(printed.find("Buchungen importiert"), std::string::npos) << "the kill came after the commit";
        EXPECT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(bookings().size(), 0u) << "after " << delay_ms << " ms";
        EXPECT_TRUE(fs::exists(file));
        // For an owner's file the indexes may have been dropped at that moment; dropping them
        // belongs to the same unfinished transaction, so they have to be back as they were.
        EXPECT_EQ(booking_indexes(ledger.c), definition);
    }
}

// The run leaves its log to be copied after it; the copy comes, and the connection the run
// used copies its log automatically again for whoever gets it next.
TEST_F(ImportRunTest, TheLogReachesTheDatabaseFileAfterARun) {
    waiting("ing.csv", test::ing_export(3000, "Laden"));
    RunOptions anna;
    anna.owner = "anna";
    ASSERT_EQ(import(anna).imported, 3000);
    // The copy runs after the import has returned; without waiting, the file size below would be
    // read while it is still growing.
    db::wait_for_checkpoints();
    const std::int64_t pages = ledger.c.execute("PRAGMA page_count").fetchone().value()[0].as_int();
    const std::int64_t page_size = ledger.c.execute("PRAGMA page_size").fetchone().value()[0].as_int();
    // page_count includes pages that are still in the write-ahead log, so the file has this full
    // size once they have been copied into it.
    EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(ledger.database().path())), pages * page_size);

    // Held open together, so that each connect() has to hand out a different connection and the
    // one the run used is among them, not the same one three times.
    std::vector<db::Connection> open;
    for (int i = 0; i < 3; ++i) {
        open.push_back(ledger.database().connect());
        EXPECT_EQ(open.back().execute("PRAGMA wal_autocheckpoint").fetchone().value()[0].as_int(), db::AUTOMATIC_CHECKPOINT_PAGES);
    }
    for (db::Connection& connection : open) connection.close();

    // Again: the owner's 3,000 hashes are read into memory at once and every row is found.
    waiting("ing.csv", test::ing_export(3000, "Laden"));
    const ImportSummary again = import(anna);
    EXPECT_EQ(again.imported, 0);
    EXPECT_EQ(again.skipped, 3000);
}

TEST_F(ImportRunTest, EmptyFolderDoesNothing) {
    std::string console;
    const ImportSummary summary = import({}, &console);
    EXPECT_EQ(summary.files + summary.imported + summary.skipped + summary.errors, 0);
    EXPECT_EQ(console, "📭 Keine Dateien im import/-Verzeichnis gefunden.\n");
}

// A stand-in for the document server's upload endpoint on loopback.
class PaperlessStandIn {
public:
    // The port is bound before the thread starts, so port() is right as soon as the constructor
    // returns.
    PaperlessStandIn() {
        server_.Post("/api/documents/post_document/", [this](const httplib::Request& request, httplib::Response& response) {
            const auto document = request.get_file_value("document");
            {
                // Requests are handled on the server's own threads while the test reads the list.
                // The lock ends with this block, so a slow answer does not hold up received().
                std::lock_guard lock(mutex_);
                // Noted before the delay, so an upload the client gives up on is still counted as
                // received. The parts are authorization, file name, document type and size in
                // bytes.
                received_.push_back(request.get_header_value("Authorization") + " " + document.filename + " " +
                                    request.get_file_value("document_type").content + " " + std::to_string(document.content.size()));
            }
            // Longer than the one second the test allows, so this upload runs into the client's
            // timeout.
            if (document.filename.find("langsam") != std::string::npos) std::this_thread::sleep_for(std::chrono::milliseconds(2500));
            response.status = document.filename.find("abgelehnt") != std::string::npos ? 400 : 201;
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    // stop() makes the listening thread return, and only then can it be joined; a std::thread
    // destroyed while joinable ends the program.
    ~PaperlessStandIn() {
        server_.stop();
        thread_.join();
    }
    int port() const { return port_; }
    std::vector<std::string> received() {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    // Guards received_, the one member that both the request handlers and the test touch.
    std::mutex mutex_;
    std::vector<std::string> received_;
};

TEST_F(ImportRunTest, ReceiptImagesGoToPaperlessAfterARun) {
    PaperlessStandIn server;
    configure("PAPERLESS", {{"enabled", true}, {"ip", "http://127.0.0.1:" + std::to_string(server.port()) + "//"}, {"token", "geheim"},
                            {"document_type_id", "7"}});
    const fs::path images = ledger.paths().paperless_dir();
    // The text file must not be sent, hence three uploads from four files.
    for (const char* name : {"a_ok.jpg", "b_abgelehnt.png", "c_langsam.pdf", "notiz.txt"}) write_text(images / name, "bild");

    // No bank file, no upload.
    import();
    EXPECT_TRUE(server.received().empty());

    waiting("ing.csv", ING_EXPORT);
    RunOptions options;
    options.paperless_timeout = std::chrono::seconds(1);
    std::string console;
    import(options, &console);
    EXPECT_EQ(server.received().size(), 3u);
    // The last number is the size of the content "bild", four bytes; 7 is the document type from
    // the configuration.
    EXPECT_EQ(server.received()[0], "Token geheim a_ok.jpg 7 4");
    // An image goes only once the server has accepted it; the refused one and the one that timed
    // out stay.
    EXPECT_FALSE(fs::exists(images / "a_ok.jpg"));
    EXPECT_TRUE(fs::exists(images / "b_abgelehnt.png"));
    EXPECT_TRUE(fs::exists(images / "c_langsam.pdf"));
    EXPECT_NE(console.find("\n📸 3 Bild(er) → Paperless...\n   ✅ a_ok.jpg → Paperless\n   ⚠️  b_abgelehnt.png: HTTP 400\n   ❌ c_langsam.pdf: "),
              std::string::npos)
        << console;
}

// An ING export of numbered rows; every tenth carries SEPA references in its purpose.
std::string numbered_ing_export(const std::vector<int>& numbers) {
    std::string text = ING_EXPORT.substr(0, ING_EXPORT.find("\n28.12.2024") + 1);
    for (const int i : numbers) {
        const std::string n = std::to_string(i);
        // For 13 the purpose is "EREF+E2E-13 MREF+M-13 CRED+... SVWZ+Strom 13", and the booking
        // later shows "Strom 13"; for 14 it is plainly "Einkauf 14". The amount is the number
        // itself, so each row can be checked against its name.
        const std::string purpose = i % 10 == 3 ? "EREF+E2E-" + n + " MREF+M-" + n + " CRED+DE98ZZZ09999999999 SVWZ+Strom " + n : "Einkauf " + n;
        text += "01.12.2024;01.12.2024;Laden " + n + ";Lastschrift;" + purpose + ";1.000,00;EUR;-" + n + ",00;EUR\n";
    }
    return text;
}

// New rows are stored many to a statement: known rows between them, identical rows inside the file
// (in one statement and across statements: bookings of their own) and references keep to their
// rows, the ids follow the file's order, and the report lists the skipped rows in the file's order.
TEST_F(ImportRunTest, ManyRowsKeepTheirOrderRepeatsAndReferences) {
    std::vector<int> earlier;
    for (int i = 100; i < 120; ++i) earlier.push_back(i);
    // 202 rows: 0 to 199 and the two repeats. 100 to 119 are in the earlier file, which puts a
    // stretch of known rows in the middle of the new ones.
    std::vector<int> numbers;
    for (int i = 0; i < 200; ++i) {
        numbers.push_back(i);
        if (i == 69) numbers.push_back(69);   // the same row twice in a row
        if (i == 149) numbers.push_back(10);  // a row of an earlier statement
    }
    // Imports the earlier file first and returns the summary of the second. Each call below uses
    // an owner of its own, so every run starts with nothing known.
    const auto import_for = [&](const std::string& owner, bool all_details, std::size_t kept_rows_bytes = RunOptions{}.kept_rows_bytes) {
        RunOptions options;
        options.owner = owner;
        options.all_skip_details = all_details;
        options.kept_rows_bytes = kept_rows_bytes;
        waiting("alt.csv", numbered_ing_export(earlier));
        EXPECT_EQ(import(options).imported, 20);
        waiting("neu.csv", numbered_ing_export(numbers));
        return import(options);
    };
    const ImportSummary summary = import_for("anna", true);
    // 202 rows less the 20 known ones; both repeats count as new bookings.
    EXPECT_EQ(summary.imported, 182);
    EXPECT_EQ(summary.skipped, 20);
    std::vector<std::string> expected;
    for (int i = 100; i < 120; ++i) expected.push_back(fmt::format("duplikat: Laden {} | {} {}", i, i % 10 == 3 ? "Strom" : "Einkauf", i));
    EXPECT_EQ(reasons(summary), expected);

    // The earlier file's rows come first because they were stored first and have the lower ids.
    // Going through numbers entry by entry leaves each repeat at its own place.
    std::vector<std::string> in_order;
    for (const int i : earlier) in_order.push_back(fmt::format("Laden {} | {} {}", i, i % 10 == 3 ? "Strom" : "Einkauf", i));
    for (const int i : numbers) {
        if (i < 100 || i >= 120) in_order.push_back(fmt::format("Laden {} | {} {}", i, i % 10 == 3 ? "Strom" : "Einkauf", i));
    }
    const auto expect_stored = [&](const std::string& owner) {
        std::vector<std::string> stored;
        for (const db::Row& row : bookings("user_id = '" + owner + "'")) {
            stored.push_back(row["beschreibung"].as_text());
            EXPECT_EQ(row["erzeugt_am"].as_text().size(), 19u) << row["beschreibung"].as_text();
            // substr(6) cuts off "Laden " and stod stops at the blank after the number. soll holds
            // the debit without its sign: "-42,00" is stored as 42.
            EXPECT_DOUBLE_EQ(row["soll"].as_double(), std::stod(row["beschreibung"].as_text().substr(6)));
            // The account comes from the IBAN line in the export's header, with the blanks taken
            // out.
            EXPECT_EQ(row["konto"].as_text(), "DE12345678901234567890") << owner;
        }
        EXPECT_EQ(stored, in_order) << owner;
        const auto references = ledger.c.execute("SELECT b.beschreibung, r.end_to_end_id, r.mandatsreferenz, r.glaeubiger_id FROM buchungen b "
                                                 "JOIN buchung_referenzen r ON r.buchung_id = b.id WHERE b.user_id = %s ORDER BY b.id",
                                                 {owner})
                                    .fetchall();
        // The numbers ending in 3 from 0 to 199 are 20: 103 and 113 came with the earlier file, 18
        // with the new one. Neither repeat, 69 or 10, has references.
        ASSERT_EQ(references.size(), 20u) << owner;
        for (const db::Row& row : references) {
            // Takes the number after the last blank, from "Laden 13 | Strom 13" the 13, so
            // references attached to a neighbouring booking would show.
            const std::string number = row[0].as_text().substr(row[0].as_text().rfind(' ') + 1);
            EXPECT_EQ(row[1].as_text(), "E2E-" + number);
            EXPECT_EQ(row[2].as_text(), "M-" + number);
            EXPECT_EQ(row[3].as_text(), "DE98ZZZ09999999999");
        }
    };
    expect_stored("anna");

    // A file read twice (nothing kept between the passes) ends the same.
    const ImportSummary read_twice = import_for("carl", true, 0);
    EXPECT_EQ(read_twice.imported, 182);
    EXPECT_EQ(reasons(read_twice), expected);
    expect_stored("carl");
    EXPECT_EQ(reasons(import_for("dora", false, 0)), std::vector<std::string>(expected.begin(), expected.begin() + SHOWN_SKIP_DETAILS));

    // Keeping only the details the page shows changes nothing the page shows.
    const ImportSummary shown = import_for("ben", false);
    EXPECT_EQ(shown.imported, 182);
    EXPECT_EQ(reasons(shown), std::vector<std::string>(expected.begin(), expected.begin() + SHOWN_SKIP_DETAILS));
    // The list of details is cut, the count per reason is not: all 20 duplicates are still
    // counted.
    EXPECT_EQ((shown.skipped_per_reason), (std::vector<std::pair<std::string, std::int64_t>>{{"duplikat", 20}}));
    ASSERT_EQ(summary.file_results.size(), 1u);
    ASSERT_EQ(shown.file_results.size(), 1u);
    // Both summaries give the same line, though one holds every detail and the other only the
    // first SHOWN_SKIP_DETAILS.
    const FileLine full_line = file_line(summary.file_results[0], "neu.csv");
    const FileLine shown_line = file_line(shown.file_results[0], "neu.csv");
    EXPECT_EQ(shown_line.text(), full_line.text());
    EXPECT_EQ(shown_line.examples, full_line.examples);
    EXPECT_EQ(shown_line.duplicates, 20);
    EXPECT_EQ(shown_line.examples.size(), SHOWN_SKIP_DETAILS);
}

// A file longer than the rows parsed while the owner's hashes are read (they are read beside the
// first rows): known and new rows are told apart in the file's order either way, the report's
// details and the stored bookings follow it.
TEST_F(ImportRunTest, ALongFileAgainIsToldApartInItsOrder) {
    std::vector<int> earlier, numbers;
    for (int i = 0; i < 12000; ++i) {
        numbers.push_back(i);
        // Leaves out 7, 1007 and so on to 11007: 12 numbers, spread over the whole file so that
        // new rows turn up early as well as late.
        if (i % 1000 != 7) earlier.push_back(i);
    }
    RunOptions options;
    options.owner = "anna";
    waiting("alt.csv", numbered_ing_export(earlier));
    ASSERT_EQ(import(options).imported, 11988);
    waiting("neu.csv", numbered_ing_export(numbers));
    const ImportSummary again = import(options);
    EXPECT_EQ(again.imported, 12);
    EXPECT_EQ(again.skipped, 11988);
    std::vector<std::string> details;
    for (const int i : earlier) details.push_back(fmt::format("duplikat: Laden {} | {} {}", i, i % 10 == 3 ? "Strom" : "Einkauf", i));
    EXPECT_EQ(reasons(again), details);
    std::vector<std::string> added;
    // The first file took the ids 1 to 11988 in the new ledger, so everything above came from the
    // second.
    for (const db::Row& row : bookings("user_id = 'anna' AND id > 11988")) added.push_back(row["beschreibung"].as_text());
    std::vector<std::string> expected;
    // These numbers end in 7 and carry no references, so each reads "Einkauf".
    for (int i = 7; i < 12000; i += 1000) expected.push_back(fmt::format("Laden {0} | Einkauf {0}", i));
    EXPECT_EQ(added, expected);
}

// An ING export of rows "Laden n" on dates one day apart for each further n (`date_of[i]` the
// date's place of numbers[i]).
std::string dated_ing_export(const std::vector<std::pair<int, int>>& numbers_and_dates) {
    std::string text = ING_EXPORT.substr(0, ING_EXPORT.find("\n28.12.2024") + 1);
    for (const auto& [n, d] : numbers_and_dates) {
        // Uses 28 days of every month, which keeps each date valid: place 27 is 28.01., 28 is
        // 01.02. and 80 is 25.03. It holds up to place 335, the 28th of December.
        const std::string date = fmt::format("{:02d}.{:02d}.2024", 1 + d % 28, 1 + d / 28);
        text += fmt::format("{0};{0};Laden {1};Lastschrift;Einkauf {1};1.000,00;EUR;-{1},00;EUR\n", date, n);
    }
    return text;
}

// Many new rows of an owner are written with the bookings' indexes set aside and made again after
// them; the bookings and the report are those of the row-by-row way: the owner's
// known rows left out (another owner's not), a repeat on the same day a booking of its own, a
// repeat 70 dates later (beyond what the file's own numbering looks back on) left out, ids in
// the file's order, and afterwards the indexes and triggers are those of before, the unique
// index refuses a second copy again and the kept sums are those of the bookings, also after a
// booking entered later. A file with such a late repeat is written once more the row-by-row
// way: its schema stays untouched.
TEST(ImportRunWrites, ManyNewRowsWithTheIndexesSetAside) {
    const struct {
        const char* name;
        // The limit that picks the way of writing: 1000000 is far above these small files and
        // keeps to row by row, 0 lets even them go in with the indexes set aside.
        std::int64_t unindexed_write_rows;
        bool late_repeat;
        // What the schema version should show afterwards. The last case starts with the indexes
        // set aside but expects no trace of it, as that attempt is given up.
        bool index_set_aside;
    } cases[] = {
        {"row by row", 1000000, false, false},
        {"indexes set aside", 0, false, true},
        {"row by row, late repeat", 1000000, true, false},
        {"late repeat: written again row by row", 0, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempLedger ledger;
        const fs::path folder = ledger.paths().import_dir();
        const auto import_as = [&](const std::string& owner, const std::string& content) {
            write_text(folder / "konto.csv", content);
            RunOptions options;
            options.owner = owner;
            options.unindexed_write_rows = c.unindexed_write_rows;
            ::testing::internal::CaptureStdout();
            const ImportSummary summary = run_import(ledger.database(), run_setup(ledger.paths(), ledger.ledger().config.current()), options);
            ::testing::internal::GetCapturedStdout();
            return summary;
        };
        std::vector<std::pair<int, int>> earlier;
        for (int n = 1; n <= 10; ++n) earlier.emplace_back(n, n);
        // 80 rows and a second 20 right after the first, 81 in all. The late repeat adds 12 with
        // its old date at the very end.
        std::vector<std::pair<int, int>> rows;
        for (int n = 1; n <= 80; ++n) {
            rows.emplace_back(n, n);
            if (n == 20) rows.emplace_back(n, n);
        }
        if (c.late_repeat) rows.emplace_back(12, 12);
        // 81 with or without the late repeat, which is left out. Storing the same rows for ben
        // first shows that they do not count as known for anna.
        ASSERT_EQ(import_as("ben", dated_ing_export(rows)).imported, 81);
        ASSERT_EQ(import_as("anna", dated_ing_export(earlier)).imported, 10);
        // SQLite raises this number with every change of the schema, so dropping and creating an
        // index shows even if the definitions end up the same.
        const auto schema_version = [&] { return ledger.c.execute("PRAGMA schema_version").fetchone().value()[0].as_int(); };
        const auto index_definition = [&] { return booking_indexes(ledger.c); };
        // Read after the two imports above, since those may have set the indexes aside themselves.
        const std::int64_t version_before = schema_version();
        const std::string definition_before = index_definition();
        const std::string triggers_before = booking_indexes(ledger.c, "trigger");

        const ImportSummary summary = import_as("anna", dated_ing_export(rows));
        // 81 rows less anna's 10 known ones; with the late repeat 82 less 10 and less the repeat,
        // again 71.
        EXPECT_EQ(summary.imported, 71);
        std::vector<std::string> expected_skips(10, "duplikat");
        if (c.late_repeat) expected_skips.emplace_back("duplikat");
        std::vector<std::string> skips;
        for (const SkipDetail& detail : summary.skipped_detail) skips.push_back(detail.grund);
        EXPECT_EQ(skips, expected_skips);
        if (c.late_repeat) {
            // The repeat is the last row of the file, so it is also the last in the report, behind
            // the ten known rows.
            EXPECT_EQ(summary.skipped_detail.back().beschreibung, "Laden 12 | Einkauf 12");
        }

        std::vector<std::string> stored;
        for (const db::Row& row : ledger.c.execute("SELECT beschreibung FROM buchungen WHERE user_id = 'anna' ORDER BY id").fetchall()) {
            stored.push_back(row[0].as_text());
        }
        std::vector<std::string> in_order;
        for (const auto& [n, d] : earlier) in_order.push_back(fmt::format("Laden {0} | Einkauf {0}", n));
        // Rows 11 to 80 with 20 twice are the 71 new ones, behind the 10 stored earlier. 12 is
        // there once in every case.
        for (int n = 11; n <= 80; ++n) {
            in_order.push_back(fmt::format("Laden {0} | Einkauf {0}", n));
            if (n == 20) in_order.push_back(in_order.back());
        }
        EXPECT_EQ(stored, in_order);

        EXPECT_EQ(schema_version() != version_before, c.index_set_aside);
        EXPECT_EQ(index_definition(), definition_before);
        EXPECT_EQ(booking_indexes(ledger.c, "trigger"), triggers_before);
        EXPECT_EQ(services::booking_sums_differences(ledger.c), std::vector<std::string>{});
        const auto copy = [&] {
            ledger.c.execute("INSERT INTO buchungen (datum, beschreibung, user_id, import_hash) "
                             "SELECT datum, beschreibung, user_id, import_hash FROM buchungen WHERE user_id = 'anna' ORDER BY id DESC LIMIT 1");
        };
        // The copy has the same owner and hash as a stored booking. If the unique index had not
        // come back after the write, this insert would succeed.
        EXPECT_THROW(copy(), db::Error);
        // Ends the transaction of the refused insert before the next statement runs on the
        // connection.
        ledger.c.rollback();
        // Entered past the import with plain SQL, to see that the kept sums go on following single
        // bookings after the mass write.
        ledger.exec("INSERT INTO buchungen (datum, beschreibung, soll, konto, user_id) VALUES ('2024-05-02', 'Kiosk', 3.5, 'Bar', 'anna')");
        EXPECT_EQ(services::booking_sums_differences(ledger.c), std::vector<std::string>{});
        // The same file again: every row known.
        EXPECT_EQ(import_as("anna", dated_ing_export(rows)).imported, 0);
    }
}

// Each file's line: what it names, how it is shown, and that a file without a booking is never
// a success.
TEST(FileLines, TextsAndCategories) {
    // A result as a reading of an ING file would leave it. Without rows it has no period and no
    // account, and the line then leaves out both.
    const auto result = [](std::int64_t rows, std::int64_t imported, std::int64_t duplicates) {
        FileResult file;
        file.format = "ing";
        file.rows = rows;
        file.imported = imported;
        file.duplicates = duplicates;
        if (rows > 0) {
            file.first_date = util::Date{std::chrono::year{2025}, std::chrono::month{3}, std::chrono::day{1}};
            file.last_date = util::Date{std::chrono::year{2025}, std::chrono::month{3}, std::chrono::day{31}};
            file.accounts = {"DE12345678901234567890"};
        }
        return file;
    };
    FileResult unread;
    unread.format = "generic";
    unread.unreadable = "Spalte 'Datum' konnte nicht gefunden werden";
    unread.left_in_place = true;
    // Two kinds of dropped rows, but the line is to name the unreadable dates alone; the balance
    // row is nothing the user has lost.
    FileResult undated = result(0, 0, 0);
    undated.format = "generic";
    undated.dropped = {{"saldo", 1}, {"datum-unlesbar", 2}};
    undated.left_in_place = true;
    // Nothing stored because a rule leaves trades out, so this is an info and not a warning like
    // the unreadable dates.
    FileResult trades = result(0, 0, 0);
    trades.format = "trade_republic";
    trades.dropped = {{"wertpapier-trade", 1}};
    // The five rows are two imported, two known and one that failed to store; the dropped rows
    // come on top of them. The line names the three over-long rows first, although dropped holds
    // them second.
    FileResult mixed = result(5, 2, 2);
    mixed.errors = 1;
    mixed.dropped = {{"nullbetrag", 1}, {"zeile-zu-lang", 3}};
    FileResult two_accounts = result(2, 2, 0);
    two_accounts.accounts.push_back("DE02120300000000202051");
    // Every row was imported, yet a warning from the statement alone keeps the line from being a
    // success.
    FileResult warned = result(1, 1, 0);
    warned.warnings = {"Kontoauszug 5: Summe weicht ab"};

    const struct {
        const char* name;
        FileResult file;
        const char* category;
        const char* text;
    } cases[] = {
        {"neu", result(3, 3, 0), "success", "a.csv: ING CSV · 01.03.2025 – 31.03.2025 · Konto DE12345678901234567890 · 3 importiert · bereits vorhanden: 0"},
        {"known", result(19, 0, 19), "info",
         "a.csv: ING CSV · 01.03.2025 – 31.03.2025 · Konto DE12345678901234567890 · 0 importiert · bereits vorhanden: 19"},
        {"unread", unread, "error", "a.csv: Generisches Bankformat · nicht gelesen: Spalte 'Datum' konnte nicht gefunden werden"},
        {"nothing", result(0, 0, 0), "info", "a.csv: ING CSV · keine Buchung erkannt: die Datei enthält keine Umsatzzeilen"},
        {"undated", undated, "warning", "a.csv: Generisches Bankformat · keine Buchung erkannt: 2 Zeilen ohne lesbares Datum"},
        {"only trades", trades, "info", "a.csv: Trade Republic CSV · keine Buchung erkannt: 1 Wertpapier-Trade"},
        {"mixed", mixed, "warning",
         "a.csv: ING CSV · 01.03.2025 – 31.03.2025 · Konto DE12345678901234567890 · 2 importiert · bereits vorhanden: 2 · übersprungen: 3 Zeilen mit "
         "mehr Feldern als Spaltenköpfen, 1 Umsatz ohne Betrag, 1 Zeile, die nicht gespeichert werden konnte"},
        {"accounts", two_accounts, "success", "a.csv: ING CSV · 01.03.2025 – 31.03.2025 · 2 Konten · 2 importiert · bereits vorhanden: 0"},
        {"warned", warned, "warning",
         "a.csv: ING CSV · 01.03.2025 – 31.03.2025 · Konto DE12345678901234567890 · 1 importiert · bereits vorhanden: 0 · Kontoauszug 5: Summe weicht ab"},
    };
    for (const auto& c : cases) {
        const FileLine line = file_line(c.file, "a.csv");
        EXPECT_EQ(line.category, c.category) << c.name;
        EXPECT_EQ(line.text(), c.text) << c.name;
    }

    // Examples are shown with their reason in words, never as a code.
    FileResult examples = result(2, 1, 1);
    // Codes on the left, as the run records them; file_line has to turn both into words.
    examples.examples = {{"duplikat", "Markt | Einkauf"}, {"datum-unlesbar", "Summe;;;"}};
    EXPECT_EQ(file_line(examples, "a.csv").examples,
              (std::vector<std::string>{"bereits vorhandene Buchung: Markt | Einkauf", "Zeile ohne lesbares Datum: Summe;;;"}));
}

// ---- statements in the banks' machine formats ----------------------------------------------

std::string camt_statement(const std::string& reference, const char* amount, const char* closing) {
    // The opening balance is fixed at 100.00 and the one entry is a debit, so a closing balance
    // adds up when it is 100 less the amount: 45.00 goes with 55.00, while 80.00 does not. The
    // reference names the statement, the entry and its end-to-end id, so a new reference makes a
    // different booking.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Document xmlns=\"urn:iso:std:iso:20022:tech:xsd:camt.053.001.08\">"
           "<BkToCstmrStmt><Stmt><Id>" + reference + "</Id><Acct><Id><IBAN>DE02120300000000202051</IBAN></Id></Acct>"
           "<Bal><Tp><CdOrPrtry><Cd>OPBD</Cd></CdOrPrtry></Tp><Amt Ccy=\"EUR\">100.00</Amt><CdtDbtInd>CRDT</CdtDbtInd></Bal>"
           "<Bal><Tp><CdOrPrtry><Cd>CLBD</Cd></CdOrPrtry></Tp><Amt Ccy=\"EUR\">" + closing + "</Amt><CdtDbtInd>CRDT</CdtDbtInd></Bal>"
           "<Ntry><Amt Ccy=\"EUR\">" + amount + "</Amt><CdtDbtInd>DBIT</CdtDbtInd><Sts><Cd>BOOK</Cd></Sts>"
           "<BookgDt><Dt>2025-03-14</Dt></BookgDt><AcctSvcrRef>" + reference + "</AcctSvcrRef><NtryDtls><TxDtls>"
           "<Refs><EndToEndId>E2E-" + reference + "</EndToEndId><MndtId>M-1</MndtId></Refs><RltdPties><Cdtr><Pty><Nm>Stadtwerke</Nm>"
           "<Id><PrvtId><Othr><Id>DE98ZZZ09999999999</Id></Othr></PrvtId></Id></Pty></Cdtr></RltdPties>"
           "<RmtInf><Ustrd>Abschlag</Ustrd></RmtInf></TxDtls></NtryDtls></Ntry></Stmt></BkToCstmrStmt></Document>";
}

// The same statement twice, alone or again inside a ZIP archive, stores nothing twice; the
// references go beside the booking and are read back for its owner only.
TEST_F(ImportRunTest, StatementsImportOnceWithTheirReferences) {
    RunOptions anna;
    anna.owner = "anna";
    waiting("maerz.xml", camt_statement("A1", "45.00", "55.00"));
    EXPECT_EQ(import(anna).imported, 1);
    waiting("maerz.xml", camt_statement("A1", "45.00", "55.00"));
    EXPECT_EQ(import(anna).imported, 0);
    test::write_zip(import_folder / "auszuege.zip",
                    {{"maerz.xml", camt_statement("A1", "45.00", "55.00")}, {"april.xml", camt_statement("A2", "10.00", "90.00")}});
    // The archive holds the known A1 and the new A2: one row skipped, one stored.
    const ImportSummary zip = import(anna);
    EXPECT_EQ(zip.imported, 1);
    EXPECT_EQ(zip.skipped, 1);
    EXPECT_TRUE(zip.warnings.empty());

    const auto rows = bookings();
    ASSERT_EQ(rows.size(), 2u);
    // The creditor's name and the purpose text, joined as for the other formats.
    EXPECT_EQ(rows[0]["beschreibung"].as_text(), "Stadtwerke | Abschlag");
    EXPECT_EQ(rows[0]["konto"].as_text(), "DE02120300000000202051");
    const std::int64_t id = rows[0]["id"].as_int();
    db::Connection& c = ledger.c;
    const auto references = services::booking_references(c, id, "anna");
    ASSERT_TRUE(references);
    EXPECT_EQ(references->end_to_end_id, "E2E-A1");
    EXPECT_EQ(references->mandatsreferenz, "M-1");
    EXPECT_EQ(references->glaeubiger_id, "DE98ZZZ09999999999");
    EXPECT_FALSE(services::booking_references(c, id, "ben"));
    EXPECT_EQ(c.execute("SELECT COUNT(*) FROM buchung_referenzen").fetchone()->at(0).as_int(), 2);
    // The references go with their booking.
    c.execute("DELETE FROM buchungen WHERE id = %s", {id});
    // The booking was deleted with plain SQL and its references went too; the one row left belongs
    // to the other booking.
    EXPECT_EQ(c.execute("SELECT COUNT(*) FROM buchung_referenzen").fetchone()->at(0).as_int(), 1);
}

// A statement whose bookings do not add up is imported, and the upload's flash says so.
TEST_F(ImportRunTest, AStatementThatDoesNotAddUpIsReported) {
    waiting("maerz.xml", camt_statement("A1", "45.00", "80.00"));
    const ImportSummary summary = import();
    EXPECT_EQ(summary.imported, 1);
    ASSERT_EQ(summary.warnings.size(), 1u);
    ASSERT_EQ(summary.file_results.size(), 1u);
    const FileLine line = file_line(summary.file_results[0], "maerz.xml");
    EXPECT_EQ(line.category, "warning");
    // The closing balance less the opening one is −20,00, but the single debit comes to −45,00.
    // The text uses the typographic minus sign, not the hyphen.
    EXPECT_EQ(line.warnings, (std::vector<std::string>{"Kontoauszug A1 (Konto DE02120300000000202051): Summe der Buchungen −45,00 weicht vom Saldo −20,00 "
                                                        "(Endsaldo 80,00 − Anfangssaldo 100,00) ab; der Auszug ist womöglich unvollständig."}));
}

// What a run tells of each file: the period and accounts of its bookings, and which files
// stay where they waited for their owner to decide on.
TEST_F(ImportRunTest, EachFileHasItsResult) {
    // The first letters of the names fix the order in which the files are read, and the table of
    // expected results relies on it.
    test::write_zip(import_folder / "a_auszug.zip", {{"maerz.xml", camt_statement("A1", "45.00", "55.00")}});
    waiting("b_ing.csv", ING_EXPORT);
    waiting("c_ohne_datum.csv", "Buchungsdatum;Betrag;Verwendungszweck\nheute;-1,00;Kaffee\n");
    waiting("d_nur_trades.csv", "datetime,date,account_type,category,type,name,amount,transaction_id\n"
                                "2024-03-01T09:00:00Z,2024-03-01,DEFAULT,SECURITY,BUY,Apple,-100.00,t1\n");
    waiting("e_kaputt.xlsx", "kein Zip");
    RunOptions options;
    options.owner = "anna";
    options.keep_files_without_bookings = true;
    const ImportSummary summary = import(options);
    ASSERT_EQ(summary.file_results.size(), 5u);
    const struct {
        const char* period;
        std::vector<std::string> accounts;
        std::int64_t rows, imported, duplicates;
        // kept is compared twice, with what the result says and with whether the file is really
        // still there.
        bool unreadable, kept;
    } expected[] = {
        {"2025-03-14 2025-03-14", {"DE02120300000000202051"}, 1, 1, 0, false, false},
        {"2024-12-27 2024-12-28", {"DE12345678901234567890"}, 3, 3, 0, false, false},
        {"", {}, 0, 0, 0, false, true},
        {"", {}, 0, 0, 0, false, false},  // every row left out by the import's rules: read right
        {"", {}, 0, 0, 0, true, true},
    };
    for (std::size_t i = 0; i < 5; ++i) {
        const FileResult& result = summary.file_results[i];
        const std::string name = result.file.filename().string();
        // The last date is read only when there is a first one; a file without bookings has
        // neither and gives an empty period.
        const std::string period = result.first_date ? util::format_date(*result.first_date) + " " + util::format_date(*result.last_date) : "";
        EXPECT_EQ(period, expected[i].period) << name;
        EXPECT_EQ(result.accounts, expected[i].accounts) << name;
        EXPECT_EQ(result.rows, expected[i].rows) << name;
        EXPECT_EQ(result.imported, expected[i].imported) << name;
        EXPECT_EQ(result.unreadable.has_value(), expected[i].unreadable) << name;
        EXPECT_EQ(result.left_in_place, expected[i].kept) << name;
        EXPECT_EQ(fs::exists(result.file), expected[i].kept) << name;
    }
    EXPECT_EQ(summary.file_results[2].dropped, (std::vector<std::pair<std::string, std::int64_t>>{{"datum-unlesbar", 1}}));

    // The manual run keeps to its way: a file without bookings goes, one it cannot read stays.
    waiting("c_ohne_datum.csv", "Buchungsdatum;Betrag;Verwendungszweck\nheute;-1,00;Kaffee\n");
    const ImportSummary manual = import();
    EXPECT_FALSE(fs::exists(import_folder / "c_ohne_datum.csv"));
    EXPECT_TRUE(fs::exists(import_folder / "e_kaputt.xlsx"));
    // The second file is the workbook the first run could not read: it was still waiting and is
    // tried again.
    ASSERT_EQ(manual.file_results.size(), 2u);
    EXPECT_EQ(file_line(manual.file_results[0], "c_ohne_datum.csv").text(),
              "c_ohne_datum.csv: Generisches Bankformat · keine Buchung erkannt: 1 Zeile ohne lesbares Datum");
}

// Broken statement files store nothing, not even the part before the fault, and say why.
TEST_F(ImportRunTest, BrokenStatementsStoreNothing) {
    const std::string statement = camt_statement("A1", "45.00", "55.00");
    // The last 30 characters end inside the closing tag of Stmt. The entry before it is complete,
    // so a reader that stored entries as it met them would leave a booking behind.
    waiting("a_abgeschnitten.xml", statement.substr(0, statement.size() - 30));
    waiting("b_bombe.xml", "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
                           "<Document><BkToCstmrStmt><Stmt><Ntry>&b;</Ntry></Stmt></BkToCstmrStmt></Document>");
    // Opening and closing balance but no transaction between them: the form is right, yet the file
    // is refused with a reason and not taken as an empty success.
    waiting("c_ohne_umsaetze.sta", ":20:STARTUMS\r\n:25:37040044/0532013000\r\n:60F:C250101EUR1,00\r\n:62F:C250101EUR1,00\r\n");
    // The archive's first statement is fine: its booking must not land either.
    test::write_zip(import_folder / "d_bombe.zip", {{"a.xml", statement}, {"b.xml", std::string(20 * 1024 * 1024, '<')}});
    const ImportSummary summary = import();
    // One error for each file. The archive counts as one, and the good statement in it goes down
    // with the bad one.
    EXPECT_EQ(summary.errors, 4);
    EXPECT_EQ(summary.imported, 0);
    EXPECT_TRUE(bookings().empty());
    const auto details = reasons(summary);
    ASSERT_EQ(details.size(), 4u);
    EXPECT_NE(details[0].find("unvollständig"), std::string::npos) << details[0];
    EXPECT_NE(details[1].find("Dokumenttyp-Deklaration"), std::string::npos) << details[1];
    EXPECT_NE(details[2].find("keine Umsatzzeilen"), std::string::npos) << details[2];
    // 20 MiB of one repeated character pack into next to nothing, and the archive is refused for
    // it before the second entry is read as a statement.
    EXPECT_NE(details[3].find("Zip-Bombe"), std::string::npos) << details[3];
    // Refused files stay where they are, for the user to look at.
    EXPECT_TRUE(fs::exists(import_folder / "b_bombe.xml"));
}

}  // namespace
}  // namespace zentavo::importing
