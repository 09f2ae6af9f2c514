// Export of all bookings as CSV and its re-import, and the keyword workbook, on a real ledger.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <map>
#include <set>

#include "services/booking_transfer.h"
#include "services/keyword_export.h"
#include "services/keyword_previews.h"
#include "support/temp_dir.h"
#include "support/temp_ledger.h"
#include "support/xlsx_fixture.h"
#include "util/csv.h"
#include "util/errors.h"
#include "util/xlsx.h"

namespace zentavo::services {
namespace {

namespace fs = std::filesystem;

// The nine required columns. The tests append rows to it, so a row needs eight semicolons:
// "01.02.2024;;A;1;0;;;;" has a date, a text, a debit of 1, a credit of 0 and five empty fields.
const std::string HEADER = "Datum;Art;Beschreibung;Soll;Haben;Kategorie;Unterkategorie;Konto;Gegen-IBAN\r\n";

// Gives each test a ledger of its own, filled by SetUp with four bookings for anna and one for
// ben. The owners carla and dora start with no bookings, so whatever they hold afterwards came
// from an import.
class BookingTransferTest : public ::testing::Test {
protected:
    // Must stay declared before c and receipts: members are initialised in declaration order, and
    // both take their value from the ledger.
    test::TempLedger ledger;
    db::Connection& c = ledger.c;
    const fs::path receipts = ledger.paths().receipts_dir();

    // Each row carries an edge case. 1 needs CSV quoting (semicolon and quotes) and has a receipt;
    // 2 has a null debit and a line break in its comment; 3 and 4 are equal except for one second
    // in the creation time; 5 belongs to someone else and must not show up in anna's export.
    void SetUp() override {
        ledger.exec(R"(
            INSERT INTO buchungen (id, datum, art, beschreibung, soll, haben, kategorie, kategorie2, konto, gegen_iban, kommentar, beleg_pfad,
                                   geschaeftlich, erzeugt_am, user_id) VALUES
              (1, '2026-03-05', 'Lastschrift', 'Miete; März "Wohnung"', 1234.5, 0, 'Wohnen', NULL, 'Giro', 'DE02120300000000202051', NULL,
               '2026/03/beleg.pdf', 0, '2026-03-06 10:20:30', 'anna'),
              (2, '2026-03-20', 'Gutschrift', 'Gehalt', NULL, 3000, 'Einnahmen', 'Lohn', 'Giro', NULL, 'Zeile 1' || char(10) || 'Zeile 2', NULL,
               1, '2026-03-21 08:00:00', 'anna'),
              (3, '2026-03-20', NULL, 'Kaffee', 3, 0, NULL, '', NULL, NULL, NULL, NULL, 0, '2026-03-21 08:00:00', 'anna'),
              (4, '2026-03-20', NULL, 'Kaffee', 3, 0, NULL, '', NULL, NULL, NULL, NULL, 0, '2026-03-21 08:00:01', 'anna'),
              (5, '2026-03-01', 'X', 'Fremd', 1, 0, 'Y', NULL, 'Bar', NULL, NULL, NULL, 0, '2026-03-01 00:00:00', 'ben');
        )");
    }

    // The owner comes from the caller, not from the file, which is what lets one export be read
    // into several owners. The receipts folder is passed along because receipt paths are checked
    // against it.
    TransferImport import(const std::string& owner, std::string_view text) { return import_bookings_csv(c, owner, text, receipts); }

    std::int64_t count(const std::string& owner) {
        return c.execute("SELECT COUNT(*) FROM buchungen WHERE user_id = %s", {owner}).fetchone().value()[0].as_int();
    }
    // The row must exist: value() throws on an empty result. If several bookings share the text,
    // as the two coffees do, one of them is returned, so tests may only check columns in which
    // they agree.
    db::Row stored(const std::string& owner, const std::string& beschreibung) {
        return c.execute("SELECT * FROM buchungen WHERE user_id = %s AND beschreibung = %s", {owner, beschreibung}).fetchone().value();
    }

