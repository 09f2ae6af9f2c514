/*
 * Pins down the reading steps below the import: amounts, dates, normalised text, import hashes,
 * format detection, lines of a file and CSV records. Most tests are tables of inputs with their
 * expected results and print the input when a case fails. The first namespace covers what is made
 * of a single value or file, the second the readers that deliver lines and fields. Unreadable
 * input mostly gives a neutral result, such as 0 for an amount, no value for a date or generic for
 * a format, while a missing file makes TextFileLines throw.
 */
#include <gtest/gtest.h>

#include "importing/format_parsers.h"
#include "util/csv.h"
#include "util/encoding.h"
#include "support/temp_dir.h"
#include "support/xlsx_fixture.h"

namespace zentavo::importing {
namespace {

using namespace std::chrono;
using test::TempDir;
using test::write_text;

TEST(ParseAmount, GermanEnglishAndBrokenForms) {
    // With both separators present the last one is the decimal sign: -1.234,56 is -1234.56 and
    // 1,234.56 is 1234.56. A lone comma before exactly three digits groups thousands (1,234 is
    // 1234), before one or two it is decimal (85,4), and repeated commas are dropped (1,2,3 is
    // 123). A lone point is decimal, so 1.234 stays 1.234. Brackets mean minus, but a trailing
    // minus makes the text unreadable and gives 0.
    const std::pair<const char*, double> cases[] = {
        {"-1.234,56", -1234.56}, {"1,234.56", 1234.56}, {"(85,40)", -85.4}, {"85,4", 85.4},  {"1,234", 1234},
        {"12,345,678", 12345678}, {"€ 12", 12},         {"-", 0},           {"", 0},         {"abc", 0},
        {"12,50-", 0},           {"1.234", 1.234},      {"+3.5", 3.5},      {"1e3", 1000},   {"nan", 0},
        {"None", 0},             {" 1 234,50 € ", 1234.5}, {"inf", 0},      {"--5", -5},     {"0x10", 0},
        {"1.2.3,45", 123.45},    {".5,00", 5},          {"-,50", -0.5},     {"12,", 12},     {"1.234,567", 1234.567},
        {" -0,05 ", -0.05},      {"-0,00", 0},          {"12,5x", 0},       {"1,2,3", 123},  {"- 12,00", -12},
    };
    for (const auto& [text, expected] : cases) EXPECT_DOUBLE_EQ(read_amount(text), expected) << text;
    EXPECT_DOUBLE_EQ(read_amount(Cell{-12.5}), -12.5);
    EXPECT_DOUBLE_EQ(read_amount(Cell{}), 0.0);
}

TEST(ParseDate, AcceptedFormsAndRejections) {
    const util::Date march_first{year{2024}, March, day{1}};
    for (const char* text : {"2024-03-01T10:15:30Z", "2024-03-01T10:15:30.123Z", "2024-03-01T10:15:30+01:00", "01.03.2024", "1.3.2024",
                             "01.03.24", "2024-03-01", "01/03/2024", "01/03/24", " 01.03.2024 "}) {
        EXPECT_EQ(read_date(text), march_first) << text;
    }
    // A time is accepted after a T but not after a blank, and a day that the month does not have
    // is refused rather than carried into the next month.
    for (const char* text : {"2024-03-01 10:15:30", "31.02.2024", "", "nan", "None", "gestern", "2024-3-1x"}) {
        EXPECT_FALSE(read_date(text).has_value()) << text;
    }
    // Day comes before month. Two-digit years split at 69, as with %y of strptime: 24 becomes 2024
    // and 69 becomes 1969.
    EXPECT_EQ(read_date("05.01.24"), (util::Date{year{2024}, January, day{5}}));
    EXPECT_EQ(read_date("05.01.69"), (util::Date{year{1969}, January, day{5}}));
    EXPECT_EQ(read_date(Cell{util::DateTime{march_first, 13, 0, 0}}), march_first);
}

TEST(Norm, OneLineOfText) {
    EXPECT_EQ(norm_text("  Miete \n   Juni\t2024 "), "Miete Juni 2024");
    EXPECT_EQ(norm_text("NaN"), "");
    // A zero or false cell counts as empty text, while other whole numbers are written without a
    // fraction.
    EXPECT_EQ(norm_text(Cell{0.0}), "");
    EXPECT_EQ(norm_text(Cell{false}), "");
    EXPECT_EQ(norm_text(Cell{12345.0}), "12345");
    EXPECT_EQ(norm_text(Cell{12.5}), "12.5");
    // The literal is split because a hex escape takes in all hex digits that follow it, and the C
    // of the word is one.
    EXPECT_EQ(norm_text("\xC2\xA0" "Café" "\xC2\xA0"), "Café");  // no-break spaces count as whitespace
    EXPECT_EQ(norm_fg_kategorie("Mobilitaet"), "Mobilität");
    EXPECT_EQ(norm_fg_kategorie("Wohnen"), "Wohnen");
    EXPECT_EQ(norm_fg_kategorie(""), "");
}

TEST(ImportHash, JoinsPartsWithSeparators) {
    // A missing value, an empty string, the number 0.0 and blanks all become an empty part, so
    // five parts leave just the four separators.
    EXPECT_EQ(sha256_of({std::monostate{}, std::string(), 0.0, std::string("  "), std::monostate{}}),
              "45ca31c3315a5978f40438aab46040d75e99c9b125c2fd01db6e10ac80bef906");  // SHA-256 of "||||"
    const util::Date date{year{2024}, March, day{1}};
    // Shows the text each part turns into: a date its ISO form, a string its trimmed form, and
    // 12.5 the fixed two decimals 12.50.
    EXPECT_EQ(sha256_of({date, std::string(" REWE "), hash_amount(12.5)}), sha256_of({std::string("2024-03-01"), std::string("REWE"), std::string("12.50")}));
    EXPECT_NE(sha256_of({std::string("a"), std::string("")}), sha256_of({std::string(""), std::string("a")}));
    // A zero amount stays visible as 0.00 when it goes through hash_amount, whereas the plain
    // number 0.0 above was hashed as an empty part.
    EXPECT_EQ(hash_amount(0), "0.00");
}

TEST(DetectFormat, ByFirstLineOrWorkbookHeader) {
    TempDir dir;
    const std::pair<std::string, std::string> texts[] = {
        {"Umsatzanzeige;Datei erstellt am: 01.01.2024\n", "ing"},
        {"\xEF\xBB\xBFUmsatzanzeige;x\n", "ing"},
        {"DATUM,BESCHREIBUNG,BETRAG,WEITERE DETAILS,Stadt\n", "revolut"},
        {"\"datetime\",\"date\",\"account_type\",\"category\",\"type\",\"transaction_id\"\n", "trade_republic"},
        {"Buchungstag;Betrag\n", "generic"},
        {"", "generic"},
    };
    int i = 0;
    for (const auto& [text, expected] : texts) {
        const auto file = dir / ("f" + std::to_string(i++) + ".csv");
        write_text(file, text);
        EXPECT_EQ(detect_format(file), expected) << text;
    }
    EXPECT_EQ(detect_format(dir / "fehlt.csv"), "generic");

    // The workbook is recognised by its header row. Without the Referenzkonto column, as in the
    // next workbook, the other two headings are not enough.
    test::write_xlsx(dir / "fg.xlsx", {{"Sheet1", {{std::string("Buchungstag"), std::string("Referenzkonto"), std::string("Analyse-Hauptkategorie")}}}});
    EXPECT_EQ(detect_format(dir / "fg.xlsx"), "finanzguru");
    test::write_xlsx(dir / "other.xlsx", {{"Sheet1", {{std::string("Buchungstag"), std::string("Analyse-Hauptkategorie")}}}});
    EXPECT_EQ(detect_format(dir / "other.xlsx"), "generic");
    // The same first word in a .csv file gave a bank format above. Here the extension, in capitals
    // too, makes it a workbook, and one that cannot be opened is generic.
    write_text(dir / "kaputt.XLSX", "Umsatzanzeige;kein Zip");
    EXPECT_EQ(detect_format(dir / "kaputt.XLSX"), "generic");
}

}  // namespace
}  // namespace zentavo::importing

