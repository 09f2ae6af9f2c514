/*
 * Exercises the xlsx reader on files written into a temporary directory, opened through
 * Workbook::open and read with read_rows. Ordinary books come from test::write_xlsx, while
 * test::write_zip packs the XML parts of foreign_workbook, whose map lets a test swap a single
 * part to build odd or oversized input. Limits on shared strings already take effect in
 * Workbook::open, whereas the oversized sheet is refused only once read_rows reaches it. One test
 * calls is_date_format and serial_to_datetime directly, without a file. Refusals are expected as
 * XlsxError, in some cases with a fragment of its German message.
 */
#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "support/xlsx_fixture.h"
#include "util/xlsx.h"

namespace zentavo::util::xlsx {
namespace {

using namespace std::chrono;
using test::DateCell;
using test::TempDir;

// Declares no parts at all, so the tests that use it pass only if the reader finds its parts
// through the relationships below.
const std::string CONTENT_TYPES =
    R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>)";
const std::string ROOT_RELS =
    R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)";
// Targets come in both legal forms: relative ones resolve against the folder of the workbook, so
// worksheets/sheet1.xml means xl/worksheets/sheet1.xml, while /xl/styles.xml starts at the package
// root.
const std::string WORKBOOK_RELS =
    R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
    R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="/xl/styles.xml"/>)"
    R"(<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/></Relationships>)";

// A workbook in the style of other office programs: prefixed names, inline strings, skipped
// rows and cells, the 1904 date system, a custom date format and phonetic runs.
std::map<std::string, std::string> foreign_workbook(const std::string& sheet_data) {
    // The sheet data lands inside x:sheetData, so rows and cells passed in need the x: prefix;
    // styles and shared strings use a default namespace instead. A cell's s attribute is a
    // zero-based index into cellXfs, not a format id: s="1" leads to format 164, the date, and
    // s="2" to format 165, the currency. Shared string 0 is "Datum", and 1 joins its two runs to
    // "Betrag " with the trailing space kept.
    return {
        {"[Content_Types].xml", CONTENT_TYPES},
        {"_rels/.rels", ROOT_RELS},
        {"xl/_rels/workbook.xml.rels", WORKBOOK_RELS},
        {"xl/workbook.xml",
         R"(<?xml version="1.0"?><x:workbook xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
         R"(<x:workbookPr date1904="true"/><x:sheets><x:sheet name="Umsätze" sheetId="1" r:id="rId1"/></x:sheets></x:workbook>)"},
        {"xl/styles.xml",
         R"(<?xml version="1.0"?><styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
         R"(<numFmts count="2"><numFmt numFmtId="164" formatCode="DD.MM.YYYY"/><numFmt numFmtId="165" formatCode="#,##0.00\ &quot;€&quot;"/></numFmts>)"
         R"(<cellXfs count="3"><xf numFmtId="0"/><xf numFmtId="164"/><xf numFmtId="165"/></cellXfs></styleSheet>)"},
        {"xl/sharedStrings.xml",
         R"(<?xml version="1.0"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="2" uniqueCount="2">)"
         R"(<si><t>Datum</t></si><si><r><t>Be</t></r><r><t xml:space="preserve">trag </t></r><rPh><t>ベ</t></rPh></si></sst>)"},
        {"xl/worksheets/sheet1.xml",
         R"(<?xml version="1.0"?><x:worksheet xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><x:sheetData>)" + sheet_data +
             "</x:sheetData></x:worksheet>"},
    };
}