    // The records of an export without the columns that differ between owners.
    static std::vector<std::vector<std::string>> records_without(const std::string& text, const std::set<std::string>& columns) {
        // Goes through the CSV reader instead of splitting lines, because a quoted field may
        // itself contain semicolons and line breaks.
        util::CsvReader reader(text, ';');
        std::vector<std::vector<std::string>> records;
        std::vector<bool> dropped;
        for (std::vector<std::string> fields; reader.next(fields);) {
            // The first record is the header. It fixes which positions are dropped, and the same
            // positions are then left out of the header and of the records below it.
            if (records.empty()) {
                for (const std::string& name : fields) dropped.push_back(columns.count(name) > 0);
            }
            std::vector<std::string> kept;
            for (std::size_t i = 0; i < fields.size(); ++i) {
                // at() throws if a record has more fields than the header, so a malformed export
                // cannot pass the comparison unnoticed.
                if (!dropped.at(i)) kept.push_back(fields[i]);
            }
            records.push_back(kept);
        }
        return records;
    }
};

TEST_F(BookingTransferTest, ExportWritesTheOwnersBookingsNewestFirst) {
    // Order is by booking date, newest first, and the three bookings of 20.03. come as 4, 3, 2,
    // the reverse of their ids. The null debit of booking 2 is written as 0,00, while null texts
    // become empty fields.
    const BookingsFile file = export_all_bookings(c, "anna");
    EXPECT_EQ(file.count, 4);
    EXPECT_EQ(file.text,
              "Datum;Art;Beschreibung;Soll;Haben;Kategorie;Unterkategorie;Konto;Gegen-IBAN;Erstellt am;Beleg-Pfad;Geschäftlich;Kommentar\r\n"
              "20.03.2026;;Kaffee;3,00;0,00;;;;;21.03.2026 08:00:01;;0;\r\n"
              "20.03.2026;;Kaffee;3,00;0,00;;;;;21.03.2026 08:00:00;;0;\r\n"
              "20.03.2026;Gutschrift;Gehalt;0,00;3000,00;Einnahmen;Lohn;Giro;;21.03.2026 08:00:00;;1;\"Zeile 1\nZeile 2\"\r\n"
              "05.03.2026;Lastschrift;\"Miete; März \"\"Wohnung\"\"\";1234,50;0,00;Wohnen;;Giro;DE02120300000000202051;06.03.2026 10:20:30;2026/03/beleg.pdf;0;\r\n");
    // An owner without bookings still gets the header line, which keeps the file a valid table.
    EXPECT_EQ(export_all_bookings(c, "niemand").text,
              "Datum;Art;Beschreibung;Soll;Haben;Kategorie;Unterkategorie;Konto;Gegen-IBAN;Erstellt am;Beleg-Pfad;Geschäftlich;Kommentar\r\n");

    // A ledger without receipts has no receipt column.
    ledger.exec("ALTER TABLE buchungen DROP COLUMN beleg_pfad");
    // The column list follows the table as it is at the time of the call: without beleg_pfad both
    // the heading and the field disappear, and the neighbouring columns close up.
    EXPECT_EQ(export_all_bookings(c, "ben").text,
              "Datum;Art;Beschreibung;Soll;Haben;Kategorie;Unterkategorie;Konto;Gegen-IBAN;Erstellt am;Geschäftlich;Kommentar\r\n"
              "01.03.2026;X;Fremd;1,00;0,00;Y;;Bar;;01.03.2026 00:00:00;0;\r\n");
}

TEST_F(BookingTransferTest, RoundTripIntoAnotherOwnerKeepsEveryFieldAndTheFileAgainIsAllDuplicates) {
    const std::string exported = export_all_bookings(c, "anna").text;
    const TransferImport first = import("carla", exported);
    // The two coffees agree in all nine required columns, so a row just imported must not turn a
    // later row of the same file into a duplicate.
    EXPECT_EQ(first.imported, 4);  // both equal coffees arrive
    EXPECT_EQ(first.skipped, 0);
    EXPECT_EQ(first.failed, 0);
    EXPECT_EQ(first.receipts_dropped, 1);  // anna's receipt stays hers
    // Equal but for the creation time and the receipt, in the same order.
    EXPECT_EQ(records_without(export_all_bookings(c, "carla").text, {"Erstellt am", "Beleg-Pfad"}), records_without(exported, {"Erstellt am", "Beleg-Pfad"}));
    EXPECT_EQ(stored("carla", "Gehalt")["geschaeftlich"].as_int(), 1);
    EXPECT_EQ(stored("carla", "Gehalt")["kommentar"].as_text(), "Zeile 1\nZeile 2");
    // Anna's debit was null, but the export wrote 0,00, so the copy holds a real zero.
    EXPECT_TRUE(stored("carla", "Gehalt")["soll"].as_double() == 0.0);
    EXPECT_TRUE(stored("carla", "Kaffee")["art"].is_null());  // empty text becomes null
    EXPECT_EQ(stored("carla", "Kaffee")["manually_edit"].as_int(), 1);

    // The same file again, into either owner: nothing new, also where account and IBAN are
    // empty or stored as null and the debit is null.
    for (const std::string owner : {"carla", "anna"}) {
        // For carla the rows are compared with what the first import stored, for anna with the
        // original rows. Anna's null debit must therefore match the 0,00 in the file, and carla's
        // booking without a receipt must match the row that names one.
        const TransferImport again = import(owner, exported);
        EXPECT_EQ(again.imported, 0) << owner;
        EXPECT_EQ(again.skipped, 4) << owner;
        const FlashText message = import_message(again);
        EXPECT_EQ(message.category, "warning");
        // Only the duplicates are reported. The receipt path in the file is not counted as dropped
        // again, because its row is skipped.
        EXPECT_EQ(message.text, "Bereits vorhanden: 4.");
    }
    EXPECT_EQ(count("carla"), 4);
    EXPECT_EQ(count("anna"), 4);
}

TEST_F(BookingTransferTest, AmountsAndDatesFailOnlyTheirRow) {
    struct Case {
        std::string datum, soll;
        std::optional<double> stored;  // none: the row fails
    };
    // The last separator decides: in "1.234,56" the point groups thousands, in "12.50" it is the
    // decimal point, and "1.234.56" fits neither reading. An empty amount counts as 0. Dates may
    // be German, with or without leading zeros, or ISO with hyphens, and must exist in the
    // calendar: 29 February passes for 2024 but not for 2023.
    const Case cases[] = {
        {"01.02.2024", "1.234,56", 1234.56}, {"02.02.2024", "12.50", 12.5},  {"03.02.2024", "12,5", 12.5},
        {"04.02.2024", "-3,00", -3.0},       {"05.02.2024", "", 0.0},        {"06.02.2024", "junk", std::nullopt},
        {"2024-02-29", "1", 1.0},            {"7.2.2024", "1", 1.0},         {"29.02.2023", "1", std::nullopt},
        {"", "1", std::nullopt},             {"2024/02/08", "1", std::nullopt}, {"09.02.2024", "1.234.56", std::nullopt},
    };
    std::string file = HEADER;
    // The index goes into the description, so each case can be found again in the ledger whatever
    // happened to the rows around it.
    for (std::size_t i = 0; i < std::size(cases); ++i) file += cases[i].datum + ";;Fall " + std::to_string(i) + ";" + cases[i].soll + ";0;;;;\r\n";
    file += "10.02.2024;;zu kurz;1\r\n\r\n";  // fewer fields; the blank line is no row
    const TransferImport result = import("carla", file);
    // Cases 0 to 4, 6 and 7 are stored. Cases 5 and 8 to 11 fail, and the short row makes the
    // sixth failure.
    EXPECT_EQ(result.imported, 7);
    EXPECT_EQ(result.failed, 6);
    EXPECT_EQ(import_message(result).text, "7 Buchungen erfolgreich importiert. 6 Zeilen konnten nicht importiert werden.");
    // Row numbers count the header as 1, so case i stands in row i + 2, and "junk", case 5, is
    // reported as row 7. The failures keep the order of the file.
    EXPECT_EQ(result.failures.front(), "Zeile 7: ungültiger Betrag „junk\" in Soll");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Queried directly instead of through stored(), which would throw for the rows that are
        // meant to be absent.
        const auto row = c.execute("SELECT soll, datum FROM buchungen WHERE user_id = 'carla' AND beschreibung = %s", {"Fall " + std::to_string(i)}).fetchone();
        EXPECT_EQ(row.has_value(), cases[i].stored.has_value()) << cases[i].datum << " " << cases[i].soll;
        if (row && cases[i].stored) {
            EXPECT_DOUBLE_EQ((*row)[0].as_double(), *cases[i].stored) << cases[i].soll;
        }
    }
    // "7.2.2024" is stored in padded ISO form. Sorting and comparing dates as text relies on that
    // form.
    EXPECT_EQ(stored("carla", "Fall 7")["datum"].as_text(), "2024-02-07");
}

TEST_F(BookingTransferTest, FilesThatCannotBeUsedStoreNothing) {
    struct Case {
        std::string name, bytes;
        std::string message;  // refusal, or the message of the read rows
    };
    // The byte-order mark has to be removed before the header is compared, or the first column
    // would not be called "Datum". In the first case the mark is a literal of its own: written
    // directly before "Datum", the hex escape would swallow the letters D and a.
    const Case cases[] = {
        {"byte-order mark", "\xEF\xBB\xBF" + HEADER + "01.02.2024;;Brot;2,00;0;;;;\r\n", "1 Buchung erfolgreich importiert."},
        {"header only", HEADER, "Keine Buchungen konnten importiert werden."},
        {"empty", "", "Die Datei ist leer."},
        {"only a byte-order mark and blanks", "\xEF\xBB\xBF \r\n", "Die Datei ist leer."},
        {"comma separated", "Datum,Art,Beschreibung,Soll,Haben,Kategorie,Unterkategorie,Konto,Gegen-IBAN\r\n",
         "CSV-Datei hat nicht die erwarteten Spalten. Erwartet: Datum, Art, Beschreibung, Soll, Haben, Kategorie, Unterkategorie, Konto, Gegen-IBAN"},
        {"a column missing", "Datum;Art;Beschreibung;Soll;Haben;Kategorie;Konto;Gegen-IBAN\r\n01.02.2024;;x;1;0;;;\r\n",
         "CSV-Datei hat nicht die erwarteten Spalten. Erwartet: Datum, Art, Beschreibung, Soll, Haben, Kategorie, Unterkategorie, Konto, Gegen-IBAN"},
    };
    for (const Case& item : cases) {
        // The first case stores a booking. Without this reset, the zero count expected after a
        // refusal would fail for the later cases.
        ledger.exec("DELETE FROM buchungen WHERE user_id = 'carla'");
        const TransferImport result = import("carla", item.bytes);
        // An unusable file is reported in one of two ways: as a refusal in the result, or through
        // the ordinary message built from the counters. The table holds whichever text applies.
        EXPECT_EQ(result.refusal ? *result.refusal : import_message(result).text, item.message) << item.name;
        if (result.refusal) {
            EXPECT_EQ(count("carla"), 0) << item.name;
        }
    }

    // Latin-1 text is refused as a whole, before anything is stored.
    const std::string latin1 = HEADER + "01.02.2024;;Brot;2,00;0;;;;\r\n02.02.2024;;M\xE4rz;2,00;0;;;;\r\n";
    // Wrong encoding arrives as an ImportError, not as a refusal in the result. The first row is
    // valid UTF-8 and only the second holds the Latin-1 byte, so the zero count below shows that
    // the good row was not stored either.
    try {
        import("dora", latin1);
        ADD_FAILURE() << "Latin-1 accepted";
    } catch (const ImportError& e) {
        EXPECT_EQ(std::string(e.what()), "Die Datei ist nicht in UTF-8 kodiert. Bitte als CSV in UTF-8 speichern (so, wie der Export sie schreibt).");
    }
    EXPECT_EQ(count("dora"), 0);
}

TEST_F(BookingTransferTest, ADatabaseFailureMidwayLeavesNothingWhileARefusedRowOnlyFailsItself) {
    // The two triggers differ in reach. RAISE(ROLLBACK) ends the whole transaction, while
    // RAISE(ABORT) undoes only the failing statement and leaves the transaction open, so the
    // import can go on with the next row.
    ledger.exec(R"(
        CREATE TRIGGER abbruch BEFORE INSERT ON buchungen WHEN NEW.beschreibung = 'Abbruch' BEGIN SELECT RAISE(ROLLBACK, 'kaputt'); END;
        CREATE TRIGGER ablehnung BEFORE INSERT ON buchungen WHEN NEW.beschreibung = 'Ablehnung' BEGIN SELECT RAISE(ABORT, 'nein'); END;
    )");
    const std::string rows = "01.02.2024;;A;1;0;;;;\r\n02.02.2024;;B;1;0;;;;\r\n";
    const TransferImport refused = import("carla", HEADER + rows + "03.02.2024;;Ablehnung;1;0;;;;\r\n04.02.2024;;C;1;0;;;;\r\n");
    // A, B and C are stored, including the row after the refused one.
    EXPECT_EQ(refused.imported, 3);
    EXPECT_EQ(refused.failed, 1);

    // The failure rolls back A and B, which were stored in the transaction; C must not follow
    // outside of it.
    EXPECT_THROW(import("dora", HEADER + rows + "03.02.2024;;Abbruch;1;0;;;;\r\n04.02.2024;;C;1;0;;;;\r\n"), db::Error);
    // After the rollback SQLite is back in autocommit mode. An import that carried on would commit
    // C by itself, and the count would be 1.
    EXPECT_EQ(count("dora"), 0);
}

TEST_F(BookingTransferTest, ReceiptPathsPointOnlyToTheOwnersOwnReceipts) {
    fs::create_directories(receipts / "2026" / "03");
    for (const char* name : {"beleg.pdf", "bens.pdf", "frei.pdf"}) test::write_text(receipts / "2026" / "03" / name, "pdf");
    test::write_text(ledger.dir() / "ausserhalb.pdf", "pdf");
    // By its spelling this path lies inside the receipts folder. Only resolving the link shows
    // that it leads out.
    fs::create_symlink(ledger.dir() / "ausserhalb.pdf", receipts / "2026" / "03" / "verweis.pdf");
    // Gives bens.pdf an owner. beleg.pdf already belongs to anna through SetUp, and frei.pdf is
    // named by no booking.
    ledger.exec("UPDATE buchungen SET beleg_pfad = '2026/03/bens.pdf' WHERE user_id = 'ben'");

    struct Case {
        std::string path;
        bool kept;
    };
    // Four paths are kept and seven dropped. Ownership and location are judged by the resolved
    // path, so neither an absolute spelling nor dots change the outcome. A file that does not
    // exist yet is accepted, a folder is not.
    const Case cases[] = {
        {"2026/03/beleg.pdf", true},                          // anna's own
        {(receipts / "2026/03/beleg.pdf").string(), true},    // the same, absolute
        {"2026/03/frei.pdf", true},                           // nobody's
        {"2026/04/neu.pdf", true},                            // not there (yet): nobody's
        {"2026/03/bens.pdf", false},                          // ben's
        {"2026/03/../03/./bens.pdf", false},                  // ben's, spelled otherwise
        {"../ausserhalb.pdf", false},                         // outside
        {(ledger.dir() / "ausserhalb.pdf").string(), false},  // outside, absolute
        {"2026/03/verweis.pdf", false},                       // a link leading outside
        {"2026", false},                                      // a folder
        {"/etc/passwd", false},
    };
    // Only one of the four optional columns is present, so the import must cope with any of them
    // being absent.
    std::string file = "Datum;Art;Beschreibung;Soll;Haben;Kategorie;Unterkategorie;Konto;Gegen-IBAN;Beleg-Pfad\r\n";
    for (std::size_t i = 0; i < std::size(cases); ++i) file += "01.02.2024;;Fall " + std::to_string(i) + ";1;0;;;;;" + cases[i].path + "\r\n";
    const TransferImport result = import("anna", file);
    // A dropped receipt path does not fail its row: the booking is imported without the link.
    EXPECT_EQ(result.imported, static_cast<std::int64_t>(std::size(cases)));
    EXPECT_EQ(result.receipts_dropped, 7);
    EXPECT_EQ(import_message(result).text, "11 Buchungen erfolgreich importiert. 7 Beleg-Pfade nicht übernommen: nur eigene Belege im Belegordner werden verknüpft.");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const db::Row row = stored("anna", "Fall " + std::to_string(i));
        // A kept path is stored exactly as it was written, the absolute one included; it is not
        // rewritten relative to the receipts folder.
        EXPECT_EQ(row["beleg_pfad"].as_text(), cases[i].kept ? cases[i].path : "") << cases[i].path;
        // A booking with receipt keeps the column's default, one without is marked as edited.
        EXPECT_EQ(row["manually_edit"].as_int(), cases[i].kept ? 0 : 1) << cases[i].path;
    }
}

