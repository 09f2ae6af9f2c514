// The column mapper: looking into files, proposing assignments, reading by assignment, layouts.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "importing/column_mapper.h"
#include "importing/occurrence_keys.h"
#include "importing/import_layouts.h"
#include "support/temp_dir.h"
#include "support/xlsx_fixture.h"
#include "util/csv.h"
#include "util/errors.h"

namespace zentavo::importing {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using test::write_text;

// Bytes of a Latin-1 export: \xE4 is ä and \xF6 is ö. A title, a blank line, an IBAN line and
// another blank line stand before the header, so four lines are to be skipped. The first payee is
// split after \xE4 because a hex escape takes in all hex digits that follow, and the c of "ckerei"
// is one.
const std::string ING_LATIN1 =
    "Umsatzanzeige;Datei erstellt am: 28.12.2024 16:57\n\nIBAN;DE12 3456 7890 1234 5678 90\n\n"
    "Buchung;Valuta;Auftraggeber/Empf\xE4nger;Buchungstext;Verwendungszweck;Saldo;W\xE4hrung;Betrag;W\xE4hrung\n"
    "28.12.2024;28.12.2024;B\xE4""ckerei;Lastschrift;Br\xF6tchen;1.000,00;EUR;-3,50;EUR\n"
    "27.12.2024;27.12.2024;Arbeitgeber;Gehalt/Rente;Lohn;1.003,50;EUR;2.500,00;EUR\n";

// Copies the looked-up name into a string of its own, so that the expectations compare text with
// text. An empty result stands for a field that has no column.
std::string mapped(const FieldMapping& mapping, const std::string& field) { return std::string(mapped_column(mapping, field)); }

// In the date and amount sample the semicolon occurs once in each of the three lines, while the
// comma occurs 0, 1 and 1 times. Even counts therefore pick the semicolon, although a comma stands
// in both data lines.
TEST(DelimiterSniffer, DecidesByQuotesThenByEvenCounts) {
    struct Case {
        const char* sample;
        // Holds nullopt where no candidate separates the sample, which is a result of its own and
        // not an error.
        std::optional<char> expected;
    };
    const Case cases[] = {
        {"a;b;c\n1;2;3\n4;5;6", ';'},
        {"a,b\n1,2\n3,4", ','},
        {"\"x, y\";\"z\"\n\"1,5\";\"2\"", ';'},         // quotes decide over the commas inside them
        {"Datum;Betrag\n01.01.2024;1,50\n02.01.2024;2,50", ';'},  // the header has no comma
        {"a|b|c\n1|2|3", '|'},
        {"a\tb\n1\t2", '\t'},
        {"nur Text\nohne Trenner", std::nullopt},
    };
    // The comma comes first among the candidates, yet the semicolon has to win in three of the
    // samples: the order of this list must not outweigh quotes and counts.
    for (const Case& c : cases) EXPECT_EQ(util::sniff_delimiter(c.sample, ",\t;|"), c.expected) << c.sample;
}

// Each part writes one kind of file into the same folder and looks into it. The ING part also
// hands the found columns on to suggest_mapping, since the header names have to arrive there in
// the spelling the built-in layout expects.
TEST(SniffFile, ReadsIngExportsBomFilesTabTablesAndWorkbooks) {
    test::TempDir dir;
    write_text(dir / "ing.csv", ING_LATIN1);
    const SniffResult ing = sniff_file(dir / "ing.csv");
    ASSERT_FALSE(ing.error) << *ing.error;
    // The title and the IBAN line contain a semicolon too, so the mere presence of a separator
    // does not make a line the header. Blank lines count as skipped rows.
    EXPECT_EQ(ing.skip_rows, 4);
    EXPECT_EQ(ing.delimiter, ";");
    EXPECT_EQ(ing.encoding, "iso-8859-1");
    EXPECT_EQ(ing.file_type, "csv");
    // The file holds the single byte E4 here; the expected text is UTF-8. Names and sample cells
    // are thus converted before they are returned.
    EXPECT_EQ(ing.columns[2], "Auftraggeber/Empfänger");
    // Stops the test when the rows are missing, because the next line indexes into them.
    ASSERT_EQ(ing.sample_rows.size(), 2u);
    EXPECT_EQ(ing.sample_rows[0][2], "Bäckerei");
    const FieldMapping suggestion = suggest_mapping("ing", ing.columns);
    // Five fields, none of them skipped: the layout finds a column for everything it assigns.
    ASSERT_EQ(suggestion.size(), 5u);
    for (const auto& [field, column] : suggestion) EXPECT_NE(column, SKIP_COL) << field;

    // The three bytes in front are the UTF-8 byte order mark. If they stayed in the text, the
    // first column would not equal "Datum" and its quotes would no longer open the cell. The
    // amount has a comma inside quotes, which must not split it.
    write_text(dir / "bom.csv", "\xEF\xBB\xBF\"Datum\",\"Text\",\"Betrag\"\n\"01.02.2024\",\"Miete\",\"-700,00\"\n");
    const SniffResult bom = sniff_file(dir / "bom.csv");
    EXPECT_EQ(bom.encoding, "utf-8-sig");
    EXPECT_EQ(bom.delimiter, ",");
    EXPECT_EQ(bom.columns, (std::vector<std::string>{"Datum", "Text", "Betrag"}));

    write_text(dir / "titel.csv", "Kontoauszug Nordbank\nTag;Betrag\n01.02.2024;1,00\n");
    EXPECT_EQ(sniff_file(dir / "titel.csv").skip_rows, 1);  // a title line has no separator

    // 10 tabs and 2 commas in the header: tab, even where the sample alone would not decide.
    write_text(dir / "tabs.csv", "a\tb\tc\td\te\tf\tg\th\ti\tj\tk,l,m\n1\t2\n");
    EXPECT_EQ(sniff_file(dir / "tabs.csv").delimiter, "\t");

    // The cells cover a true date, a number, a text with spaces around it, a date typed as text, a
    // zero and an empty cell, so that the conversion of each to sample text can be checked below.
    test::write_xlsx(dir / "bank.xlsx", {{"Umsätze", {{std::string("Datum"), std::string("Betrag"), std::string("Text")},
                                                       {test::DateCell{{util::Date{std::chrono::year{2024}, std::chrono::month{3}, std::chrono::day{5}}}}, -12.5, std::string(" Kino ")},
                                                       {std::string("06.03.2024"), 0.0, std::monostate{}}}}});
    const SniffResult book = sniff_file(dir / "bank.xlsx");
    ASSERT_FALSE(book.error) << *book.error;
    EXPECT_EQ(book.file_type, "xlsx");
    // A workbook has cells of its own, so no delimiter is reported.
    EXPECT_FALSE(book.delimiter);
    // A date cell becomes an ISO date, a number keeps its point as decimal sign, and the spaces
    // around "Kino" are gone.
    EXPECT_EQ(book.sample_rows[0], (std::vector<std::string>{"2024-03-05", "-12.5", "Kino"}));
    // A numeric zero is shown as an empty text, and the empty cell at the end of the row yields no
    // entry: three cells written, two read.
    EXPECT_EQ(book.sample_rows[1], (std::vector<std::string>{"06.03.2024", ""}));
}

// A refused file must report an error and leave the columns empty, so that a caller cannot go on
// with half a result.
TEST(SniffFile, RefusesWhatIsNoTable) {
    test::TempDir dir;
    // The picture needs its length of 16 given, because a string built from the bare literal would
    // end at the first null byte. The second empty file holds nothing but a byte order mark and
    // white space.
    const std::pair<const char*, std::string> cases[] = {
        {"leer.csv", ""},
        {"leer2.csv", "\xEF\xBB\xBF  \n\n"},
        {"bild.csv", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
        {"einspaltig.csv", "nur eine Spalte\nund noch eine Zeile\n"},
        {"kaputt.xlsx", "kein Zip"},
    };
    for (const auto& [name, content] : cases) {
        write_text(dir / name, content);
        const SniffResult result = sniff_file(dir / name);
        ASSERT_TRUE(result.error) << name;
        EXPECT_TRUE(result.columns.empty()) << name;
    }
    EXPECT_EQ(sniff_file(dir / "leer.csv").error, "Leere Datei");
    // Compares the beginning alone, as the rest of the message is left open. Reading through the
    // optional is allowed here because the loop has asserted an error for this file.
    EXPECT_EQ(sniff_file(dir / "kaputt.xlsx").error->rfind("XLSX-Fehler: ", 0), 0u);
}

TEST(SuggestMapping, ByNameWhereNoBuiltinLayoutFits) {
    const FieldMapping generic = suggest_mapping("generic", {"Datum", "Text", "Betrag"});
    // Nine entries for three columns: fields without a match are listed as well, with SKIP_COL as
    // their column.
    ASSERT_EQ(generic.size(), 9u);
    for (const auto& [field, column] : generic) {
        // "Text" is not taken for the description, so this field stays skipped like the others
        // without a match.
        EXPECT_EQ(column, field == "datum" ? "Datum" : field == "betrag" ? "Betrag" : std::string(SKIP_COL)) << field;
    }
    // Whole names only, later spelling wins, "Kategorie" goes to the booking type.
    const FieldMapping named = suggest_mapping("generic", {"date", "DATE", "Kategorie", "IBAN-Nummer", "Empfänger"});
    EXPECT_EQ(mapped(named, "datum"), "DATE");
    EXPECT_EQ(mapped(named, "art"), "Kategorie");
    // "IBAN-Nummer" merely contains a known name, which is not enough for an assignment.
    EXPECT_EQ(mapped(named, "konto"), "");
    EXPECT_EQ(mapped(named, "beschreibung"), "Empfänger");
    EXPECT_EQ(mapped_column(named, "kategorie"), "");
    // Debit and credit columns also under the names banks give them.
    const std::pair<std::vector<std::string>, std::pair<std::string, std::string>> sides[] = {
        {{"Datum", "Lastschrift", "Gutschrift"}, {"Lastschrift", "Gutschrift"}},
        {{"Datum", "Belastung CHF", "Gutschrift CHF"}, {"Belastung CHF", "Gutschrift CHF"}},
        {{"Datum", "Soll-Betrag", "Haben-Betrag"}, {"Soll-Betrag", "Haben-Betrag"}},
        {{"Datum", "Ausgang", "Eingang"}, {"Ausgang", "Eingang"}},
    };
    // The suggestion must carry the header as the file spells it, including additions such as
    // "CHF", since the mapping is later used to find that column again.
    for (const auto& [columns, expected] : sides) {
        const FieldMapping suggested = suggest_mapping("generic", columns);
        EXPECT_EQ(mapped(suggested, "soll"), expected.first);
        EXPECT_EQ(mapped(suggested, "haben"), expected.second);
    }
}

// GoogleTest builds a new fixture object for each test, so the tests do not see each other's
// files.
class ParseWithMapping : public ::testing::Test {
protected:
    test::TempDir dir;
    // Writes to the same path on each call: a second call replaces the content behind a path
    // returned earlier.
    fs::path write(const std::string& content) {
        write_text(dir / "datei.csv", content);
        return dir / "datei.csv";
    }
};

// Two of the five rows are usable. The debit "-12,50" comes out as 12.5, because the column
// already gives the direction and the sign is dropped.
TEST_F(ParseWithMapping, ReadsAmountsDatesAndAccountsByTheAssignment) {
    const fs::path file = write(
        "Tag;Wer;Soll;Haben;Betrag;Konto;Art\n"
        "01.03.2024;Markt;-12,50;;999;;Karte\n"          // soll/haben win over the amount column
        "02.03.2024;Lohn;;2.000,00;;DE99;Gutschrift\n"
        ";ohne Datum;;;5;;\n"                             // no date: left out, no error
        "kein Datum;Text;1;;;;\n"                         // unreadable date: left out
        "03.03.2024;ohne Betrag;;;;;\n");                 // no amount: left out
    const FieldMapping mapping{{"datum", "Tag"}, {"beschreibung", "Wer"}, {"soll", "Soll"}, {"haben", "Haben"},
                               {"betrag", "Betrag"}, {"konto", "Konto"}, {"art", "Art"}, {"kategorie", std::string(SKIP_COL)}};
    // The options are, in order, delimiter, encoding, rows to skip and the fixed account.
    const MappedReadResult result = parse_with_mapping(file, mapping, {";", "utf-8", 0, "Girokonto", {}});
    // Rows without a readable date or an amount count neither in the total nor as errors.
    ASSERT_EQ(result.total, 2);
    EXPECT_EQ(result.errors, 0);
    const ParsedTransaction& markt = result.transactions[0];
    EXPECT_DOUBLE_EQ(markt.soll, 12.5);
    EXPECT_DOUBLE_EQ(markt.haben, 0.0);
    EXPECT_EQ(markt.konto, "Girokonto");  // the fixed account fills an empty cell
    // An account given in the row goes before the fixed one.
    EXPECT_EQ(result.transactions[1].konto, "DE99");
    EXPECT_DOUBLE_EQ(result.transactions[1].haben, 2000.0);

    // With a single amount column the sign decides: -4.5 becomes a debit of 4.5, 7 a credit of 7.
    // No options are passed, and the file has commas, ISO dates and decimal points.
    const MappedReadResult signed_amount = parse_with_mapping(write("d,b,x\n2024-03-01,-4.5,\n2024-03-02,7,\n"), {{"datum", "d"}, {"betrag", "b"}});
    ASSERT_EQ(signed_amount.total, 2);
    EXPECT_DOUBLE_EQ(signed_amount.transactions[0].soll, 4.5);
    EXPECT_DOUBLE_EQ(signed_amount.transactions[1].haben, 7.0);
}

// The first two rows differ in the three left-out columns and nowhere else, so they must share a
// key. The third has the first one's type, category and IBAN but an amount one cent higher, which
// must give another key.
TEST_F(ParseWithMapping, TheKeyLeavesOutTypeCategoryAndCounterIban) {
    const fs::path file = write(
        "Datum;Text;Betrag;Art;Kat;IBAN\n"
        "01.03.2024;Kino;-9;Karte;Freizeit;DE01\n"
        "01.03.2024;Kino;-9;Lastschrift;Sonstiges;DE02\n"
        "01.03.2024;Kino;-9,01;Karte;Freizeit;DE01\n");
    const MappedReadResult result = parse_with_mapping(
        file, {{"datum", "Datum"}, {"beschreibung", "Text"}, {"betrag", "Betrag"}, {"art", "Art"}, {"kategorie", "Kat"}, {"gegen_iban", "IBAN"}},
        {";", "utf-8", 0, "", {}});
    ASSERT_EQ(result.total, 3);
    // The second row has the first one's key: as its second occurrence in the file, it is kept.
    EXPECT_EQ(result.transactions[1].import_hash, repeated_key(result.transactions[0].import_hash, 2));
    EXPECT_NE(result.transactions[0].import_hash, result.transactions[2].import_hash);
}

TEST_F(ParseWithMapping, RefusesOptionsThatCannotWorkWithAGermanReason) {
    const fs::path file = write("Datum;Betrag\n01.03.2024;1\n");
    struct Case {
        FieldMapping mapping;
        MappedReadOptions options;
        // A fragment of the message is enough, so the rest of the wording may change.
        const char* reason;
    };
    // Skipping 7 rows would put the header in row 8, and the file has two rows; the message counts
    // from one.
    const Case cases[] = {
        {{{"datum", "Datum"}, {"betrag", "Summe"}}, {";", "utf-8", 0, "", {}}, "Spalte „Summe“"},
        {{{"datum", "Datum"}}, {";", "klingonisch", 0, "", {}}, "Unbekannte Zeichenkodierung"},
        {{{"datum", "Datum"}}, {";", "utf-8", 7, "", {}}, "keine Zeile 8"},
        {{{"datum", "Datum"}}, {";;", "utf-8", 0, "", {}}, "genau ein Zeichen"},
        {{{"datum", "Datum"}}, {";", "utf-8", -1, "", {}}, "nicht negativ"},
    };
    for (const Case& c : cases) {
        try {
            parse_with_mapping(file, c.mapping, c.options);
            // Reached when nothing was thrown. An exception of another type is not caught here and
            // fails the test as well.
            ADD_FAILURE() << c.reason;
        } catch (const ImportError& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
}

TEST_F(ParseWithMapping, ReadsATextFileAsUtf8OnlyWhenItIsUtf8Throughout) {
    // The look into the file reads only its beginning; here the first umlaut stands far below it.
    std::string content = "Datum;Text;Betrag\n";
    for (int i = 0; i < 5000; ++i) content += "01.03.2024;Markt;-1,00\n";
    content += "02.03.2024;B\xE4" "ckerei;-3,50\n";
    const fs::path file = write(content);
    const SniffResult sniffed = sniff_file(file);
    // The guess from the beginning of the file is wrong for the whole of it. This is the premise
    // of the test, hence the assertion.
    ASSERT_EQ(sniffed.encoding, "utf-8-sig");
    EXPECT_EQ(sniffed.columns, (std::vector<std::string>{"Datum", "Text", "Betrag"}));
    const FieldMapping mapping{{"datum", "Datum"}, {"beschreibung", "Text"}, {"betrag", "Betrag"}};
    // An empty encoding is held to the same rule as the two spellings of UTF-8: it fails at the
    // line instead of switching to Latin-1.
    for (const char* encoding : {"utf-8-sig", "UTF-8", ""}) {
        try {
            parse_with_mapping(file, mapping, {";", encoding, 0, "", {}});
            ADD_FAILURE() << encoding;
        } catch (const ImportError& e) {
            EXPECT_NE(std::string(e.what()).find("Zeile 5002"), std::string::npos) << e.what();
        }
    }
    // Naming Latin-1 outright reads the same file completely: 5000 equal rows and the last one.
    const MappedReadResult latin1 = parse_with_mapping(file, mapping, {";", "iso-8859-1", 0, "", {}});
    ASSERT_EQ(latin1.total, 5001);
    EXPECT_EQ(latin1.transactions.back().beschreibung, "Bäckerei");
}

// One skipped row passes the title above the header. Delimiter and encoding stay empty, as a
// workbook needs neither.
TEST_F(ParseWithMapping, ReadsWorkbooksFromTheHeaderRowOn) {
    test::write_xlsx(dir / "bank.xlsx", {{"Blatt", {{std::string("Export der Bank")},
                                                    {std::string("Datum"), std::string("Betrag"), std::string("Wer")},
                                                    {test::DateCell{{util::Date{std::chrono::year{2024}, std::chrono::month{3}, std::chrono::day{5}}}}, -12.5, std::string("Kino")}}}});
    const MappedReadResult result = parse_with_mapping(dir / "bank.xlsx", {{"datum", "Datum"}, {"betrag", "Betrag"}, {"beschreibung", "Wer"}},
                                                       {"", "", 1, "", {}});
    ASSERT_EQ(result.total, 1);
    EXPECT_EQ(util::format_date(result.transactions[0].datum), "2024-03-05");
    EXPECT_DOUBLE_EQ(result.transactions[0].soll, 12.5);
    // The sheet has three rows, so there is no header after five skipped ones.
    EXPECT_THROW(parse_with_mapping(dir / "bank.xlsx", {{"datum", "Datum"}}, {"", "", 5, "", {}}), ImportError);
}

TEST(ImportLayouts, StoreDeleteExportAndSurviveABrokenFile) {
    test::TempDir dir;
    // The folder "data" does not exist yet: loading has to cope with that, and the first save has
    // to succeed all the same.
    const fs::path file = dir / "data" / "import_layouts.json";
    EXPECT_TRUE(load_custom_layouts(file).empty());
    // The id passed in is not taken over; the layout gets a generated one. Saving the same name
    // again adds a second layout instead of replacing the first.
    const ordered_json first = save_custom_layout(file, {{"name", "Meine Bank"}, {"mapping", {{"datum", "Tag"}}}, {"farbe", "blau"}, {"id", "x"}});
    const ordered_json second = save_custom_layout(file, {{"name", "Meine Bank"}, {"mapping", {{"datum", "Tag"}}}});
    const std::string id = first["id"];
    EXPECT_NE(id, second["id"].get<std::string>());
    // "custom_" has 7 characters, and 8 more follow.
    EXPECT_EQ(id.size(), 15u);
    EXPECT_EQ(id.rfind("custom_", 0), 0u);
    EXPECT_FALSE(first["builtin"].get<bool>());
    EXPECT_EQ(first["created"].get<std::string>().size(), 19u);
    EXPECT_EQ(first["farbe"], "blau");  // every other key is kept

    const ordered_json all = all_layouts(file);
    // Four built-in layouts come first, then the two saved ones, so index 4 is the first saved
    // one.
    ASSERT_EQ(all.size(), 6u);
    EXPECT_EQ(all[0]["id"], "ing");
    EXPECT_EQ(all[0]["skip_rows"], "auto");
    EXPECT_EQ(all[4]["id"], id);
    EXPECT_EQ(test::read_text(file).rfind("[{\"name\":\"Meine Bank\",", 0), 0u);  // compact: no indentation to grow it

    const std::string before = test::read_text(file);
    // An unknown id returns false and leaves the file as it was, byte for byte.
    EXPECT_FALSE(delete_custom_layout(file, "custom_00000000"));
    EXPECT_EQ(test::read_text(file), before);
    EXPECT_TRUE(delete_custom_layout(file, id));
    EXPECT_EQ(load_custom_layouts(file).size(), 1u);

    const auto ing = find_layout(file, "ing");
    ASSERT_TRUE(ing);
    EXPECT_EQ(layout_file_name(*ing), "ING_CSV.json");
    // The slash, the space and the ä each become one underscore, although ä takes two bytes in
    // UTF-8.
    EXPECT_EQ(layout_file_name(ordered_json{{"name", "Spar/Kasse ä"}}), "Spar_Kasse__.json");
    const ordered_json exported = exported_layout(*ing);
    std::vector<std::string> keys;
    for (const auto& [key, value] : exported.items()) keys.push_back(key);
    // The exported form has these keys in this order; id and builtin are left out.
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "delimiter", "encoding", "skip_rows", "mapping"}));

    // Unreadable content loads as an empty list, and the next save replaces it, so one layout is
    // there afterwards.
    write_text(file, "{kaputt");
    EXPECT_TRUE(load_custom_layouts(file).empty());
    save_custom_layout(file, {{"name", "Neu"}, {"mapping", ordered_json::object()}});
    EXPECT_EQ(load_custom_layouts(file).size(), 1u);
}

}  // namespace
}  // namespace zentavo::importing
