/*
 * Checks how delimited text and workbooks are turned into bookings, from the choice of separator,
 * header row and columns to the finished transactions. Most tests write a small file into a
 * temporary directory and enter at one of three depths: the static helpers of BankCSVParser, a
 * parser object, or parse_generic() and parse_file(), which return transactions with their
 * statistics. With a parser object, parse() has to come first, because extract_row_data() gets
 * just the row and depends on what parse() found. The later tests set the size limits: an overlong
 * record refuses the whole file, while an overlong booking text is only shortened.
 */
#include <gtest/gtest.h>

#include "importing/csv_parser.h"
#include "importing/format_parsers.h"
#include "support/temp_dir.h"
#include "support/xlsx_fixture.h"
#include "util/csv.h"
#include "util/encoding.h"
#include "util/errors.h"

namespace zentavo::importing {
namespace {

using namespace std::chrono;
using test::TempDir;
using test::write_text;

// Returns the column of the first entry with this internal name. An unassigned field gives "-", so
// a failed comparison shows the gap instead of an empty string.
std::string mapped(const ColumnMapping& mapping, const std::string& internal) {
    for (const auto& [name, column] : mapping) {
        if (name == internal) return column;
    }
    return "-";
}

TEST(BankCsvParser, PreambleIbanHeaderAndSeparator) {
    TempDir dir;
    write_text(dir / "bank.csv",
               "Kontoauszug Girokonto\n"
               "Inhaber;Max Mustermann\n"
               "IBAN;DE12500105170648489890\n"
               "Zeitraum;01.01.2024 - 31.01.2024\n"
               "\n"
               "Buchungstag;Valutadatum;Empfänger;Verwendungszweck;IBAN;Betrag;Konto\n"
               "05.01.24;05.01.24;REWE;\"Einkauf; Filiale 12\";DE02120300000000202051;-85,40;\n"
               "06.01.2024;06.01.2024;Arbeitgeber GmbH;Gehalt;;1.234,56;DE99999\n"
               "\n"
               "07.01.2024;07.01.2024;zu;viele;Felder;1;2;3;4\n"
               "kein Datum;;;;;12;\n");
    BankCSVParser parser(dir / "bank.csv");
    const BankParseResult result = parser.parse();
    EXPECT_EQ(result.iban, "DE12500105170648489890");
    // Counted from zero and including the blank line: four preamble lines are 0 to 3, the blank
    // one is 4, the header 5.
    EXPECT_EQ(parser.header_row, 5u);
    EXPECT_EQ(parser.delimiter, ";");
    EXPECT_EQ(mapped(result.mapping, "datum"), "Valutadatum");  // "Datum" is contained in it, and comes before "Buchungstag"
    EXPECT_EQ(mapped(result.mapping, "betrag"), "Betrag");
    // The line with more fields than the header keeps its first ones: they read as a booking.
    ASSERT_EQ(result.table.rows.size(), 4u);

    // The row alone names neither its columns nor the own IBAN; both come from the parser's state
    // after parse().
    const BankRow first = parser.extract_row_data(result.table.rows[0]);
    EXPECT_EQ(first.datum->date, (year_month_day{year{2024}, January, day{5}}));
    EXPECT_DOUBLE_EQ(first.betrag, -85.4);
    EXPECT_EQ(first.beschreibung, "REWE Einkauf; Filiale 12");
    EXPECT_EQ(first.gegen_iban, "DE02120300000000202051");
    EXPECT_EQ(first.konto, "DE12500105170648489890");  // empty account cell: the own IBAN
    const BankRow second = parser.extract_row_data(result.table.rows[1]);
    EXPECT_DOUBLE_EQ(second.betrag, 1234.56);
    EXPECT_EQ(second.konto, "DE99999");
    // Nine fields under seven columns: "zu", "viele" and "Felder" fill payee, purpose and IBAN, so
    // the sixth field, 1, is the amount and the last two are dropped.
    EXPECT_DOUBLE_EQ(parser.extract_row_data(result.table.rows[2]).betrag, 1.0);
    // The row stays in the table although its date cell is empty; a missing date is reported by
    // the empty optional, not by an exception.
    EXPECT_FALSE(parser.extract_row_data(result.table.rows[3]).datum.has_value());

    const auto parsed = parse_generic(dir / "bank.csv");
    // Of the four table rows the one without a date is no booking, which leaves three.
    EXPECT_EQ(parsed.stats.total, 3);
    // Debits are stored without their sign: -85,40 becomes 85.4 in soll, while a positive amount
    // goes to haben.
    EXPECT_EQ(parsed.transactions[0].soll, 85.4);
    EXPECT_EQ(parsed.transactions[1].haben, 1234.56);
}

// Balance and sum lines are told from bookings by their label alone.
TEST(BankCsvParser, BalanceLabels) {
    // Case, surrounding blanks, a closing colon or full stop, dates, amounts and a currency code
    // do not stop a label from matching. A further word such as "Girokonto" does, and so does a
    // longer word that merely begins like a label, such as "Saldokorrektur". Loosening this would
    // drop real bookings as balance lines.
    const std::pair<const char*, bool> cases[] = {
        {"Saldo", true},
        {"  saldo: ", true},
        {"SALDO ALT 01.01.2024 1.000,00", true},
        {"Saldo \t  neu", true},
        {"Kontostand am 31.12.2024:", true},
        {"Kontostand per 31.12.2024 EUR 12,50", true},
        {"Alter Kontostand", true},
        {"Endsaldo.", true},
        {"Summe Soll", true},
        {"Opening Balance", true},
        {"Kontostand Girokonto", false},
        {"Saldokorrektur", false},
        {"Summen-Abgleich", false},
        {"Stadtwerke München", false},
        {"REWE Markt GmbH", false},
        {"Überweisung", false},
        {"", false},
        {"12,50", false},
        {"S\xC3\xA4ldo", false},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(is_balance_label(text), expected) << text;
}

TEST(BankCsvParser, SeparatorRules) {
    // Without any candidate the semicolon is the default, and it also wins the tie of one against
    // one in the next case. Two commas against one semicolon go to the comma.
    EXPECT_EQ(BankCSVParser::detect_delimiter({"kein trenner", "auch nicht"}), ';');
    EXPECT_EQ(BankCSVParser::detect_delimiter({"a;b,c"}), ';');
    EXPECT_EQ(BankCSVParser::detect_delimiter({"a,b,c;d"}), ',');
    EXPECT_EQ(BankCSVParser::detect_delimiter({"a\tb\tc"}), '\t');
    EXPECT_EQ(BankCSVParser::detect_delimiter({"a|b|c"}), '|');
    EXPECT_EQ(BankCSVParser::find_iban({"Account: DE12 5001 0517 0648 4898 90"}), std::nullopt);  // groups of four do not match
    // The IBAN is found in the middle of a line and in lower case, and is returned in upper case.
    EXPECT_EQ(BankCSVParser::find_iban({"Kontonummer: de12500105170648489890 (Giro)"}), "DE12500105170648489890");
}

TEST(BankCsvParser, ColumnAssignment) {
    struct Case {
        std::vector<std::string> columns;
        std::vector<std::pair<std::string, std::string>> expected;
    };
    // "Date" wins over "Buchungstag" although it stands later, so position alone does not decide.
    // One column may serve several fields, as "Buchung" does for date, purpose and kind. The
    // mapping keeps the header's exact spelling, blanks included, as " Datum " shows.
    const Case cases[] = {
        {{"Buchungstag", "Betrag", "Date"}, {{"datum", "Date"}, {"betrag", "Betrag"}}},
        {{"Buchung", "Betrag"}, {{"datum", "Buchung"}, {"verwendungszweck", "Buchung"}, {"art", "Buchung"}}},
        {{"Transaction Date", "Description", "Amount", "Type"},
         {{"datum", "Transaction Date"}, {"betrag", "Amount"}, {"empfaenger", "Description"}, {"verwendungszweck", "Description"}, {"art", "Type"}}},
        {{" Datum ", "Umsatz"}, {{"datum", " Datum "}, {"betrag", "Umsatz"}}},
    };
    for (const Case& item : cases) {
        const ColumnMapping mapping = BankCSVParser::find_column_mapping(item.columns);
        // Only the listed fields are compared; a further assignment in the mapping goes unnoticed
        // here.
        for (const auto& [internal, column] : item.expected) EXPECT_EQ(mapped(mapping, internal), column) << internal;
    }
}

TEST(BankCsvParser, FailuresNameWhatIsMissing) {
    TempDir dir;
    // A header lacking just one required column names that column; the general message is left for
    // files in which no header is recognised at all.
    const std::pair<std::string, std::string> cases[] = {
        {"nur;text\nohne;kopf\n", "Header-Zeile konnte nicht gefunden werden"},
        {"Empfänger;Betrag\nREWE;-1,00\n", "Spalte 'Datum' konnte nicht gefunden werden"},
        {"Buchungsdatum;Empfänger\n01.01.2024;REWE\n", "Spalte 'Betrag' konnte nicht gefunden werden"},
    };
    int i = 0;
    for (const auto& [content, message] : cases) {
        const auto file = dir / ("f" + std::to_string(i++) + ".csv");
        write_text(file, content);
        try {
            parse_file(file);
            // Records the failure without leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << "parsed: " << content;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
}

TEST(BankCsvParser, EncodingsAreDetected) {
    TempDir dir;
    // Latin-1 with umlauts in header and rows; enough text for the detector to be sure.
    std::string latin1 = "Buchungsdatum;Empf\xE4nger;Verwendungszweck;Betrag\n";
    // The literals are split after some escapes because a hex escape takes in every hex digit that
    // follows: "\xE4" directly before "ckerei" would swallow the c.
    for (int i = 0; i < 40; ++i) latin1 += "01.02.2024;M\xFCller B\xE4""ckerei Gr\xF6\xDF""e;Br\xF6tchen f\xFCr S\xFC\xDF" "es;-3,50\n";
    write_text(dir / "latin1.csv", latin1);
    const auto parsed = parse_generic(dir / "latin1.csv");
    ASSERT_EQ(parsed.stats.total, 40);
    // The expected text is UTF-8, so the Latin-1 bytes must have been converted; payee and purpose
    // are joined by one blank.
    EXPECT_EQ(parsed.transactions[0].beschreibung, "Müller Bäckerei Größe Brötchen für Süßes");

    // The split after the byte-order mark is needed too, since the D and a of "Datum" are hex
    // digits. The row also covers commas as separators, an ISO date and a decimal point.
    write_text(dir / "bom.csv", "\xEF\xBB\xBF" "Datum,Amount,Payee\n2024-02-01,12.50,Shop\n");
    const auto bom = parse_generic(dir / "bom.csv");
    ASSERT_EQ(bom.stats.total, 1);
    EXPECT_EQ(bom.transactions[0].beschreibung, "Shop");
}

TEST(BankCsvParser, WorkbookWithCoverPage) {
    TempDir dir;
    const util::DateTime january_fifth{year_month_day{year{2024}, January, day{5}}, 0, 0, 0};
    // The second sheet mixes what workbooks hold: dates as text, as date cells and with a time of
    // day, and amounts as text and as numbers. Its header ends in an unnamed column that the rows
    // leave out.
    test::write_xlsx(dir / "bank.xlsx",
                     {{"Deckblatt", {{std::string("Kontoauszug")}, {std::string("Bitte sorgfältig aufbewahren")}}},
                      {"Umsätze",
                       {{std::string("Konto: DE12500105170648489890")},
                        {},
                        {std::string("Buchungstag"), std::string("Empfänger"), std::string("Umsatz"), std::string("")},
                        {std::string("05.01.24"), std::string("REWE"), std::string("-85,40")},
                        {test::DateCell{january_fifth}, std::string("Miete"), -900.0},
                        {std::string("2024-01-05T10:00:00"), std::string("ISO"), 1.0},
                        {}}}});
    BankCSVParser parser(dir / "bank.xlsx");
    const BankParseResult result = parser.parse();
    // Counted within the sheet that holds the table: the account line is 0, the empty row 1, the
    // header 2. The cover page adds nothing.
    EXPECT_EQ(parser.header_row, 2u);
    EXPECT_EQ(parser.encoding, "xlsx");
    EXPECT_EQ(result.iban, "DE12500105170648489890");
    // The empty row at the end is not part of the table.
    ASSERT_EQ(result.table.rows.size(), 3u);
    const auto parsed = parse_generic(dir / "bank.xlsx");
    ASSERT_EQ(parsed.stats.total, 3);
    EXPECT_EQ(parsed.transactions[0].soll, 85.4);
    EXPECT_EQ(parsed.transactions[1].datum, january_fifth.date);  // a date cell counts as its date
    EXPECT_EQ(parsed.transactions[1].konto, "DE12500105170648489890");
    EXPECT_EQ(parsed.transactions[2].datum, january_fifth.date);  // and a date-time text as its day

    // With no header on any sheet the workbook is refused instead of giving an empty result.
    test::write_xlsx(dir / "nothing.xlsx", {{"Blatt", {{std::string("Nur"), std::string("Text")}}}});
    EXPECT_THROW(parse_generic(dir / "nothing.xlsx"), std::runtime_error);
}

TEST(GenericParser, HashCoversEveryField) {
    TempDir dir;
    // The two rows differ in the last digit of the other party's IBAN and nowhere else, so equal
    // hashes would mean that this field is left out.
    write_text(dir / "two.csv",
               "Datum;Betrag;Name;IBAN\n"
               "01.01.2024;-5,00;Kiosk;DE02120300000000202051\n"
               "01.01.2024;-5,00;Kiosk;DE02120300000000202052\n");
    const auto parsed = parse_generic(dir / "two.csv");
    ASSERT_EQ(parsed.stats.total, 2);
    EXPECT_NE(parsed.transactions[0].import_hash, parsed.transactions[1].import_hash);
    // Reading the same file again must give the same hash, or a repeated import could not
    // recognise its bookings.
    EXPECT_EQ(parsed.transactions[0].import_hash, parse_generic(dir / "two.csv").transactions[0].import_hash);
}

}  // namespace
}  // namespace zentavo::importing

namespace zentavo::importing {
namespace {

// Records are read up to the limit and no further: the one record beyond it is refused, the
// lines of a quoted field count together, and a record just at the limit passes.
TEST(CsvLimits, RecordsBeyondTheLimitAreRefused) {
    struct Case {
        std::string text;
        bool refused;
    };
    // The limit is 10. "abc;defghi" has exactly 10 characters and passes, so the line ending is
    // not counted; one more is refused. The 11 x show that a good record before it and a missing
    // final line break change nothing. The quoted field has only short lines but 11 characters
    // between its quotes.
    const Case cases[] = {
        {"abc;defghi\r\nab;cd\n", false},
        {"abc;defghij\n", true},
        {"kurz\n" + std::string(11, 'x'), true},
        {"\"ab\ncd\nef\ngh\"\n", true},
        {"\"ab\"\"cd\";e\n", false},
    };
    for (const Case& c : cases) {
        util::CsvReader reader(c.text, ';', 10);
        std::vector<std::string> fields;
        // The loop body is empty on purpose: reading to the end is what may throw, and a refused
        // record need not be the first.
        const auto read_all = [&] {
            while (reader.next(fields)) {
            }
        };
        if (c.refused) {
            EXPECT_THROW(read_all(), util::CsvRecordTooLong) << c.text;
        } else {
            EXPECT_NO_THROW(read_all()) << c.text;
        }
    }
    // With a limit of 3, a line of exactly 3 passes. CRLF, a lone CR and a lone LF each end a
    // line: were the lone CR not counted, "abc\rabc" would be one line of 7. The last line is
    // measured even without a line break.
    const std::pair<const char*, bool> lines[] = {{"", false}, {"abc", false}, {"abcd", true}, {"abc\r\nabc\rabc\n", false}, {"ab\n\nabcd", true}};
    for (const auto& [text, longer] : lines) EXPECT_EQ(util::has_line_longer_than(text, 3), longer) << text;
}

// A line of megabytes is no bank's: every reader of delimited text refuses it with the same
// message before it reads the table, and so does a quoted field of many lines.
TEST(CsvLimits, EveryReaderRefusesLinesOfMegabytes) {
    TempDir dir;
    // One byte past the limit, the smallest size that must be refused.
    const std::string line(util::MAX_RECORD_BYTES + 1, 'x');
    // Grows by lines of 14 bytes inside an open quote until the record is past the limit. No
    // single line is long, so a check of line lengths alone would let it through.
    std::string quoted = "01.03.2025;-2,00;\"";
    while (quoted.size() <= util::MAX_RECORD_BYTES) quoted += "Zeile im Feld\n";
    quoted += "\"\n";
    // The first lines differ so that parse_file() picks different readers; the generic one appears
    // twice, once for a long line and once for a long quoted field.
    const std::pair<const char*, std::string> files[] = {
        {"generisch.csv", "Buchungsdatum;Betrag;Verwendungszweck\n01.03.2025;-1,00;Kurz\n01.03.2025;-2,00;" + line + "\n"},
        {"feld.csv", "Buchungsdatum;Betrag;Verwendungszweck\n01.03.2025;-1,00;Kurz\n" + quoted},
        {"ing.csv", "Umsatzanzeige;Datei erstellt am: 28.12.2024 16:57\n" + line + "\n"},
        {"revolut.csv", "Datum,Beschreibung,Betrag,Weitere Details\n" + line + "\n"},
        {"auszug.csv", "Type,Product,Started Date,Completed Date,Description,Amount,Fee,Currency,State,Balance\n" + line + "\n"},
        {"tr.csv", "datetime,date,account_type,category,type,name,amount,currency,transaction_id\n" + line + "\n"},
    };
    for (const auto& [name, content] : files) {
        write_text(dir / name, content);
        try {
            parse_file(dir / name);
            ADD_FAILURE() << name << " was read";
        } catch (const UserError& e) {
            EXPECT_EQ(std::string(e.what()), "Die Datei enthält eine Zeile mit mehr als 1 MB – keine Bankdatei?") << name;
        }
    }
}

// Booking texts beyond a few kilobytes are cut between two characters and counted.
TEST(GenericParser, LongTextsAreCutAndCounted) {
    TempDir dir;
    // "Ü€" takes 2 + 3 bytes, so a cut at a fixed byte count could fall inside a character.
    std::string purpose;
    while (purpose.size() < 3 * MAX_TEXT_BYTES) purpose += "Ü€";
    write_text(dir / "bank.csv", "Buchungsdatum;Betrag;Verwendungszweck\n01.03.2025;-1,00;" + purpose + "\n02.03.2025;-2,00;Kurz\n");
    const FileParseResult result = parse_file(dir / "bank.csv");
    ASSERT_EQ(result.transactions.size(), 2u);
    const std::string& cut = result.transactions[0].beschreibung;
    // The cut text must be an unchanged beginning of the purpose, with no mark added at its end.
    EXPECT_EQ(cut, purpose.substr(0, cut.size()));
    // A character of at most three bytes that no longer fits leaves at most two bytes unused,
    // hence the lower bound; a shorter result would mean that too much was cut.
    EXPECT_GT(cut.size(), MAX_TEXT_BYTES - 3);
    EXPECT_LE(cut.size(), MAX_TEXT_BYTES);
    EXPECT_TRUE(util::valid_utf8(cut));
    EXPECT_EQ(result.transactions[1].beschreibung, "Kurz");
    // Counts the one long booking; the short one beside it is left as it was. The warning below
    // therefore uses the singular.
    EXPECT_EQ(result.stats.shortened_texts, 1);
    EXPECT_EQ(result.stats.warnings, std::vector<std::string>{"1 Buchung hatte einen Text über 4 KB; er wurde gekürzt."});
}

}  // namespace
}  // namespace zentavo::importing