// The duplicate test runs once per row: it must find its candidates through the owner/date
// index, not by reading every booking.
TEST_F(BookingTransferTest, TheDuplicateTestUsesTheOwnerDateIndex) {
    // Keyed by the SQL text with its placeholders, so runs of one statement with different values
    // add up under a single key.
    std::map<std::string, int> runs;
    // SQLite calls back whenever a statement starts to run. The lambda captures nothing, because
    // it has to convert to a plain C function pointer; the map reaches it through the context
    // argument.
    sqlite3_trace_v2(
        c.handle(), SQLITE_TRACE_STMT,
        [](unsigned, void* context, void* statement, void*) {
            if (const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement))) ++(*static_cast<std::map<std::string, int>*>(context))[sql];
            return 0;
        },
        &runs);
    std::string file = HEADER;
    for (int i = 0; i < 5; ++i) file += "0" + std::to_string(i + 1) + ".02.2024;;Zeile;1;0;;;;\r\n";
    import("anna", file);
    // Tracing must end before the loop below, or the EXPLAIN statements would be added to the map
    // while it is being walked.
    sqlite3_trace_v2(c.handle(), 0, nullptr, nullptr);

    int probes = 0;
    for (const auto& [sql, times] : runs) {
        // Five rows were imported, so whatever ran at least five times runs per row. The prefix
        // test leaves out the INSERT, which also runs for each row.
        if (times < 5 || sql.rfind("SELECT", 0) != 0) continue;
        ++probes;
        std::string plan;
        sqlite3_stmt* explain = nullptr;
        // The placeholders may stay unbound, since only the plan is asked for and the query itself
        // does not run. Column 3 of each plan row holds the readable description.
        ASSERT_EQ(sqlite3_prepare_v2(c.handle(), ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &explain, nullptr), SQLITE_OK);
        while (sqlite3_step(explain) == SQLITE_ROW) plan += reinterpret_cast<const char*>(sqlite3_column_text(explain, 3)) + std::string("\n");
        sqlite3_finalize(explain);
        // The closing parenthesis is left out of the search text on purpose of matching: an index
        // that narrows by further columns after owner and date would still pass.
        EXPECT_NE(plan.find("USING INDEX ix_buchungen_owner_datum (user_id=? AND datum=?"), std::string::npos) << sql << "\n" << plan;
        EXPECT_EQ(plan.find("SCAN"), std::string::npos) << plan;
    }
    // Guards the loop itself. With no matching statement the plan checks above would pass without
    // having looked at anything, and a second SELECT per row would also be noticed.
    EXPECT_EQ(probes, 1);
}