TEST(XlsxReader, ReadsWorkbooksOfLibxlsxwriter) {
    TempDir dir;
    const DateTime stamp{year_month_day{year{2024}, March, day{15}}, 0, 0, 0};
    test::write_xlsx(dir / "book.xlsx",
                     {{"Deckblatt", {{std::string("Kontoauszug")}}},
                      {"Umsätze",
                       {{std::string("Datum"), std::string("Betrag"), std::string("Gebucht")},
                        {DateCell{stamp}, -12.5, true},
                        {},
                        {std::monostate{}, 3.0, false, std::string("ä & <b>")}}}},
                     1);
    const Workbook workbook = Workbook::open(dir / "book.xlsx");
    EXPECT_EQ(workbook.sheet_names(), (std::vector<std::string>{"Deckblatt", "Umsätze"}));
    // Sheet indexes are zero-based, so 1 is "Umsätze", the same index read_rows takes on the next
    // line.
    EXPECT_EQ(workbook.active_sheet(), 1u);
    const auto rows = workbook.read_rows(1);
    // Fatal on purpose, since the checks below index into rows. The count of 4 includes the empty
    // third row, which has to keep its place so that later rows don't move up.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(std::get<std::string>(rows[0][1]), "Betrag");
    EXPECT_EQ(std::get<DateTime>(rows[1][0]), stamp);
    EXPECT_EQ(std::get<double>(rows[1][1]), -12.5);
    EXPECT_EQ(std::get<bool>(rows[1][2]), true);
    EXPECT_TRUE(rows[2].empty());
    EXPECT_TRUE(std::holds_alternative<std::monostate>(rows[3][0]));
    EXPECT_EQ(std::get<std::string>(rows[3][3]), "ä & <b>");
    // A whole number is shown without decimals, though the cell holds the double 3.0.
    EXPECT_EQ(cell_text(rows[3][1]), "3");
    EXPECT_EQ(workbook.read_rows(0, 1).size(), 1u);
}

TEST(XlsxReader, ReadsWorkbooksInTheStyleOfOtherPrograms) {
    TempDir dir;
    test::write_zip(dir / "foreign.xlsx",
                    foreign_workbook(R"(<x:row r="2"><x:c r="B2" t="s"><x:v>0</x:v></x:c><x:c r="D2" t="s"><x:v>1</x:v></x:c></x:row>)"
                                     R"(<x:row r="4"><x:c r="B4" s="1"><x:v>0</x:v></x:c><x:c r="C4" t="inlineStr"><x:is><x:t>Miete &amp; Co</x:t></x:is></x:c>)"
                                     R"(<x:c r="D4" s="2"><x:v>-1234.5</x:v></x:c><x:c r="E4" t="str"><x:f>A1</x:f><x:v>Formel</x:v></x:c></x:row>)"));
    const Workbook workbook = Workbook::open(dir / "foreign.xlsx");
    EXPECT_EQ(workbook.sheet_names(), std::vector<std::string>{"Umsätze"});
    const auto rows = workbook.read_rows(0);
    // The sheet holds only rows 2 and 4, yet four rows come back: gaps are filled so that the
    // index is the row number minus one. Columns work the same way, so B2 is rows[1][1] and D2 is
    // rows[1][3].
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_TRUE(rows[0].empty());
    EXPECT_EQ(std::get<std::string>(rows[1][1]), "Datum");
    EXPECT_EQ(std::get<std::string>(rows[1][3]), "Betrag ");  // the phonetic run is no text
    EXPECT_TRUE(rows[2].empty());
    // Serial 0 is the first day of the 1904 date system, which the workbook switches on with
    // date1904.
    EXPECT_EQ(std::get<DateTime>(rows[3][1]).date, (year_month_day{year{1904}, January, day{1}}));
    EXPECT_EQ(std::get<std::string>(rows[3][2]), "Miete & Co");
    EXPECT_EQ(std::get<double>(rows[3][3]), -1234.5);  // a currency format is not a date
    // For a formula cell the stored result in x:v counts, not the formula text "A1".
    EXPECT_EQ(std::get<std::string>(rows[3][4]), "Formel");
}

