/*
 * Checks how the importer picks a format for a bank file. Samples are written to a temporary
 * folder, passed to recognition, and the name of the row found is compared with the expected one.
 * The samples together must reach each row of bank_formats(), so a new row there needs a sample
 * here too. The other tests hold the lookups by name to the same table and read a small export
 * through the row that recognition picked.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "importing/bank_formats.h"
#include "importing/upload_report.h"
#include "support/temp_dir.h"
#include "support/xlsx_fixture.h"

namespace zentavo::importing {
namespace {

using test::TempDir;
using test::write_text;

// Filled by position in the lists below; as all three fields are strings, swapped values would
// still compile.
struct Fixture {
    std::string file_name;
    std::string text;  // empty: the test writes the file itself
    std::string format;
};

// Each format by the beginning of a file of its kind; the workbooks and archives are written below.
const std::vector<Fixture> TEXT_FIXTURES = {
    {"ing.csv", "Umsatzanzeige;Datei erstellt am: 01.01.2024\n", "ing"},
    {"revolut.csv", "Datum,Beschreibung,Betrag,Weitere Details\n", "revolut"},
    {"tr.csv", "\"datetime\",\"date\",\"account_type\",\"category\",\"type\",\"transaction_id\"\n", "trade_republic"},
    {"konto.csv", "Type,Product,Started Date,Completed Date,Description,Amount,Fee,Currency,State,Balance\n", "revolut_statement"},
    {"konto_de.csv", "Art,Produkt,Startdatum,Datum des Abschlusses,Beschreibung,Betrag,Gebühr,Währung,Status,Saldo\n", "revolut_statement"},
    {"auszug.xml", "\xEF\xBB\xBF  <?xml version=\"1.0\"?><Document/>", "camt"},
    {"auszug.sta", "-\n:20:STARTUMS\n:25:10020030/1234567\n", "mt940"},
    {"swift.txt", "{1:F01BANK}\n:20:X\n", "mt940"},
    {"bank.csv", "Buchungstag;Betrag\n01.01.2024;1,00\n", "generic"},
    {"umsatzanzeige.xml", "Umsatzanzeige;x\n", "ing"},  // the first line wins over the name
    {"auszug-ns.xml", "<?xml version=\"1.0\"?>\n<ns2:Document xmlns:ns2=\"urn:iso:std:iso:20022:tech:xsd:camt.053.001.08\"/>", "camt"},
    // Web pages and other XML are no statements: the generic reader says what they are.
    {"seite.xml", "<!DOCTYPE html>\n<html><body>Anmeldung</body></html>\n", "generic"},
    {"feed.xml", "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel/></rss>", "generic"},
};

TEST(BankFormats, EachFileIsRecognisedAsItsFormat) {
    TempDir dir;
    std::vector<Fixture> fixtures = TEXT_FIXTURES;
    // This runs before the workbooks and archives join the list: run later, it would overwrite
    // them with their empty text and create fehlt.csv.
    for (const Fixture& fixture : fixtures) write_text(dir / fixture.file_name, fixture.text);
    // The two workbooks differ only in their header cells, so the extension alone cannot decide
    // between finanzguru and generic.
    test::write_xlsx(dir / "fg.xlsx", {{"Sheet1", {{std::string("Buchungstag"), std::string("Referenzkonto"), std::string("Analyse-Hauptkategorie")}}}});
    test::write_xlsx(dir / "andere.xlsx", {{"Sheet1", {{std::string("Buchungstag"), std::string("Betrag")}}}});
    // With both kinds of statement inside, the archive counts as camt; the next one, with a .sta
    // member and a __MACOSX entry, as mt940.
    test::write_zip(dir / "camt.zip", {{"a.sta", ":20:X\n"}, {"b.xml", "<Document/>"}});
    test::write_zip(dir / "mt940.zip", {{"a.sta", ":20:X\n"}, {"__MACOSX/._a.sta", "x"}});
    write_text(dir / "kaputt.zip", "PK kein Zip");
    fixtures.push_back({"fg.xlsx", "", "finanzguru"});
    fixtures.push_back({"andere.xlsx", "", "generic"});
    fixtures.push_back({"camt.zip", "", "camt"});
    fixtures.push_back({"mt940.zip", "", "mt940"});
    fixtures.push_back({"kaputt.zip", "", "camt"});  // the CAMT reader tells what is wrong with it
    // Never written to the folder: a path without a file must still give a row instead of an
    // exception.
    fixtures.push_back({"fehlt.csv", "", "generic"});

    std::vector<std::string> recognised;
    for (const Fixture& fixture : fixtures) {
        const BankFormat& format = recognise_format(dir / fixture.file_name);
        EXPECT_EQ(format.name, fixture.format) << fixture.file_name;
        EXPECT_EQ(detect_format(dir / fixture.file_name), fixture.format) << fixture.file_name;
        recognised.push_back(format.name);
    }
    // Every row of the table is reached by some file.
    for (const BankFormat& format : bank_formats()) {
        EXPECT_NE(std::find(recognised.begin(), recognised.end(), format.name), recognised.end()) << format.name;
    }
}

TEST(BankFormats, EachNameHasOneRowWithItsLabel) {
    for (const BankFormat& format : bank_formats()) {
        // The names are C strings, so one side becomes a std::string to compare characters and not
        // pointers.
        const auto same_name = [&](const BankFormat& other) { return std::string(other.name) == format.name; };
        EXPECT_EQ(std::count_if(bank_formats().begin(), bank_formats().end(), same_name), 1) << format.name;
        // Compares addresses: the lookup must return the table's own element, not an equal copy.
        ASSERT_EQ(find_bank_format(format.name), &format);
        EXPECT_EQ(format_label(format.name), format.label);
    }
    EXPECT_EQ(find_bank_format("unbekannt"), nullptr);
    // An unknown name serves as its own label, while the lookup above gives null.
    EXPECT_EQ(format_label("unbekannt"), "unbekannt");
    // The last row takes any file.
    EXPECT_STREQ(bank_formats().back().name, "generic");
    EXPECT_TRUE(bank_formats().back().recognises(FileHead{}));
}

TEST(BankFormats, TheRowFoundReadsTheFile) {
    TempDir dir;
    // Umlauts are single Latin-1 bytes. The literal is split after \xE4 because the hex escape
    // would otherwise take the "c" of "ckerei" as another digit.
    write_text(dir / "ing.csv",
               "Umsatzanzeige;Datei erstellt am: 28.12.2018 16:57\n\nIBAN;DE12 3456 7890 1234 5678 90\n\n"
               "Buchung;Valuta;Auftraggeber/Empf\xE4nger;Buchungstext;Verwendungszweck;Saldo;W\xE4hrung;Betrag;W\xE4hrung\n"
               "28.12.2018;28.12.2018;B\xE4""ckerei;Lastschrift;Br\xF6tchen;1.000,00;EUR;-3,50;EUR\n");
    int rows = 0;
    const StreamedFile read = stream_file(dir / "ing.csv", recognise_format(dir / "ing.csv"), {}, [&](ParsedTransaction&&) { ++rows; });
    EXPECT_EQ(read.format, "ing");
    // Only the last line is a booking; the preamble and the column header must not reach the
    // callback.
    EXPECT_EQ(rows, 1);
}

}  // namespace
}  // namespace zentavo::importing