namespace zentavo::util {
namespace {

// Reading line by line gives the lines of the whole decoded text, also where a line break or a
// character lies across two of the pieces the file is read in (a mebibyte each).
TEST(TextFileLines, SameLinesAsTheWholeText) {
    const test::TempDir dir;
    const std::filesystem::path file = dir.path() / "text.csv";
    constexpr std::size_t piece = 1 << 20;
    // Puts the tail at byte offset end. With piece - 1 its first byte is the last of the first
    // piece and its second byte opens the next, so a \r\n or a two-byte character is cut in half
    // there.
    const auto padded = [&](std::size_t end, const std::string& tail) { return std::string(end, 'x') + tail; };
    const std::string cases[] = {
        "", "a", "a\n", "a\nb", "a\r\nb\rc\n\nd\r\r\n", "\n\n", "\r", "St\xE4""dte;M\xFC""nchen\n", "gut \xC3\xA4 kaputt \xC3 \xFF\xE2\x82\n",
        padded(piece - 1, "\r\nzwei\n"), padded(piece - 1, "\rzwei"), padded(piece, "\nzwei"), padded(piece - 1, "\xC3\xA4\n"),
        padded(piece - 2, "\xE2\x82\xAC\n"), padded(piece - 1, "\xF0\x9F\x98\x80x"), padded(piece - 1, "\xC3x\xE2\x82"),
        padded(piece - 3, "\xE2\x82\xE2\x82\xAC") + padded(piece, "\r") + "\n",
    };
    for (const std::string& content : cases) {
        test::write_text(file, content);
        // Both decodings run over the same bytes, so the UTF-8 cases are also read as Latin-1 and
        // the Latin-1 umlauts also as broken UTF-8.
        for (const bool latin1 : {true, false}) {
            const std::string text = read_text_file(file, latin1 ? "iso-8859-1" : "utf-8");
            std::vector<std::string> expected;
            for (const std::string_view line : split_lines(text)) expected.emplace_back(line);
            TextFileLines lines(file, latin1);
            std::vector<std::string> read;
            for (std::string_view line; lines.next(line);) read.emplace_back(line);
            EXPECT_EQ(read, expected) << (latin1 ? "latin-1: " : "utf-8: ") << content.substr(0, 40) << " (" << content.size() << " bytes)";
        }
    }
    // A byte-order mark is left out by its length.
    test::write_text(file, "\xEF\xBB\xBFKopf\r\nZeile");
    TextFileLines marked(file, false, 3);
    std::vector<std::string> read;
    for (std::string_view line; marked.next(line);) read.emplace_back(line);
    EXPECT_EQ(read, (std::vector<std::string>{"Kopf", "Zeile"}));
    EXPECT_THROW(TextFileLines(dir.path() / "fehlt.csv", true), std::system_error);
}

TEST(CsvReader, RecordsAsSpreadsheetsWriteThem) {
    // The blank line is a record without fields, not one with a single empty field. A doubled
    // quote inside quotes is one quote, a quote inside an unquoted field is plain text, and a line
    // break inside quotes belongs to the field. Text after a closing quote is appended, giving
    // qafter, and the last record needs no line break.
    const std::string text = "a;\"b;c\";d\r\n\r\n\"x \"\"y\"\"\";z\"q;\n\"multi\nline\"\"\";;\nlast\"end\"x;\"q\"after";
    CsvReader reader(text, ';');
    std::vector<std::vector<std::string>> records;
    for (std::vector<std::string> fields; reader.next(fields);) records.push_back(fields);
    const std::vector<std::vector<std::string>> expected{
        {"a", "b;c", "d"}, {}, {"x \"y\"", "z\"q", ""}, {"multi\nline\"", "", ""}, {"last\"end\"x", "qafter"}};
    EXPECT_EQ(records, expected);
}

}  // namespace
}  // namespace zentavo::util