TEST(XlsxReader, DateFormatsAndSerials) {
    for (const char* code : {"dd.mm.yyyy", "yyyy-mm-dd hh:mm", "[$-407]DD. MMMM YYYY", "h:mm:ss", "m/d/yy"}) EXPECT_TRUE(is_date_format(code)) << code;
    // Letters inside quotes or brackets must not count as date codes: the "d" in [Red] would
    // otherwise turn a plain number into a day.
    for (const char* code : {"General", "0.00", "#,##0.00 \"€\"", "[Red]0.00", "0%", "@"}) EXPECT_FALSE(is_date_format(code)) << code;
    EXPECT_EQ(serial_to_datetime(45366, false).date, (year_month_day{year{2024}, March, day{15}}));
    EXPECT_EQ(serial_to_datetime(1, false).date, (year_month_day{year{1900}, January, day{1}}));
    // The 1900 system counts a 29 February 1900 that never existed, as serial 60. From 61 on,
    // dates therefore count from 30 December 1899, but serial 1 has to count from 31 December 1899
    // to give 1 January 1900. Checking both sides guards that shift.
    EXPECT_EQ(serial_to_datetime(61, false).date, (year_month_day{year{1900}, March, day{1}}));
    const DateTime noon = serial_to_datetime(45366.5, false);
    EXPECT_EQ(noon.hour, 12);
    EXPECT_EQ(noon.minute, 0);
}

TEST(XlsxReader, RefusesBrokenAndHostileFiles) {
    TempDir dir;
    test::write_text(dir / "text.xlsx", "kein Zip");
    EXPECT_THROW(Workbook::open(dir / "text.xlsx"), XlsxError);
    // A valid archive, but without any workbook parts, so the refusal can't rest on the Zip format
    // alone.
    test::write_zip(dir / "empty.xlsx", {{"hallo.txt", "x"}});
    EXPECT_THROW(Workbook::open(dir / "empty.xlsx"), XlsxError);

    // A sheet that inflates from a few kilobytes to megabytes is refused, not read.
    std::string bomb_rows;
    const std::string row = R"(<x:row><x:c t="inlineStr"><x:is><x:t>)" + std::string(1000, 'A') + "</x:t></x:is></x:c></x:row>";
    // 20000 rows of just over 1000 bytes make more than 20 MB, well past the 4 MB limit set below,
    // while the repeated text packs very small.
    for (int i = 0; i < 20000; ++i) bomb_rows += row;
    test::write_zip(dir / "bomb.xlsx", foreign_workbook(bomb_rows));
    Limits small;
    small.max_entry_bytes = 4 * 1024 * 1024;
    // Stands outside the try block because opening has to succeed; the sheet is only inflated and
    // refused by read_rows.
    const Workbook bomb = Workbook::open(dir / "bomb.xlsx", small);
    try {
        bomb.read_rows(0);
        FAIL() << "the oversized sheet was read";
    } catch (const XlsxError& e) {
        EXPECT_NE(std::string(e.what()).find("zu groß"), std::string::npos) << e.what();
    }

    // The declared count is far above the 100 strings present. With the limit of 50 the file is
    // refused, but under the default limits it has to open, so the claim alone must not cause a
    // refusal.
    std::string strings = R"(<?xml version="1.0"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" uniqueCount="999999999">)";
    for (int i = 0; i < 100; ++i) strings += "<si><t>x</t></si>";
    auto parts = foreign_workbook("");
    parts["xl/sharedStrings.xml"] = strings + "</sst>";
    test::write_zip(dir / "strings.xlsx", parts);
    Limits few_strings;
    few_strings.max_shared_strings = 50;
    EXPECT_THROW(Workbook::open(dir / "strings.xlsx", few_strings), XlsxError);
    EXPECT_NO_THROW(Workbook::open(dir / "strings.xlsx"));

    // Column ZZZZZ is number 12356630, so filling the gap before it would create millions of empty
    // cells for a single value.
    auto many_columns = foreign_workbook(R"(<x:row r="1"><x:c r="ZZZZZ1"><x:v>1</x:v></x:c></x:row>)");
    test::write_zip(dir / "columns.xlsx", many_columns);
    EXPECT_THROW(Workbook::open(dir / "columns.xlsx").read_rows(0), XlsxError);
}

