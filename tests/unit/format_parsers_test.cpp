/*
 * Feeds small bank exports to the importers and checks the bookings, the account and the
 * statistics they return. Each test writes its files into a temporary directory, then parses them
 * either through a format's own parser or through parse_file, which also reports the format it
 * recognised. Rows that are left out matter as much as rows that are read: totals, counters and
 * skip reasons are compared too. The import hashes are recomputed from their parts, which fixes
 * both the parts and their order.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "importing/format_parsers.h"
#include "support/temp_dir.h"
#include "support/xlsx_fixture.h"

namespace zentavo::importing {
namespace {

using namespace std::chrono;
using test::ScopedEnv;
using test::TempDir;
using test::write_text;

// Flattens each skip detail to "reason: description", so a whole list can be compared at once. A
// missing list reads as an empty one.
std::vector<std::string> skip_reasons(const ParseStats& stats) {
    std::vector<std::string> reasons;
    for (const SkipDetail& detail : stats.skipped_detail.value_or(std::vector<SkipDetail>{})) reasons.push_back(detail.grund + ": " + detail.beschreibung);
    return reasons;
}

// Of five rows three are read: the one with seven fields is shorter than the nine-column header,
// and the last has no date.
TEST(IngParser, ReadsTheUmsatzanzeige) {
    // The literals below are split after some \xE4 because a hex escape takes every hex digit that
    // follows; the "c" of "ckerei" would become part of it.
    TempDir dir;
    // ISO-8859-1 bytes, as ING writes them.
    write_text(dir / "ing.csv",
               "Umsatzanzeige;Datei erstellt am: 28.12.2018 16:57\n"
               "\n"
               "IBAN;DE12 3456 7890 1234 5678 90\n"
               "Kontoname;Girokonto\n"
               "\n"
               "Buchung;Valuta;Auftraggeber/Empf\xE4nger;Buchungstext;Verwendungszweck;Saldo;W\xE4hrung;Betrag;W\xE4hrung\n"
               "28.12.2018;28.12.2018;B\xE4""ckerei;Lastschrift;Br\xF6tchen;1.000,00;EUR;-3,50;EUR\n"
               "27.12.2018;27.12.2018;Arbeitgeber;Gehalt/Rente;Lohn;1.003,50;EUR;2.500,00;EUR\n"
               "26.12.2018;26.12.2018;Kurz;Lastschrift;nur sieben;1,00;EUR\n"
               "25.12.2018;25.12.2018;Shop;Lastschrift;Zweck; mit Semikolon;9,00;EUR;-9,00;EUR\n"
               "kein Datum;x;y;z;a;b;c;d;e\n");
    const ParseResult result = parse_ing(dir / "ing.csv");
    // The spaces that group the IBAN in the file are removed.
    EXPECT_EQ(result.stats.iban, "DE12345678901234567890");
    ASSERT_EQ(result.stats.total, 3);
    const ParsedTransaction& first = result.transactions[0];
    EXPECT_EQ(first.datum, (year_month_day{year{2018}, December, day{28}}));
    // The file's single-byte umlauts arrive as UTF-8, and payee and purpose are joined with " | ".
    EXPECT_EQ(first.beschreibung, "Bäckerei | Brötchen");
    EXPECT_EQ(first.art, "Lastschrift");
    // The sign picks the column: -3,50 becomes a soll of 3.5, and 2.500,00 further down a haben of
    // 2500. Both are stored as positive amounts.
    EXPECT_EQ(first.soll, 3.5);
    EXPECT_EQ(first.konto, "DE12345678901234567890");
    // The hash covers date, booking text, purpose, both amounts with two decimals and the account.
    // The payee is not part of it. Changing the order or the number format would give the same
    // booking another hash.
    EXPECT_EQ(first.import_hash, sha256_of({first.datum, std::string("Lastschrift"), std::string("Brötchen"), std::string("3.50"),
                                          std::string("0.00"), std::string("DE12345678901234567890")}));
    EXPECT_EQ(result.transactions[1].haben, 2500.0);
    // A ";" inside the purpose shifts the later fields of that line.
    EXPECT_EQ(result.transactions[2].beschreibung, "Shop | Zweck");
    EXPECT_EQ(result.transactions[2].betrag(), 0.0);  // "Betrag" now holds "EUR"

    // A file without the expected header row is reported through stats.error with no bookings, not
    // by an exception.
    write_text(dir / "kopflos.csv", "Umsatzanzeige;x\nIBAN;DE12345678901234567890\nDatum;Betrag\n");
    const ParseResult headless = parse_ing(dir / "kopflos.csv");
    EXPECT_EQ(headless.stats.total, 0);
    EXPECT_EQ(headless.stats.error, "Header nicht gefunden");
}

// Columns are found by their heading, not by position: Betrag is the sixth here and the eighth in
// the older layout. The required length follows the header as well, so seven fields are enough in
// this file.
TEST(IngParser, TodaysSevenColumnLayoutIsRead) {
    TempDir dir;
    write_text(dir / "ing.csv",
               "Umsatzanzeige;Datei erstellt am: 09.12.2025 15:23\n\nIBAN;DE89370400440532013000\n\n"
               "Buchung;Wertstellungsdatum;Auftraggeber/Empf\xE4nger;Buchungstext;Verwendungszweck;Betrag;W\xE4hrung\n"
               "08.12.2025;08.12.2025;Vermieter;Dauerauftrag;Miete;-200,00;EUR\n"
               "28.11.2025;28.11.2025;Rente;2.647,74;EUR\n");
    const ParseResult result = parse_ing(dir / "ing.csv");
    ASSERT_EQ(result.stats.total, 1);  // the six-field line is incomplete
    EXPECT_EQ(result.transactions[0].soll, 200.0);
}

// The account's IBAN is searched in the file's first fifteen lines, wherever the header lies:
// above it, in rows below it, or not at all when the header comes later.
TEST(IngParser, TheFirstLinesNameTheAccount) {
    TempDir dir;
    const std::string header = "Buchung;Valuta;Auftraggeber/Empf\xE4nger;Buchungstext;Verwendungszweck;Saldo;W\xE4hrung;Betrag;W\xE4hrung\n";
    // Pads the day to two digits, so row(1, "eins") starts with 01.12.2018.
    const auto row = [](int day, const std::string& purpose) {
        return fmt::format("{:02d}.12.2018;{:02d}.12.2018;Laden;Lastschrift;{};1,00;EUR;-1,00;EUR\n", day, day, purpose);
    };
    std::string preamble;
    for (int i = 0; i < 16; ++i) preamble += i == 2 ? "IBAN;DE12 3456 7890 1234 5678 90\n" : "Notiz " + std::to_string(i) + "\n";
    std::string late_iban;
    for (int i = 0; i < 16; ++i) late_iban += "Notiz\n";
    const struct {
        std::string text;
        std::string iban;
        std::int64_t rows;
    } cases[] = {
        {preamble + header + row(1, "eins") + row(2, "zwei"), "DE12345678901234567890", 2},
        {header + row(1, "eins") + row(2, "Umbuchung IBAN DE02 1203 0000 0000 2020 51") + row(3, "drei"), "DE02120300000000202051", 3},
        {late_iban + "IBAN;DE12 3456 7890 1234 5678 90\n" + header + row(1, "eins"), "", 1},
        // Saved again as UTF-8 with a byte-order mark and Windows line ends.
        {"\xEF\xBB\xBFIBAN;DE12 3456 7890 1234 5678 90\r\nBuchung;Valuta;Auftraggeber/Empf\xC3\xA4nger;Buchungstext;Verwendungszweck;Saldo;"
         "W\xC3\xA4hrung;Betrag;W\xC3\xA4hrung\r\n01.12.2018;01.12.2018;B\xC3\xA4""cker;Lastschrift;Br\xC3\xB6tchen;1,00;EUR;-1,00;EUR\r\n",
         "DE12345678901234567890", 1},
    };
    for (const auto& c : cases) {
        // Each case overwrites the same file; the check after the loop relies on the last one
        // still being there.
        write_text(dir / "ing.csv", c.text);
        const ParseResult result = parse_ing(dir / "ing.csv");
        EXPECT_EQ(result.stats.iban, c.iban) << c.text.substr(0, 30);
        // Must stop the test on a mismatch, since the next line reads the first booking.
        ASSERT_EQ(result.stats.total, c.rows) << c.text.substr(0, 30);
        EXPECT_EQ(result.transactions[0].konto, c.iban);
    }
    // The UTF-8 copy is decoded as UTF-8; read as ISO-8859-1, each umlaut would turn into two
    // characters.
    EXPECT_EQ(parse_ing(dir / "ing.csv").transactions[0].beschreibung, "Bäcker | Brötchen");
}

// Of the four rows, "kaputt" is dropped for its date, while the one that ends after its date stays
// as a booking of 0.
TEST(RevolutParser, EveryRowIsAnExpense) {
    TempDir dir;
    write_text(dir / "revolut.csv",
               "\xEF\xBB\xBF" "Datum,Beschreibung,Betrag,Weitere Details,Stadt\n"
               "2024-03-01,Cafe Blau,\"-4,50\",,Berlin\n"
               "2024-03-02,Erstattung,12.00,,\n"
               "kaputt,x,1,,\n"
               "2024-03-03\n");
    // Goes through parse_file so that recognising the format is tested along with reading it.
    const auto result = parse_file(dir / "revolut.csv", std::string());
    EXPECT_EQ(result.format, "revolut");
    ASSERT_EQ(result.stats.total, 3);
    // The city is appended in brackets when there is one.
    EXPECT_EQ(result.transactions[0].beschreibung, "Cafe Blau (Berlin)");
    EXPECT_EQ(result.transactions[0].soll, 4.5);
    EXPECT_EQ(result.transactions[1].soll, 12.0);  // a refund counts as an expense of its absolute amount
    EXPECT_EQ(result.transactions[1].haben, 0.0);
    EXPECT_EQ(result.transactions[2].soll, 0.0);
    for (const auto& t : result.transactions) {
        EXPECT_EQ(t.konto, default_revolut_konto());
        EXPECT_EQ(t.art, "Kartenzahlung");
    }
    // One amount is enough in this hash, because every row is an expense. The city counts, being
    // part of the description.
    EXPECT_EQ(result.transactions[0].import_hash,
              sha256_of({result.transactions[0].datum, std::string("Cafe Blau (Berlin)"), std::string("4.50"), default_revolut_konto()}));
    // An account given by the caller takes precedence over the default.
    EXPECT_EQ(parse_file(dir / "revolut.csv", std::string("DE00REVOLUT")).transactions[0].konto, "DE00REVOLUT");

    // Set this late so that the checks above still see the default account.
    ScopedEnv configured("ZENTAVO_REVOLUT_KONTO", "LT123");
    EXPECT_EQ(parse_file(dir / "revolut.csv").transactions[0].konto, "LT123");
}

// Five rows cover a trade, a transfer, a card payment, a dividend without transaction id and a
// type the parser does not know.
TEST(TradeRepublicParser, SkipRulesTypesAndCategories) {
    TempDir dir;
    const std::string header = "datetime,date,account_type,category,type,name,symbol,amount,payment_reference,description,counterparty_iban,transaction_id\n";
    const std::string rows =
        "2024-03-01T09:00:00Z,2024-03-01,DEFAULT,SECURITY,BUY,Apple,US0378331005,-100.00,,,,t1\n"
        "2024-03-02T09:00:00Z,2024-03-02,DEFAULT,CASH,CUSTOMER_INBOUND,,,500.00,,,,t2\n"
        "2024-03-03T09:00:00Z,2024-03-03,DEFAULT,CASH,CARD_TRANSACTION,Edeka,,-23.10,,Einkauf,,t3\n"
        "2024-03-04T09:00:00Z,2024-03-04,DEFAULT,CASH,DIVIDEND,Apple,US0378331005,1.23,,,,\n"
        "2024-03-05T09:00:00Z,,DEFAULT,cash,new_type,,,-1.00,,Neu,DE02120300000000202051,t5\n";
    write_text(dir / "tr.csv", header + rows);

    const auto result = parse_file(dir / "tr.csv");
    EXPECT_EQ(result.format, "trade_republic");
    EXPECT_EQ(*result.stats.skipped_investment, 1);
    EXPECT_EQ(*result.stats.skipped_transfer, 1);
    // A skipped row is named by its name column, or by its type when that is blank, as for the
    // transfer.
    EXPECT_EQ(skip_reasons(result.stats), (std::vector<std::string>{"wertpapier-trade: Apple", "tr-transfer: CUSTOMER_INBOUND"}));
    ASSERT_EQ(result.stats.total, 3);
    const auto& card = result.transactions[0];
    EXPECT_EQ(card.art, "TR Kartenzahlung");
    EXPECT_EQ(card.kategorie, "");
    // The name becomes the description and the description column the comment. The last row has no
    // name, so there the description column is used as the description.
    EXPECT_EQ(card.beschreibung, "Edeka");
    EXPECT_EQ(card.kommentar, "Einkauf");
    // The bank's transaction id serves as the hash when there is one; the dividend has none and
    // gets a digest of its contents.
    EXPECT_EQ(card.import_hash, "t3");
    EXPECT_EQ(card.konto, tr_konto());
    const auto& dividend = result.transactions[1];
    EXPECT_EQ(dividend.art, "Dividende");
    EXPECT_EQ(dividend.kategorie, "Einnahmen");
    EXPECT_EQ(dividend.kategorie2, "Kapitalertraege");
    EXPECT_EQ(dividend.beschreibung, "Apple (US0378331005)");
    EXPECT_EQ(dividend.import_hash,
              sha256_of({dividend.datum, std::string("Apple (US0378331005)"), std::string("0.00"), std::string("1.23"), tr_konto()}));
    const auto& unknown = result.transactions[2];
    // An unknown type is kept in upper case instead of being rejected, and "cash" in lower case is
    // accepted as the category.
    EXPECT_EQ(unknown.art, "NEW_TYPE");
    EXPECT_EQ(unknown.datum, (year_month_day{year{2024}, March, day{5}}));  // from "datetime"
    EXPECT_EQ(unknown.beschreibung, "Neu");
    EXPECT_EQ(unknown.gegen_iban, "DE02120300000000202051");

    // These flags switch off both skip rules, so the trade and the transfer join the other three:
    // 3 + 2 = 5. File order is kept, which puts them at the front.
    const auto everything = parse_file(dir / "tr.csv", std::nullopt, true, true, false);
    EXPECT_EQ(everything.stats.total, 5);
    EXPECT_EQ(everything.transactions[0].art, "BUY");
    EXPECT_EQ(everything.transactions[1].art, "TR Einzahlung");

    // Tab-separated exports read the same.
    std::string tabbed = header + rows;
    // A plain replacement will do because no field in this data contains a comma.
    std::replace(tabbed.begin(), tabbed.end(), ',', '\t');
    write_text(dir / "tr.tsv", tabbed);
    EXPECT_EQ(parse_trade_republic(dir / "tr.tsv").stats.total, 3);

    // Without a category column every row counts as a trade.
    write_text(dir / "ohne.csv", "datetime,account_type,type,amount,transaction_id\n2024-03-01T09:00:00Z,DEFAULT,CARD_TRANSACTION,-1.00,x\n");
    const auto without = parse_file(dir / "ohne.csv");
    EXPECT_EQ(without.stats.total, 0);
    EXPECT_EQ(*without.stats.skipped_investment, 1);
}

// The rows cover a date cell and a date text, a numeric and a German text amount, a transfer, a
// missing booking id and an unreadable date.
TEST(FinanzguruParser, TransfersCategoriesAndBookingIds) {
    TempDir dir;
    using test::DateCell;
    // Cells are typed, so a text must be wrapped as a string to be told apart from numbers, dates
    // and blank cells.
    const auto text = [](const char* value) { return test::FixtureCell{std::string(value)}; };
    const util::DateTime date{year_month_day{year{2024}, February, day{3}}, 0, 0, 0};
    test::write_xlsx(dir / "fg.xlsx",
                     {{"Export",
                       {{text("Buchungs-ID"), text("Buchungstag"), text("Referenzkonto"), text("Betrag"), text("Beguenstigter/Auftraggeber"),
                         text("Verwendungszweck"), text("IBAN Beguenstigter/Auftraggeber"), text("Analyse-Hauptkategorie"),
                         text("Analyse-Unterkategorie"), text("Analyse-Umsatzart"), text("Analyse-Umbuchung"), text("Notiz")},
                        {text("b-1"), DateCell{date}, text("DE111"), -12.5, text("DB"), text("Ticket"), text("DE222"), text("Mobilitaet"),
                         text("Bahn"), text("Lastschrift"), text("Nein"), text("Dienstreise")},
                        {text("b-2"), text("04.02.2024"), text("DE111"), 300.0, text("Sparkonto"), std::monostate{}, std::monostate{},
                         text("Sparen"), std::monostate{}, text("Umbuchung"), text(" Ja ")},
                        {std::monostate{}, text("05.02.2024"), text("DE111"), 1.0},
                        {text("b-4"), text("kein Datum"), text("DE111"), 1.0},
                        {text("b-5"), text("06.02.2024"), text("DE111"), text("1.234,50")}}}});

    const auto result = parse_file(dir / "fg.xlsx");
    EXPECT_EQ(result.format, "finanzguru");
    // The flag " Ja " counts as a transfer despite its spaces and is skipped by default.
    EXPECT_EQ(*result.stats.skipped_umbuchung, 1);
    // Rows without a booking id or a date are named, not dropped without a word.
    EXPECT_EQ(skip_reasons(result.stats),
              (std::vector<std::string>{"umbuchung: Sparkonto", "unvollstaendig: 05.02.2024; DE111; 1", "datum-unlesbar: b-4; kein Datum; DE111; 1"}));
    ASSERT_EQ(result.stats.total, 2);
    const auto& ticket = result.transactions[0];
    EXPECT_EQ(ticket.datum, date.date);
    EXPECT_EQ(ticket.soll, 12.5);
    EXPECT_EQ(ticket.beschreibung, "DB | Ticket");
    // The export's "ae" spelling is turned into the umlaut.
    EXPECT_EQ(ticket.kategorie, "Mobilität");
    EXPECT_EQ(ticket.kategorie2, "Bahn");
    EXPECT_EQ(ticket.art, "Lastschrift");
    EXPECT_EQ(ticket.konto, "DE111");
    EXPECT_EQ(ticket.gegen_iban, "DE222");
    EXPECT_EQ(ticket.kommentar, "Dienstreise");
    // The booking id is used as the hash unchanged.
    EXPECT_EQ(ticket.import_hash, "b-1");
    EXPECT_FALSE(ticket.umbuchung);
    EXPECT_EQ(result.transactions[1].haben, 1234.5);

    // The third argument keeps transfers: the row takes its place between the other two and
    // carries the umbuchung flag. Having no purpose, it is described without the " | ".
    const auto kept = parse_file(dir / "fg.xlsx", std::nullopt, false);
    ASSERT_EQ(kept.stats.total, 3);
    EXPECT_TRUE(kept.transactions[1].umbuchung);
    EXPECT_EQ(kept.transactions[1].beschreibung, "Sparkonto");

    // A sheet without rows is no error, and its skip list stays unset instead of empty;
    // skip_reasons allows for that.
    test::write_xlsx(dir / "leer.xlsx", {{"Export", {}}});
    const auto empty = parse_finanzguru(dir / "leer.xlsx");
    EXPECT_EQ(empty.stats.total, 0);
    EXPECT_FALSE(empty.stats.skipped_detail.has_value());
}

}  // namespace
}  // namespace zentavo::importing