TEST(KeywordWorkbook, RulesComeBackUnchangedThroughTheKeywordImport) {
    test::TempLedger ledger;
    // Covers both stored forms, JSON groups (7) and one word per line (8). Rule 9 belongs to anna
    // and must stay out of the workbook for the empty owner.
    ledger.exec(R"(
        INSERT INTO keyword_category (id, schluesselwort, kategorie, unterkategorie, user_id) VALUES
          (7, '[{"keywords": ["rewe", "markt"]}, {"keywords": ["edeka"]}]', 'Lebensmittel', 'Supermarkt', ''),
          (8, 'kino' || char(10) || 'popcorn', 'Freizeit', NULL, ''),
          (9, '[{"keywords": ["miete"]}]', 'Wohnen', NULL, 'anna');
    )");
    const KeywordWorkbook workbook = export_keyword_workbook(ledger.c, "");
    EXPECT_EQ(workbook.count, 2);
    const fs::path file = ledger.dir() / "regeln.xlsx";
    test::write_text(file, workbook.bytes);
    const auto rows = util::xlsx::Workbook::open(file).read_rows(0);
    ASSERT_EQ(rows.size(), 3u);
    // Row 0 is the header. The words of a group are joined with a plus sign, and a single group
    // needs no parentheses; two groups are each put in parentheses and joined with ODER, as in the
    // next row.
    EXPECT_EQ(util::xlsx::cell_text(rows[1][1]), "kino + popcorn");  // Freizeit before Lebensmittel
    EXPECT_EQ(util::xlsx::cell_text(rows[2][1]), "(rewe + markt) ODER (edeka)");

    // The JSON rule reads back as it is stored; the line-form rule comes back in JSON form, new.
    const KeywordImportPreview preview = keyword_import_preview(ledger.c, "", file);
    ASSERT_EQ(preview.unchanged.size(), 1u);
    EXPECT_EQ(preview.unchanged[0].display_kw, "(rewe + markt) ODER (edeka)");
    ASSERT_EQ(preview.new_rules.size(), 1u);
    // Both words stay in one group, so the meaning is kept. The rule counts as new because its
    // JSON text differs from the line form in the ledger.
    EXPECT_EQ(preview.new_rules[0].schluesselwort, R"([{"keywords": ["kino", "popcorn"]}])");

    // An owner without rules gets a workbook with just the header row.
    const KeywordWorkbook empty = export_keyword_workbook(ledger.c, "niemand");
    test::write_text(file, empty.bytes);
    EXPECT_EQ(util::xlsx::Workbook::open(file).read_rows(0).size(), 1u);
}