// Texts that would fill the memory are refused with a message, whichever way they are built
// up: many strings, long strings, one string of many runs, or one string shown in many cells.
TEST(XlsxReader, RefusesTextBeyondItsLimits) {
    TempDir dir;
    Limits small;
    // The limits are set so that each case below breaks the one it is meant for: 101 strings of
    // one byte stay far below 1000 bytes, and a single string of 1001 bytes stays far below 100
    // strings.
    small.max_shared_strings = 100;
    small.max_shared_string_bytes = 1000;
    small.max_row_bytes = 2048;
    const auto book_with_strings = [](const std::string& items, const std::string& sheet_data) {
        auto parts = foreign_workbook(sheet_data);
        parts["xl/sharedStrings.xml"] = R"(<?xml version="1.0"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)" + items + "</sst>";
        return parts;
    };
    std::string many;
    for (int i = 0; i < 101; ++i) many += "<si><t>x</t></si>";
    std::string runs;
    // 60 runs of 40 bytes give 2400 bytes, over both the shared string and the row limit, though
    // each run is small. The size has to be added up across runs.
    for (int i = 0; i < 60; ++i) runs += "<r><t>" + std::string(40, 'r') + "</t></r>";
    const std::string cell_of_first = R"(<x:c t="s"><x:v>0</x:v></x:c>)";
    std::string wide_row = "<x:row>";
    // Six cells showing the same 400-byte string add up to 2400 bytes of row text, over 2048,
    // while the table itself stays within its 1000 bytes. Each use of a shared string must count,
    // not just its one stored copy.
    for (int i = 0; i < 6; ++i) wide_row += cell_of_first;
    wide_row += "</x:row>";
    struct Case {
        const char* name;
        std::map<std::string, std::string> parts;
        const char* reason;
    };
    const Case cases[] = {
        {"viele.xlsx", book_with_strings(many, ""), "gemeinsamen Zeichenketten ist zu groß"},
        {"lang.xlsx", book_with_strings("<si><t>" + std::string(1001, 'x') + "</t></si>", ""), "gemeinsamen Zeichenketten ist zu groß"},
        {"laeufe.xlsx", book_with_strings("<si>" + runs + "</si>", ""), "gemeinsamen Zeichenketten ist zu groß"},
        {"zeile.xlsx", book_with_strings("<si><t>" + std::string(400, 'z') + "</t></si>", wide_row), "Zeile 1 enthält mehr als 2 KB Text"},
        {"inline.xlsx", book_with_strings("", R"(<x:row><x:c t="inlineStr"><x:is>)" + runs + "</x:is></x:c></x:row>"), "Zeile 1 enthält"},
    };
    for (const Case& c : cases) {
        test::write_zip(dir / c.name, c.parts);
        try {
            Workbook::open(dir / c.name, small).read_rows(0);
            // Not fatal, unlike FAIL, so the remaining cases still run.
            ADD_FAILURE() << c.name << " was read";
        } catch (const XlsxError& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << c.name << ": " << e.what();
        }
        // Within the default limits the same books are read.
        EXPECT_NO_THROW(Workbook::open(dir / c.name).read_rows(0)) << c.name;
    }

    // Strings read whole and in runs come back as written, each from its place in the table.
    test::write_zip(dir / "gut.xlsx", book_with_strings("<si><t>eins</t></si><si>" + runs + "</si><si><t/></si><si><t>drei</t></si>",
                                                        R"(<x:row><x:c t="s"><x:v>3</x:v></x:c><x:c t="s"><x:v>1</x:v></x:c><x:c t="s"><x:v>0</x:v></x:c></x:row>)"));
    const auto rows = Workbook::open(dir / "gut.xlsx").read_rows(0);
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_EQ(rows[0].size(), 3u);
    EXPECT_EQ(std::get<std::string>(rows[0][0]), "drei");
    EXPECT_EQ(std::get<std::string>(rows[0][1]), std::string(60 * 40, 'r'));
    EXPECT_EQ(std::get<std::string>(rows[0][2]), "eins");
}

}  // namespace
}  // namespace zentavo::util::xlsx