// Every condition goes out and comes back: a rule with conditions is exported as stored (older
// readers still find its words), a cell typed in the display form with conditions reads as the
// stored form, and a condition that does not read refuses the file naming row and field.
TEST(KeywordWorkbook, ConditionsGoOutAndComeBack) {
    test::TempLedger ledger;
    // Rules are compared as text below, so the order of the keys, the spacing and the form of the
    // numbers (-200.0) must be exactly what the import writes.
    const std::string every_condition =
        R"([{"keywords": ["strom"], "nicht": ["gutschrift"], "betrag_von": -200.0, "betrag_bis": -10.0, "betrag_art": "groesse", "richtung": "ausgabe", )"
        R"("iban": "DE89370400440532013000", "glaeubiger_id": "DE98ZZZ09999999999", "mandatsreferenz": "M-1", "konto": "Girokonto"}, {"keywords": ["gas"]}])";
    // A word that reads as a condition in the display form goes out as stored, too.
    const std::string condition_like_word = R"([{"keywords": ["Konto Gebühr"]}])";
    // Joining the values into the SQL works only because neither rule contains a single quote.
    ledger.exec("INSERT INTO keyword_category (schluesselwort, kategorie, user_id) VALUES ('" + every_condition + "', 'Energie', ''), ('" +
                condition_like_word + "', 'Bank', '')");
    const fs::path file = ledger.dir() / "regeln.xlsx";
    test::write_text(file, export_keyword_workbook(ledger.c, "").bytes);
    const auto cells = util::xlsx::Workbook::open(file).read_rows(0);
    EXPECT_EQ(util::xlsx::cell_text(cells[1][1]), condition_like_word);  // Bank before Energie
    EXPECT_EQ(util::xlsx::cell_text(cells[2][1]), every_condition);
    const KeywordImportPreview back = keyword_import_preview(ledger.c, "", file);
    // The import recognises a cell holding the stored JSON and takes it over as it is, so neither
    // rule turns up as new.
    ASSERT_EQ(back.unchanged.size(), 2u);
    EXPECT_EQ(back.unchanged[0].schluesselwort, condition_like_word);
    EXPECT_EQ(back.unchanged[1].schluesselwort, every_condition);

    struct Case {
        std::string cell;
        std::string stored;  // empty: the file is refused with `refusal`
        std::string refusal;
    };
    // IBANs lose their spaces, "1.000" is a thousand, and an open range such as "ab" writes only
    // betrag_von. In "-900–-700" the en dash separates the limits and the hyphens are signs. A
    // group may consist of conditions alone, which leaves its keywords empty. Refusals count the
    // header as row 1 and groups from 1.
    const Case cases[] = {
        {"(rewe + markt) ODER (penny)", R"([{"keywords": ["rewe", "markt"]}, {"keywords": ["penny"]}])", ""},
        {"konto + gebühr", R"([{"keywords": ["konto", "gebühr"]}])", ""},  // lower case: words, as before
        {"(strom; nicht: gutschrift; Betrag (ohne Vorzeichen) 10,00 bis 200,00; nur Ausgaben; IBAN DE89 3704 0044 0532 0130 00) ODER (gas)",
         R"([{"keywords": ["strom"], "nicht": ["gutschrift"], "betrag_von": 10.0, "betrag_bis": 200.0, "betrag_art": "groesse", "richtung": "ausgabe", )"
         R"("iban": "DE89370400440532013000"}, {"keywords": ["gas"]}])",
         ""},
        {"Gläubiger-ID DE98ZZZ09999999999; Mandatsreferenz M-1; Konto Girokonto",
         R"([{"keywords": [], "glaeubiger_id": "DE98ZZZ09999999999", "mandatsreferenz": "M-1", "konto": "Girokonto"}])", ""},
        {"gehalt; Betrag ab 1.000; nur Einnahmen", R"([{"keywords": ["gehalt"], "betrag_von": 1000.0, "richtung": "einnahme"}])", ""},
        {"miete; Betrag -900–-700 €", R"([{"keywords": ["miete"], "betrag_von": -900.0, "betrag_bis": -700.0}])", ""},
        {"strom; IBAN DE00 1234", "", "Zeile 2: Gruppe 1, Bedingung „iban“: „DE00 1234“ ist keine gültige IBAN"},
        {"(a) ODER (b; Betrag ab viel)", "", "Zeile 2: Gruppe 2, Bedingung „betrag_von“: „viel“ ist kein Betrag"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.cell);
        // Overwrites the file with a single rule. The keywords stand in the first column here but
        // in the second in the export, so the import cannot rely on a fixed position.
        test::write_xlsx(file, {{"Regeln", {{std::string("Schlüsselwort"), std::string("Hauptkategorie")}, {item.cell, std::string("Neu")}}}});
        if (item.stored.empty()) {
            try {
                keyword_import_preview(ledger.c, "", file);
                ADD_FAILURE() << "not refused";
            } catch (const ValidationError& e) {
                EXPECT_EQ(std::string(e.what()), item.refusal);
            }
            continue;
        }
        const KeywordImportPreview preview = keyword_import_preview(ledger.c, "", file);
        // ASSERT instead of EXPECT, because the next line reads element 0 and must not run on an
        // empty list.
        ASSERT_EQ(preview.new_rules.size(), 1u);
        EXPECT_EQ(preview.new_rules[0].schluesselwort, item.stored);
        // The display form written for it reads back as the same rule.
        EXPECT_EQ(excel_kw_to_json(format_kw_rule(item.stored)), item.stored);
    }
}

}  // namespace
}  // namespace zentavo::services
