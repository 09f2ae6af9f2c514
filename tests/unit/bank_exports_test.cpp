// Exports in the layouts German banks and Revolut really write, each reduced to a few rows that
// show what the reader must get right. Bytes are written as the banks write them (Latin-1,
// byte-order marks, CRLF, no-break spaces).
#include <gtest/gtest.h>

#include "importing/format_parsers.h"
#include "support/temp_dir.h"
#include "support/xlsx_fixture.h"
#include "util/errors.h"

namespace zentavo::importing {
namespace {

using test::TempDir;
using test::write_text;

struct Expected {
    const char* datum;
    double betrag;
    const char* beschreibung;
    const char* konto;
    const char* art;
};

struct ExportCase {
    const char* name;
    const char* file_name;
    std::string content;
    const char* format;
    std::vector<Expected> rows;
    std::vector<std::string> skipped = {};
    const char* refused = nullptr;  // the start of the message a refused file gives
};

std::string date_text(const util::Date& date) { return util::format_date(date); }

class BankExports : public ::testing::TestWithParam<ExportCase> {};

TEST_P(BankExports, ReadAsTheBankMeantThem) {
    const ExportCase& item = GetParam();
    TempDir dir;
    write_text(dir / item.file_name, item.content);
    if (item.refused != nullptr) {
        try {
            parse_file(dir / item.file_name);
            ADD_FAILURE() << "read instead of refused";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()).rfind(item.refused, 0), 0u) << e.what();
        }
        return;
    }
    const FileParseResult result = parse_file(dir / item.file_name);
    EXPECT_EQ(result.format, item.format);
    ASSERT_EQ(result.transactions.size(), item.rows.size());
    for (std::size_t i = 0; i < item.rows.size(); ++i) {
        const ParsedTransaction& t = result.transactions[i];
        const Expected& want = item.rows[i];
        EXPECT_EQ(date_text(t.datum), want.datum) << i;
        EXPECT_DOUBLE_EQ(t.betrag(), want.betrag) << i;
        EXPECT_EQ(t.beschreibung, want.beschreibung) << i;
        EXPECT_EQ(t.konto, want.konto) << i;
        EXPECT_EQ(t.art, want.art) << i;
        EXPECT_FALSE(t.import_hash.empty());
    }
    std::vector<std::string> skipped;
    for (const SkipDetail& detail : result.stats.skipped_detail.value_or(std::vector<SkipDetail>{})) skipped.push_back(detail.grund + ": " + detail.beschreibung);
    EXPECT_EQ(skipped, item.skipped);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, BankExports,
    ::testing::Values(
        // Header "Buchungstag … Umsatzart … Betrag … IBAN Kontoinhaber": too few keywords for the
        // first search. UTF-8 with BOM and CRLF; a statement row without amount is no booking.
        ExportCase{"CommerzbankNeu", "commerzbank.csv",
                   "\xEF\xBB\xBF"
                   "Buchungstag;Wertstellung;Umsatzart;Buchungstext;Betrag;W\xC3\xA4hrung;IBAN Kontoinhaber;Kategorie\r\n"
                   "31.12.2024;31.12.2024;Zinsen/Entgelte;Kontof\xC3\xBChrung Grundpreis;-10,7;EUR;DE79500400000123456700;\r\n"
                   "31.12.2024;31.12.2024;Zinsen/Entgelte;Rechnungsabschluss;0;EUR;DE79500400000123456700;\r\n"
                   "21.01.2025;21.01.2025;Lastschrift;GMX  KD-Nr. 123;-12,34;EUR;DE79500400000123456700;\r\n",
                   "generic",
                   {{"2024-12-31", -10.7, "Kontoführung Grundpreis", "DE79500400000123456700", "Zinsen/Entgelte"},
                    {"2025-01-21", -12.34, "GMX KD-Nr. 123", "DE79500400000123456700", "Lastschrift"}},
                   {"nullbetrag: Rechnungsabschluss"}},
        // The old Commerzbank layout names the holder "Auftraggeber": that is the own account.
        ExportCase{"CommerzbankAlt", "Umsaetze.CSV",
                   "Buchungstag;Wertstellung;Umsatzart;Buchungstext;Betrag;W\xC3\xA4hrung;Auftraggeberkonto;Bankleitzahl Auftraggeberkonto;IBAN "
                   "Auftraggeberkonto\n"
                   "02.03.2018;02.03.2018;Lastschrift;\"Kartenzahlung REWE SAGT DANKE\";-17,22;EUR;538917600;20040000;DE44200400000538917600\n",
                   "generic",
                   {{"2018-03-02", -17.22, "Kartenzahlung REWE SAGT DANKE", "DE44200400000538917600", "Lastschrift"}}},
        // Blank lines and a preamble above "Buchungstag;Wertstellung (Valuta);Vorgang;Buchungstext;
        // Umsatz in EUR"; dates with a trailing blank.
        ExportCase{"Comdirect", "umsaetze.csv",
                   "\n\n\n\"comdirect bank AG\"\n\"Kontostand:\";\"+2.123,56 EUR\"\n\n"
                   "\"Buchungstag\";\"Wertstellung (Valuta)\";\"Vorgang\";\"Buchungstext\";\"Umsatz in EUR\"\n"
                   "\"21.05.2013 \";\"21.05.2013 \";\"Lastschrift Einzug\";\"Auftraggeber: BLUMENLADEN \";\"-33,11\"\n"
                   "\"17.05.2013 \";\"17.05.2013 \";\"\xC3\x9C"
                   "bertrag\";\"Auftraggeber: HANS WURST GMBH\";\"1.033,12\"\n",
                   "generic",
                   {{"2013-05-21", -33.11, "Auftraggeber: BLUMENLADEN", "", "Lastschrift Einzug"},
                    {"2013-05-17", 1033.12, "Auftraggeber: HANS WURST GMBH", "", "Übertrag"}}},
        // Sparda online: Latin-1, a balance block with "Enddatum" above the table, data rows with
        // one empty field more than the header, a footer; the IBAN inside a purpose is no own IBAN.
        ExportCase{"SpardaOnline", "umsaetze-1234567.csv",
                   "\"Kontoums\xE4tze SpardaGiro Online\"\n\n\"Kontoinhaber:\";\"Max Mustermann\"\n\n"
                   "\"Ums\xE4tze ab\";\"Enddatum\";\"Kontonummer\";\"Saldo\";\"W\xE4hrung\"\n"
                   "\"01.01.2024\";\"15.02.2024\";\"1234567\";\"12.345,67\";\"EUR\"\n\n"
                   "\"Buchungstag\";\"Wertstellungstag\";\"Verwendungszweck\";\"Umsatz\";\"W\xE4hrung\"\n"
                   "\"20.01.2024\";\"20.01.2024\";\"MCDONALDS EC 12345678\";\"-11,99\";\"EUR\";\"\"\n"
                   "\"02.02.2024\";\"02.02.2024\";\"MIETE IBAN+ DE89370400440532013000\";\"-508,91\";\"EUR\";\"\"\n"
                   "\"* noch nicht ausgef\xFChrte Ums\xE4tze\"\n",
                   "generic",
                   {{"2024-01-20", -11.99, "MCDONALDS EC 12345678", "", ""}, {"2024-02-02", -508.91, "MIETE", "", ""}},
                   {"datum-unlesbar: * noch nicht ausgeführte Umsätze; ; ; ; "}},
        // Old DKB giro: a preamble line with "Verwendungszweck" and "Empfänger" looks like a header
        // to the first search; every field quoted, a trailing separator.
        ExportCase{"DkbAltGiro", "dkb.csv",
                   "\"Kontonummer:\";\"DE33330333331112223334 / Girokonto\";\n\n"
                   "\"Freitextsuche (im Verwendungszweck und Empf\xE4ngerdaten):\";\"\";\"im Verwendungszweck und Empf\xE4ngerdaten\";\n"
                   "\"Betrag von:\";\"\";\"bis:\";\"\";\n\n"
                   "\"Buchungstag\";\"Wertstellung\";\"Buchungstext\";\"Auftraggeber / Beg\xFCnstigter\";\"Verwendungszweck\";\"Kontonummer\";\"BLZ\";"
                   "\"Betrag (EUR)\";\"Gl\xE4ubiger-ID\";\"Mandatsreferenz\";\"Kundenreferenz\";\n"
                   "\"19.10.2018\";\"19.10.2018\";\"Gutschrift\";\"Foo Firma\";\"\";\"DE12300301111115555666\";\"FOOBARFO\";\"45,67\";\"\";\"\";\"\";\n"
                   "\"17.10.2018\";\"17.10.2018\";\"Lastschrift\";\"SHOP\";\"Bestellung 1\";\"DE02120300000000202051\";\"BYLADEM1\";\"-16,78\";\"\";\"\";\"\";\n",
                   "generic",
                   {{"2018-10-19", 45.67, "Foo Firma", "DE33330333331112223334", "Gutschrift"},
                    {"2018-10-17", -16.78, "SHOP Bestellung 1", "DE33330333331112223334", "Lastschrift"}}},
        // New DKB: "-10,22 €" with a no-break space before the euro sign; the other party of a
        // credit is the payer ("Zahlungspflichtige*r"), of a debit the payee.
        ExportCase{"DkbNeuGiro", "dkb-neu.csv",
                   "\"Girokonto\";\"DE33330333331112223334\"\n\"\"\n"
                   "\"Buchungsdatum\";\"Wertstellung\";\"Status\";\"Zahlungspflichtige*r\";\"Zahlungsempf\xC3\xA4nger*in\";\"Verwendungszweck\";\"Umsatztyp\";"
                   "\"IBAN\";\"Betrag (\xE2\x82\xAC)\"\n"
                   "\"25.08.23\";\"25.08.23\";\"Gebucht\";\"ISSUER\";\"SOME COMPANY\";\"VISA Debit\";\"Ausgang\";\"DE02120300000000202051\";\"-10,22\xC2\xA0\xE2\x82\xAC\"\n"
                   "\"10.08.23\";\"10.08.23\";\"Gebucht\";\"Firma\";\"J DOE\";\"LOHN\";\"Eingang\";\"DE02120300000000202051\";\"2.345,67 \xE2\x82\xAC\"\n",
                   "generic",
                   {{"2023-08-25", -10.22, "SOME COMPANY VISA Debit", "DE33330333331112223334", "Ausgang"},
                    {"2023-08-10", 2345.67, "Firma LOHN", "DE33330333331112223334", "Eingang"}}},
        // Old DKB credit card: the header ends with a separator (an unnamed column) and the text
        // sits in "Beschreibung", which neither payee nor purpose names.
        ExportCase{"DkbAltVisa", "visa.csv",
                   "\"Kreditkarte:\";\"1234********5678\";\n\n"
                   "\"Umsatz abgerechnet und nicht im Saldo enthalten\";\"Wertstellung\";\"Belegdatum\";\"Beschreibung\";\"Betrag (EUR)\";"
                   "\"Urspr\xFCnglicher Betrag\";\n"
                   "\"Nein\";\"15.10.2018\";\"12.10.2018\";\"SOME BANKS ATM\";\"-100,00\";\"\";\n",
                   "generic", {{"2018-10-12", -100.0, "SOME BANKS ATM", "", ""}}},
        // Postbank: upcoming and booked payments as two tables in one file.
        ExportCase{"PostbankZweiTabellen", "postbank.csv",
                   "Umsatzauskunft;\r\nIBAN;DE40100100100565623128;\r\n\r\nUms\xC3\xA4tze in den n\xC3\xA4"
                   "chsten 14 Tagen;\r\n"
                   "Buchungsdatum;Umsatzart;Buchungsdetails;Auftraggeber;Empf\xC3\xA4nger;Betrag (\xE2\x82\xAC);\r\n"
                   "26.01.2018;Dauerauftrag;;Petra;CCF;-25,00 \xE2\x82\xAC;\r\n\r\n"
                   "gebuchte Ums\xC3\xA4tze;\r\n"
                   "Buchungsdatum;Wertstellung;Umsatzart;Buchungsdetails;Auftraggeber;Empf\xC3\xA4nger;Betrag (\xE2\x82\xAC);Saldo (\xE2\x82\xAC);\r\n"
                   "22.01.2018;22.01.2018;Gutschrift;Lohn;Firma;Petra;2.000,00 \xE2\x82\xAC;451,99 \xE2\x82\xAC;\r\n",
                   "generic",
                   {{"2018-01-26", -25.0, "CCF", "DE40100100100565623128", "Dauerauftrag"},
                    {"2018-01-22", 2000.0, "Petra Lohn", "DE40100100100565623128", "Gutschrift"}},
                   {"datum-unlesbar: gebuchte Umsätze; ; ; ; ; ; "}},
        // Old Postbank: "¤" (Latin-1 byte A4) where the euro sign was meant.
        ExportCase{"PostbankAlt", "postbank-alt.csv",
                   "IBAN;DE31200100209999999999\n\n"
                   "\"Buchungstag\";\"Wertstellung\";\"Umsatzart\";\"Buchungsdetails\";\"Auftraggeber\";\"Empf\xE4nger\";\"Betrag (\x80)\";\"Saldo (\x80)\"\n"
                   "\"11.03.2012\";\"11.03.2012\";\"\xDC"
                   "berweisung\";\"Steuer\";\"Petra\";\"Finanzkasse\";\"-\xA4 328,75\";\"\xA4 5.314,05\"\n",
                   "generic", {{"2012-03-11", -328.75, "Finanzkasse Steuer", "DE31200100209999999999", "Überweisung"}}},
        // ING's export saved again by a spreadsheet program: UTF-8 with a byte-order mark. It
        // reads like the original (same text, same hash) instead of as Latin-1 mojibake.
        ExportCase{"IngMitBom", "ing.csv",
                   "\xEF\xBB\xBFUmsatzanzeige;Datei erstellt am: 01.12.2025 10:00\n\nIBAN;DE12 3456 7890 1234 5678 90\n\n"
                   "Buchung;Wertstellungsdatum;Auftraggeber/Empf\xC3\xA4nger;Buchungstext;Verwendungszweck;Betrag;W\xC3\xA4hrung\n"
                   "01.12.2025;01.12.2025;B\xC3\xA4"
                   "ckerei;Lastschrift;Br\xC3\xB6tchen;-12,34;EUR\n",
                   "ing", {{"2025-12-01", -12.34, "Bäckerei | Brötchen", "DE12345678901234567890", "Lastschrift"}}},
        // Today's seven-column ING table: a line without the trailing currency still reaches
        // every column read and counts; a shifted line (the amount where the currency was) does not.
        ExportCase{"IngSiebenSpalten", "ing7.csv",
                   "Umsatzanzeige;Datei erstellt am: 09.12.2025 15:23\n\nIBAN;DE89370400440532013000\n\n"
                   "Buchung;Wertstellungsdatum;Auftraggeber/Empf\xE4nger;Buchungstext;Verwendungszweck;Betrag;W\xE4hrung\n"
                   "09.12.2025;09.12.2025;VISA Firma;Lastschrift;KAUFUMSATZ;-13,98;EUR\n"
                   "08.12.2025;08.12.2025;Zintel;Dauerauftrag;Nebenkosten;-200,00\n"
                   "28.11.2025;28.11.2025;Rente;97052181157Z00511 RV-RENTE 11.2025;2.647,74;EUR\n",
                   "ing",
                   {{"2025-12-09", -13.98, "VISA Firma | KAUFUMSATZ", "DE89370400440532013000", "Lastschrift"},
                    {"2025-12-08", -200.0, "Zintel | Nebenkosten", "DE89370400440532013000", "Dauerauftrag"}},
                   {"unvollstaendig: 28.11.2025; 28.11.2025; Rente; 97052181157Z00511 RV-RENTE 11.2025; 2.647,74; EUR"}},
        // Sparkasse CSV-CAMT: Latin-1, the other party as "Beguenstigter/Zahlungspflichtiger"
        // (no umlaut), padded with blanks up to its address. The date is the booking day, not the
        // value day ("Valutadatum" holds the word "datum").
        ExportCase{"SparkasseCamt", "sparkasse.csv",
                   "\"Auftragskonto\";\"Buchungstag\";\"Valutadatum\";\"Buchungstext\";\"Verwendungszweck\";\"Beguenstigter/Zahlungspflichtiger\";"
                   "\"Kontonummer/IBAN\";\"BIC (SWIFT-Code)\";\"Betrag\";\"Waehrung\";\"Info\"\n"
                   "\"12345678\";\"03.04.18\";\"04.04.18\";\"FOLGELASTSCHRIFT\";\"KD-Nr. 1234 \";\"1u1 Telecom GmbH          Elgendorfer Str. 57\";"
                   "\"DE12341234123412341234\";\"ABCDABCD\";\"-22,59\";\"EUR\";\"Umsatz gebucht\"\n"
                   "\"12345678\";\"03.04.18\";\"03.04.18\";\"DAUERAUFTRAG\";\"B\xFC"
                   "cher \";\"Wigald Boning\";\"DE12341234123412341234\";\"ABCDABCD\";\"-60,00\";\"EUR\";\"Umsatz gebucht\"\n",
                   "generic",
                   {{"2018-04-03", -22.59, "1u1 Telecom GmbH Elgendorfer Str. 57 KD-Nr. 1234", "12345678", ""},
                    {"2018-04-03", -60.0, "Wigald Boning Bücher", "12345678", ""}}},
        // The same statement from an app set to German: German column names and states, quoted
        // amounts with a decimal comma.
        ExportCase{"RevolutKontoauszugDeutsch", "kontoauszug.csv",
                   "Art,Produkt,Startdatum,Datum des Abschlusses,Beschreibung,Betrag,Geb\xC3\xBChr,W\xC3\xA4hrung,Status,Saldo\n"
                   "KARTENZAHLUNG,Aktuell,2024-05-02 10:00:00,2024-05-03 09:00:00,B\xC3\xA4"
                   "ckerei,\"-12,90\",\"0,00\",EUR,ABGESCHLOSSEN,\"987,10\"\n"
                   "KARTENZAHLUNG,Aktuell,2024-05-04 10:00:00,,Kiosk,\"-3,00\",\"0,00\",EUR,AUSSTEHEND,\n",
                   "revolut_statement", {{"2024-05-03", -12.9, "Bäckerei", "Revolut", "Kartenzahlung"}},
                   {"revolut-nicht-abgeschlossen: Kiosk (AUSSTEHEND)"}},
        // Tables whose dates carry the time of day: each booking is on its day, whatever the form.
        ExportCase{"DatumMitUhrzeit", "export.csv",
                   "Datum;Verwendungszweck;Betrag\n2024-03-05 07:30:20;Kaffee;-3,50\n2024-03-06 6:11;Lohn;100\n2024-03-07T08:00:00;ISO mit T;-1\n"
                   "2024-03-08T23:59:59.250+01:00;Mit Zone;-2\n",
                   "generic",
                   {{"2024-03-05", -3.5, "Kaffee", "", ""},
                    {"2024-03-06", 100.0, "Lohn", "", ""},
                    {"2024-03-07", -1.0, "ISO mit T", "", ""},
                    {"2024-03-08", -2.0, "Mit Zone", "", ""}}},
        // The date column found by part of its name holds German dates with their time.
        ExportCase{"DatumUhrzeitSpalte", "karte.csv", "Datum/Uhrzeit;Beschreibung;Betrag\n05.03.2024 10:15:00;Kaffee;-3,50\n06.03.2024 11:00;Lohn;100,00\n",
                   "generic", {{"2024-03-05", -3.5, "Kaffee", "", ""}, {"2024-03-06", 100.0, "Lohn", "", ""}}},
        // A date column whose values read as no date gives way to the column that holds dates.
        ExportCase{"DatumInAndererSpalte", "umsatz.csv", "Datum;Tag;Verwendungszweck;Betrag\nMo;04.03.2024;Miete;-700,00\nDi;05.03.2024;Zinsen;1,23\n",
                   "generic", {{"2024-03-04", -700.0, "Miete", "", ""}, {"2024-03-05", 1.23, "Zinsen", "", ""}}},
        // A payment service's activity report: amounts in "Brutto"/"Netto", and "Versicherungsbetrag"
        // holds an amount word; the other party by name, not by e-mail address.
        ExportCase{"AktivitaetsberichtBruttoNetto", "aktivitaet.csv",
                   "\"Datum\",\"Uhrzeit\",\"Zeitzone\",\"Name\",\"Typ\",\"Status\",\"W\xC3\xA4hrung\",\"Brutto\",\"Geb\xC3\xBChr\",\"Netto\","
                   "\"Absender E-Mail-Adresse\",\"Empf\xC3\xA4nger E-Mail-Adresse\",\"Transaktionscode\",\"Versand- und Bearbeitungsgeb\xC3\xBChr\","
                   "\"Versicherungsbetrag\",\"Umsatzsteuer\",\"Guthaben\"\n"
                   "\"03.02.2024\",\"10:15:00\",\"MEZ\",\"Buchladen Meyer\",\"Zahlung im Einzelhandel\",\"Abgeschlossen\",\"EUR\",\"-23,90\",\"0,00\","
                   "\"-23,90\",\"ich@example.de\",\"shop@example.de\",\"1AB23456CD789012E\",\"0,00\",\"0,00\",\"0,00\",\"76,10\"\n"
                   "\"05.02.2024\",\"18:00:00\",\"MEZ\",\"Erika Muster\",\"Zahlung erhalten\",\"Abgeschlossen\",\"EUR\",\"50,00\",\"-1,10\",\"48,90\","
                   "\"erika@example.de\",\"ich@example.de\",\"9XY87654AB321098C\",\"0,00\",\"0,00\",\"0,00\",\"125,00\"\n",
                   "generic",
                   {{"2024-02-03", -23.9, "Buchladen Meyer", "", "Zahlung im Einzelhandel"},
                    {"2024-02-05", 48.9, "Erika Muster", "", "Zahlung erhalten"}}},
        // A "Betrag" column left empty in every row is not the amount column: the net amount is.
        ExportCase{"LeereBetragsspalte", "bericht.csv",
                   "Datum;Name;Betrag;Brutto;Geb\xC3\xBChr;Netto\n"
                   "11.10.2024;Buchladen Meyer;;-10,00;0,00;-10,00\n"
                   "12.10.2024;Erika Muster;;20,00;-0,60;19,40\n",
                   "generic", {{"2024-10-11", -10.0, "Buchladen Meyer", "", ""}, {"2024-10-12", 19.4, "Erika Muster", "", ""}}},
        // An amount column empty in every row loses to the filled debit and credit columns, and a
        // text column whose name holds a word for turnover never holds the amount.
        ExportCase{"LeereBetragsspalteNebenSollUndHaben", "konto.csv",
                   "Buchungsdatum;Umsatzart;Verwendungszweck;Betrag;Belastung;Gutschrift\n"
                   "05.03.2024;Kartenzahlung;Kaffee;;3,50;\n06.03.2024;Gutschrift;Lohn;;;100,00\n",
                   "generic", {{"2024-03-05", -3.5, "Kaffee", "", "Kartenzahlung"}, {"2024-03-06", 100.0, "Lohn", "", "Gutschrift"}}},
        ExportCase{"LeereUmsatzspalteNebenEinUndAusgang", "konto.csv",
                   "Buchungstag;Umsatztext;Umsatz;Ausgang;Eingang\n05.03.2024;Kaffee;;3,50;\n06.03.2024;Lohn;;;100,00\n", "generic",
                   {{"2024-03-05", -3.5, "Kaffee", "", ""}, {"2024-03-06", 100.0, "Lohn", "", ""}}},
        // Debit and credit columns whose names also hold an amount word, in German and English.
        ExportCase{"SollBetragUndHabenBetrag", "konto.csv",
                   "Datum;Buchungstext;Soll-Betrag;Haben-Betrag\n02.04.2024;Strom;85,00;\n03.04.2024;Gehalt;;2.100,00\n", "generic",
                   {{"2024-04-02", -85.0, "Strom", "", ""}, {"2024-04-03", 2100.0, "Gehalt", "", ""}}},
        ExportCase{"DebitAmountCreditAmount", "account.csv",
                   "Date,Description,Debit Amount,Credit Amount\n2024-04-02,Power,85.00,\n2024-04-03,Salary,,2100.00\n", "generic",
                   {{"2024-04-02", -85.0, "Power", "", ""}, {"2024-04-03", 2100.0, "Salary", "", ""}}},
        ExportCase{"PaidOutPaidIn", "account.csv", "Datum;Buchungstext;Paid Out;Paid In\n02.04.2024;Strom;85,00;\n03.04.2024;Gehalt;;2.100,00\n",
                   "generic", {{"2024-04-02", -85.0, "Strom", "", ""}, {"2024-04-03", 2100.0, "Gehalt", "", ""}}},
        // Unsigned amounts beside a debit/credit indicator, whatever the indicator column is called,
        // tab-separated or quoted.
        ExportCase{"KennzeichenDbitCrdtTabulator", "umsatz.txt",
                   "Buchungstag\tValuta\tVerwendungszweck\tBetrag\tSoll/Haben-Kennung\n"
                   "02.04.2024\t02.04.2024\tStrom\t85,00\tDBIT\n03.04.2024\t03.04.2024\tGehalt\t2.100,00\tCRDT\n",
                   "generic", {{"2024-04-02", -85.0, "Strom", "", ""}, {"2024-04-03", 2100.0, "Gehalt", "", ""}}},
        ExportCase{"KennzeichenSHInAnfuehrungszeichen", "umsatz.csv",
                   "\"Buchungstag\";\"Verwendungszweck\";\"Betrag\";\"Kz.\"\n\"02.04.2024\";\"Strom\";\"85,00\";\" S \"\n"
                   "\"03.04.2024\";\"Gehalt\";\"2.100,00\";\"H\"\n",
                   "generic", {{"2024-04-02", -85.0, "Strom", "", ""}, {"2024-04-03", 2100.0, "Gehalt", "", ""}}},
        // A partner's name and account are the other party's: never the own account, never the kind
        // of booking ("Name Partner" holds the word "art").
        ExportCase{"PartnerSpalten", "umsatz.csv",
                   "IBAN;DE12500105170648489890\n\nDatum;Name Partner;Konto Partner;Betrag;Verwendungszweck\n"
                   "02.04.2024;Stadtwerke;DE02120300000000202051;-85,00;Abschlag\n",
                   "generic", {{"2024-04-02", -85.0, "Stadtwerke Abschlag", "DE12500105170648489890", ""}}},
        // Without payee or purpose column, the booking's text comes from the text column there is.
        ExportCase{"TextspalteOhneZweck", "umsatz.txt", "Buchungstag\tBetrag\tUmsatzart\tText\n01.05.2024\t-2,50\tKarte\tKiosk am Markt\n",
                   "generic", {{"2024-05-01", -2.5, "Kiosk am Markt", "", "Karte"}}},
        ExportCase{"NurVorgangsspalte", "umsatz.csv", "Buchungstag;Vorgang;Umsatz\n01.05.2024;Kiosk am Markt;-2,50\n", "generic",
                   {{"2024-05-01", -2.5, "Kiosk am Markt", "", "Kiosk am Markt"}}},
        // The other party under a name no assignment knows is still part of the text.
        ExportCase{"Gegenpartei", "umsatz.csv", "Buchungsdatum;Gegenpartei;Verwendungszweck;Betrag\n01.05.2024;Kiosk am Markt;Zeitung;-2,50\n", "generic",
                   {{"2024-05-01", -2.5, "Kiosk am Markt Zeitung", "", ""}}},
        // A payee column left empty in every row gives way to the filled one.
        ExportCase{"LeereEmpfaengerspalte", "umsatz.csv",
                   "Buchungsdatum;Empf\xC3\xA4nger;Zahlungsbeteiligter;Betrag\n01.05.2024;;Kiosk am Markt;-2,50\n02.05.2024;;Stadtwerke;-80,00\n", "generic",
                   {{"2024-05-01", -2.5, "Kiosk am Markt", "", ""}, {"2024-05-02", -80.0, "Stadtwerke", "", ""}}},
        // Lines longer than the header keep their first fields where these read as a booking.
        ExportCase{"ZeilenLaengerAlsKopf", "umsatz.csv",
                   "Datum;Text;Betrag\n05.03.2024;Kaffee;-3,50;x;y\n06.03.2024;Lohn;100,00\n07.03.2024;Miete;ohne Betrag;-700,00\n", "generic",
                   {{"2024-03-05", -3.5, "Kaffee", "", ""}, {"2024-03-06", 100.0, "Lohn", "", ""}},
                   {"zeile-zu-lang: 07.03.2024; Miete; ohne Betrag; -700,00"}},
        // Amounts that all read as zero are no amounts: the file is refused, not stored as zeros.
        ExportCase{"NurNullbetraege", "nullen.csv", "Datum;Empf\xC3\xA4nger;Betrag\n01.02.2024;Kiosk;0,00\n02.02.2024;Bäcker;\n", "generic", {}, {},
                   "Keine Zeile der Datei hat einen lesbaren Betrag ungleich 0"},
        // A cooperative bank's "Umsatzanzeige": unsigned "Umsatz" and "S"/"H" in an unnamed column
        // beside it; the opening and closing balance below the bookings.
        ExportCase{"UmsatzanzeigeSollHaben", "umsaetze-vr.csv",
                   "\"Umsatzanzeige\";;;;;;;;;;;;\n\"BLZ:\";\"12345678\";;\"Datum:\";\"19.02.2020\";;;;;;;;\n;;;;;;;;;;;;\n"
                   "\"Buchungstag\";\"Valuta\";\"Auftraggeber/Zahlungsempf\xE4nger\";\"Empf\xE4nger/Zahlungspflichtiger\";\"Konto-Nr.\";\"IBAN\";\"BLZ\";"
                   "\"BIC\";\"Vorgang/Verwendungszweck\";\"Kundenreferenz\";\"W\xE4hrung\";\"Umsatz\";\" \"\n"
                   "\"03.02.2020\";\"03.02.2020\";\"Stadtwerke\";\"Max Muster\";\"\";\"DE02120300000000202051\";\"\";\"BYLADEM1001\";"
                   "\"Lastschrift\nAbschlag Strom\";\"\";\"EUR\";\"85,00\";\"S\"\n"
                   "\"05.02.2020\";\"05.02.2020\";\"Arbeitgeber GmbH\";\"Max Muster\";\"\";\"DE89370400440532013000\";\"\";\"COBADEFFXXX\";"
                   "\"Gehalt\";\"\";\"EUR\";\"2.100,00\";\"H\"\n;;;;;;;;;;;;\n"
                   "\"01.02.2020\";;;;;;;;;\"Anfangssaldo\";\"EUR\";\"1.234,56\";\"H\"\n"
                   "\"19.02.2020\";;;;;;;;;\"Endsaldo\";\"EUR\";\"3.249,56\";\"H\"\n",
                   "generic",
                   // ("Umsatz" is contained in the booking-type name "Umsatztyp", as it always was.)
                   {{"2020-02-03", -85.0, "Stadtwerke Lastschrift Abschlag Strom", "", "85,00"},
                    {"2020-02-05", 2100.0, "Arbeitgeber GmbH Gehalt", "", "2.100,00"}},
                   {"saldo: Anfangssaldo", "saldo: Endsaldo"}},
        // Debits and credits in columns of their own, debits with or without their minus sign.
        ExportCase{"SollUndHabenSpalten", "soll-haben.csv",
                   "Buchungstag;Wertstellung;Buchungstext;Verwendungszweck;Soll;Haben;W\xC3\xA4hrung\n"
                   "02.04.2024;02.04.2024;Lastschrift;Stromabschlag;-85,00;;EUR\n"
                   "03.04.2024;03.04.2024;Gutschrift;Erstattung;;12,50;EUR\n"
                   "04.04.2024;04.04.2024;Kartenzahlung;Tankstelle;40,10;;EUR\n",
                   "generic",
                   {{"2024-04-02", -85.0, "Stromabschlag", "", "Lastschrift"},
                    {"2024-04-03", 12.5, "Erstattung", "", "Gutschrift"},
                    {"2024-04-04", -40.1, "Tankstelle", "", "Kartenzahlung"}}},
        // Debit and credit columns under the other names banks give them.
        ExportCase{"LastschriftGutschriftSpalten", "umsaetze.csv",
                   "Datum;Empf\xC3\xA4nger;Verwendungszweck;Lastschrift;Gutschrift\n"
                   "02.04.2024;Stadtwerke;Abschlag;85,00;\n"
                   "03.04.2024;Arbeitgeber;Gehalt;;2.100,00\n",
                   "generic",
                   {{"2024-04-02", -85.0, "Stadtwerke Abschlag", "", ""}, {"2024-04-03", 2100.0, "Arbeitgeber Gehalt", "", ""}}},
        ExportCase{"AbgangZugangSpalten", "konto.csv",
                   "Buchungstag;Verwendungszweck;Abgang;Zugang\n"
                   "05.04.2024;Miete;700,00;\n"
                   "06.04.2024;Zinsen;;1,23\n",
                   "generic",
                   {{"2024-04-05", -700.0, "Miete", "", ""}, {"2024-04-06", 1.23, "Zinsen", "", ""}}},
        // One column named for both, holding signed amounts.
        ExportCase{"SollHabenEineSpalte", "konto.csv", "Datum;Beschreibung;Soll/Haben\n05.04.2024;Miete;-700,00\n06.04.2024;Zinsen;1,23\n", "generic",
                   {{"2024-04-05", -700.0, "Miete", "", ""}, {"2024-04-06", 1.23, "Zinsen", "", ""}}},
        // Balance and sum lines among the bookings, their label where the purpose stands.
        ExportCase{"SaldoZeilen", "saldo.csv",
                   "Buchungstag;Empf\xC3\xA4nger;Verwendungszweck;Betrag\n"
                   "01.03.2024;;Anfangssaldo;1.500,00\n"
                   "04.03.2024;B\xC3\xA4"
                   "ckerei;Br\xC3\xB6tchen;-4,20\n"
                   "31.03.2024;;Kontostand am 31.03.2024:;1.495,80\n"
                   "31.03.2024;;Summe;-4,20\n",
                   "generic", {{"2024-03-04", -4.2, "Bäckerei Brötchen", "", ""}},
                   {"saldo: Anfangssaldo", "saldo: Kontostand am 31.03.2024:", "saldo: Summe"}},
        // A line longer than the header whose purpose holds header words ("Restbetrag",
        // "Rechnungsdatum", "Mandate", "Teilbetrag") is a booking, no header of a further table.
        ExportCase{"ZweckMitKopfwoertern", "zweck.csv",
                   "Buchungsdatum;Empf\xC3\xA4nger;Verwendungszweck;Betrag\n"
                   "01.05.2024;Kiosk;Zeitung;-2,50\n"
                   "02.05.2024;Stadtkasse;Restbetrag;Rechnungsdatum 15.04.;-20,00\n"
                   "03.05.2024;Verein;Mandate;Teilbetrag Mai;-5,00\n"
                   "06.05.2024;B\xC3\xA4"
                   "ckerei;Br\xC3\xB6tchen;-3,10\n",
                   "generic", {{"2024-05-01", -2.5, "Kiosk Zeitung", "", ""}, {"2024-05-06", -3.1, "Bäckerei Brötchen", "", ""}},
                   {"zeile-zu-lang: 02.05.2024; Stadtkasse; Restbetrag; Rechnungsdatum 15.04.; -20,00",
                    "zeile-zu-lang: 03.05.2024; Verein; Mandate; Teilbetrag Mai; -5,00"}},
        // Purposes that name header words, quoted or in the width of the header, stay bookings; in
        // a table whose own header has few of these words, such a booking is not taken for it.
        ExportCase{"ZweckAusKopfwoertern", "zweck.csv",
                   "Buchungsdatum;Empf\xC3\xA4nger;Verwendungszweck;Betrag\n01.05.2024;Kiosk;Zeitung;-2,50\n"
                   "02.05.2024;Stadtkasse;\"Betrag;Verwendungszweck\";-20,00\n03.05.2024;Verein;Buchungsdatum Betrag;-5,00\n04.05.2024;Verein;Datum;-5,00\n",
                   "generic",
                   {{"2024-05-01", -2.5, "Kiosk Zeitung", "", ""},
                    {"2024-05-02", -20.0, "Stadtkasse Betrag;Verwendungszweck", "", ""},
                    {"2024-05-03", -5.0, "Verein Buchungsdatum Betrag", "", ""},
                    {"2024-05-04", -5.0, "Verein Datum", "", ""}}},
        ExportCase{"KopfwoerterImZweckUnterKnapperKopfzeile", "zweck.txt",
                   "Buchungstag\tVorgang\tUmsatz\n01.05.2024\tKiosk\t-2,50\n02.05.2024\tDatum und Betrag laut Rechnung\t-20,00\n"
                   "03.05.2024\tVerein\t-5,00\n04.05.2024\tEmpf\xC3\xA4nger Verwendungszweck\t-1,00\n",
                   "generic",
                   {{"2024-05-01", -2.5, "Kiosk", "", "Kiosk"},
                    {"2024-05-02", -20.0, "Datum und Betrag laut Rechnung", "", "Datum und Betrag laut Rechnung"},
                    {"2024-05-03", -5.0, "Verein", "", "Verein"},
                    {"2024-05-04", -1.0, "Empfänger Verwendungszweck", "", "Empfänger Verwendungszweck"}}},
        // Latin-1 whose first ten kilobytes are plain ASCII (a long ruler line above the table).
        ExportCase{"Latin1SpaeterUmlaut", "latin1.csv",
                   "Export;" + std::string(10050, '-') +
                       "\nBuchungsdatum;Empf\xE4nger;Verwendungszweck;Betrag\n01.06.2024;M\xFCller GmbH;Rechnung 12;-99,00\n",
                   "generic", {{"2024-06-01", -99.0, "Müller GmbH Rechnung 12", "", ""}}},
        // Carriage returns alone end the lines: the first line decides the format, not a later one.
        ExportCase{"NurWagenruecklauf", "karte.csv",
                   "Kreditkarte 1234 **** 5678\rDatum,Beschreibung,Betrag,Weitere Details,Empf\xC3\xA4nger\r"
                   "02.07.2024,Tanken,-45.10,Karte 5678,Tankstelle Nord\r03.07.2024,Erstattung,12.00,Karte 5678,Versand AG\r",
                   "generic",
                   {{"2024-07-02", -45.1, "Tankstelle Nord Karte 5678", "", ""}, {"2024-07-03", 12.0, "Versand AG Karte 5678", "", ""}}},
        // No-break spaces (Latin-1 A0) around quoted ING fields are trimmed with the quotes.
        ExportCase{"IngGeschuetzteLeerzeichen", "ing-nbsp.csv",
                   "Umsatzanzeige;Datei erstellt am: 01.08.2024 10:00\n\nIBAN;DE12 3456 7890 1234 5678 90\n\n"
                   "Buchung;Valuta;Auftraggeber/Empf\xE4nger;Buchungstext;Verwendungszweck;Betrag;W\xE4hrung\n"
                   "01.08.2024;01.08.2024;\xA0\"Stadtwerke\"\xA0;Lastschrift;\xA0\"Abschlag August\"\xA0;-85,00;EUR\n",
                   "ing", {{"2024-08-01", -85.0, "Stadtwerke | Abschlag August", "DE12345678901234567890", "Lastschrift"}}},
        // A Revolut card export saved again as Latin-1 keeps its umlauts.
        ExportCase{"RevolutLatin1", "revolut.csv",
                   "Datum,Beschreibung,Betrag,Weitere Details,Stadt\n2024-09-01,Caf\xE9 M\xFCller,-4.80,,K\xF6ln\n", "revolut",
                   {{"2024-09-01", -4.8, "Café Müller (Köln)", "Revolut", "Kartenzahlung"}}},
        // Bookings without a header line: date, text, debit, credit, currency, own IBAN in quotes.
        ExportCase{"OhneKopfzeile", "ohne-kopf.csv",
                   "\"02.09.2024\";\"Lastschrift Stadtwerke Abschlag\";\"85,00\";\"\";\"EUR\";\"DE12500105170648489890\"\n"
                   "\"03.09.2024\";\"Gutschrift Gehalt September\";\"\";\"2.100,00\";\"EUR\";\"DE12500105170648489890\"\n"
                   "\"04.09.2024\";\"Kartenzahlung B\xC3\xA4"
                   "ckerei\";\"4,20\";\"\";\"EUR\";\"DE12500105170648489890\"\n",
                   "generic",
                   {{"2024-09-02", -85.0, "Lastschrift Stadtwerke Abschlag", "DE12500105170648489890", ""},
                    {"2024-09-03", 2100.0, "Gutschrift Gehalt September", "DE12500105170648489890", ""},
                    {"2024-09-04", -4.2, "Kartenzahlung Bäckerei", "DE12500105170648489890", ""}}},
        // Without a header and with amounts of no or one decimal: still the shape of a table of
        // bookings (a date, a text, an amount); a number column beside amounts with decimals is
        // no amount.
        ExportCase{"OhneKopfzeileGanzeBetraege", "ohne-kopf-ganz.csv",
                   "02.09.2024;Stadtwerke Abschlag;-85\n03.09.2024;Gehalt September;2100,5\n04.09.2024;Kiosk;-4\n", "generic",
                   {{"2024-09-02", -85.0, "Stadtwerke Abschlag", "", ""},
                    {"2024-09-03", 2100.5, "Gehalt September", "", ""},
                    {"2024-09-04", -4.0, "Kiosk", "", ""}}},
        ExportCase{"OhneKopfzeileMitBelegnummer", "ohne-kopf-nr.csv",
                   "02.09.2024;4711;Stadtwerke Abschlag;-85,00\n03.09.2024;4712;Gehalt September;2.100,00\n", "generic",
                   {{"2024-09-02", -85.0, "Stadtwerke Abschlag", "", ""}, {"2024-09-03", 2100.0, "Gehalt September", "", ""}}},
        // Without a header, an amount and a running balance in every row leave the amount in doubt.
        ExportCase{"OhneKopfzeileMitSaldo", "ohne-kopf-saldo.csv", "05.09.2024;Miete;-700,00;1.300,00\n06.09.2024;Zinsen;1,23;1.301,23\n", "generic", {},
                   {}, "Header-Zeile konnte nicht gefunden werden: die Tabelle hat keine Kopfzeile"},
        // Revolut's English statement: net of fees, pockets and currencies as accounts, only
        // completed rows, and a zero hold left out.
        ExportCase{"RevolutKontoauszug", "account-statement.csv",
                   "\xEF\xBB\xBFType,Product,Started Date,Completed Date,Description,Amount,Fee,Currency,State,Balance\r\n"
                   "CARD_PAYMENT,Current,2025-03-01 16:45:00,2025-03-02 10:30:00,Online Store,-50.25,0.15,EUR,COMPLETED,689.60\r\n"
                   "TRANSFER,Savings,2024-03-05 07:30:20,2024-03-05 07:30:20,To EUR savings,3.00,0.00,EUR,COMPLETED,100.00\r\n"
                   "Card Payment,Current,2026-05-01 12:15:11,2026-05-01 12:15:15,\"Coffee, \"\"Bucharest\"\"\",-18.50,0.00,RON,COMPLETED,3481.50\r\n"
                   "CARD_PAYMENT,Current,2022-01-06 15:08:08,2022-01-06 15:08:08,Google *temporary Hold,0.00,0.00,EUR,COMPLETED,420.74\r\n"
                   "CARD_PAYMENT,Current,2022-01-13 11:21:43,,store,-44.57,0.00,EUR,PENDING,\r\n"
                   "CARD_PAYMENT,Current,2022-01-14 11:21:43,2022-01-15 10:00:00,shop,-9.00,0.00,EUR,REVERTED,\r\n"
                   "TOPUP,Current,2021-09-06 14:17:31,2021-09-06 6:11:59,Auto Top-Up,500,0,EUR,COMPLETED,651.17\r\n",
                   "revolut_statement",
                   {{"2025-03-02", -50.4, "Online Store", "Revolut", "Kartenzahlung"},
                    {"2024-03-05", 3.0, "To EUR savings", "Revolut Savings", "Überweisung"},
                    {"2026-05-01", -18.5, "Coffee, \"Bucharest\"", "Revolut RON", "Kartenzahlung"},
                    {"2021-09-06", 500.0, "Auto Top-Up", "Revolut", "Aufladung"}},
                   {"nullbetrag: Google *temporary Hold", "revolut-nicht-abgeschlossen: store (PENDING)",
                    "revolut-nicht-abgeschlossen: shop (REVERTED)"}}),
    [](const ::testing::TestParamInfo<ExportCase>& tested) { return std::string(tested.param.name); });

TEST(BankExports, WorkbooksInTheBanksOwnWordsAreReadToo) {
    TempDir dir;
    using test::DateCell;
    using test::FixtureCell;
    const auto text = [](const char* value) { return FixtureCell{std::string(value)}; };
    test::write_xlsx(dir / "umsaetze.xlsx",
                     {{"Umsätze",
                       {{text("Kontoumsätze"), text("IBAN Kontoinhaber: DE79500400000123456700")},
                        {},
                        {text("Buchungstag"), text("Vorgang"), text("Buchungstext"), text("Umsatz in EUR")},
                        {FixtureCell{DateCell{{util::Date{std::chrono::year{2025} / 1 / 21}}}}, text("Lastschrift"), text("GMX"), FixtureCell{-12.34}},
                        {text("31.12.2024"), text("Info"), text("Neue Bedingungen"), FixtureCell{0.0}}}}});
    const FileParseResult result = parse_file(dir / "umsaetze.xlsx");
    ASSERT_EQ(result.transactions.size(), 1u);
    EXPECT_EQ(date_text(result.transactions[0].datum), "2025-01-21");
    EXPECT_DOUBLE_EQ(result.transactions[0].betrag(), -12.34);
    EXPECT_EQ(result.transactions[0].beschreibung, "GMX");
    EXPECT_EQ(result.transactions[0].art, "Lastschrift");
    EXPECT_EQ(result.transactions[0].konto, "DE79500400000123456700");
    ASSERT_TRUE(result.stats.skipped_detail);
    EXPECT_EQ(result.stats.skipped_detail->at(0).grund, "nullbetrag");
}

// In a workbook too, an amount column empty in every row loses to filled debit and credit
// columns, and a date column of date-time texts gives each booking its day.
TEST(BankExports, WorkbookColumnsAreChosenByWhatTheyHold) {
    TempDir dir;
    using test::FixtureCell;
    const auto text = [](const char* value) { return FixtureCell{std::string(value)}; };
    test::write_xlsx(dir / "umsaetze.xlsx", {{"Umsätze",
                                              {{text("Datum/Uhrzeit"), text("Verwendungszweck"), text("Betrag"), text("Soll"), text("Haben")},
                                               {text("07.10.2024 09:30"), text("Apotheke"), text(""), FixtureCell{12.8}, text("")},
                                               {text("08.10.2024 17:05:00"), text("Erstattung"), text(""), text(""), FixtureCell{20.0}}}}});
    const FileParseResult result = parse_file(dir / "umsaetze.xlsx");
    ASSERT_EQ(result.transactions.size(), 2u);
    EXPECT_EQ(date_text(result.transactions[0].datum), "2024-10-07");
    EXPECT_DOUBLE_EQ(result.transactions[0].betrag(), -12.8);
    EXPECT_EQ(date_text(result.transactions[1].datum), "2024-10-08");
    EXPECT_DOUBLE_EQ(result.transactions[1].betrag(), 20.0);
}

// A title above a workbook's table that names date and amount in one cell is no header: the
// search goes on below it on the same sheet.
TEST(BankExports, WorkbookTitleNamingDateAndAmountIsNoHeader) {
    TempDir dir;
    using test::FixtureCell;
    const auto text = [](const char* value) { return FixtureCell{std::string(value)}; };
    test::write_xlsx(dir / "umsaetze.xlsx", {{"Umsätze",
                                              {{text("Umsätze nach Buchungsdatum und Betrag")},
                                               {text("Buchungstag"), text("Empfänger"), text("Verwendungszweck"), text("Betrag")},
                                               {text("07.10.2024"), text("Apotheke"), text("Rezept"), FixtureCell{-12.8}}}}});
    const FileParseResult result = parse_file(dir / "umsaetze.xlsx");
    ASSERT_EQ(result.transactions.size(), 1u);
    EXPECT_DOUBLE_EQ(result.transactions[0].betrag(), -12.8);
    EXPECT_EQ(result.transactions[0].beschreibung, "Apotheke Rezept");
}

TEST(BankExports, RevolutStatementKeepsFeesAndItsHashAcrossAccountNames) {
    TempDir dir;
    test::ScopedEnv account("ZENTAVO_REVOLUT_KONTO", std::nullopt);
    write_text(dir / "r.csv",
               "Type,Product,Started Date,Completed Date,Description,Amount,Fee,Currency,State,Balance\n"
               "ATM,Current,2024-02-15 14:20:00,2024-02-16 09:15:00,Cash withdrawal,-200.00,2.50,CHF,COMPLETED,324.50\n"
               "ATM,Current,2024-02-15 14:20:00,2024-02-16 09:15:00,Cash withdrawal,-200.00,2.50,CHF,COMPLETED,122.00\n");
    const FileParseResult plain = parse_file(dir / "r.csv");
    const FileParseResult renamed = parse_file(dir / "r.csv", std::string("Mein Revolut"));
    ASSERT_EQ(plain.transactions.size(), 2u);
    EXPECT_EQ(plain.transactions[0].kommentar, "inkl. Gebühr 2,50 CHF");
    EXPECT_EQ(renamed.transactions[0].konto, "Mein Revolut CHF");
    EXPECT_EQ(plain.transactions[0].import_hash, renamed.transactions[0].import_hash);
    // Two equal withdrawals in the same second are two bookings: the balance after each differs.
    EXPECT_NE(plain.transactions[0].import_hash, plain.transactions[1].import_hash);
}

// Files that hold no table the import can read, or are no bank file at all, say what they are.
TEST(BankExports, FilesWithoutATableSayWhy) {
    TempDir dir;
    struct Case {
        const char* file_name;
        std::string content;
        const char* message;  // the message begins so
        const char* reason;   // and holds this
    };
    const Case cases[] = {
        {"revolut-2019.csv",
         "Completed Date;Reference;Paid Out (EUR);Paid In (EUR);Exchange Out;Exchange In; Balance (EUR);Category\n"
         "September 15;Shop A;21.97;;GBP 19.35;;139.78;groceries\n",
         "Header-Zeile konnte nicht gefunden werden", "altes Revolut-Format"},
        {"notizen.csv", "Einkaufsliste\nBrot\nMilch\n", "Header-Zeile konnte nicht gefunden werden", ""},
        {"leer.csv", "", "Die Datei ist leer.", ""},
        {"leerzeilen.csv", "\xEF\xBB\xBF\n \r\n", "Die Datei ist leer.", ""},
        {"auszug.csv", "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n1 0 obj\n", "Die Datei ist ein PDF-Dokument", "CSV"},
        {"foto.csv", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16), "Die Datei ist ein Bild", "CSV"},
        {"scan.txt", std::string("\xFF\xD8\xFF\xE0\0\x10JFIF\0", 11), "Die Datei ist ein Bild", ""},
        {"banking.xml", "<!DOCTYPE html>\n<html><head><title>Online-Banking</title></head></html>\n", "Die Datei ist eine Webseite (HTML)", ""},
        {"feed.xml", "<?xml version=\"1.0\"?>\n<rss><channel><title>Nachrichten</title></channel></rss>\n",
         "Die Datei ist ein XML-Dokument, aber kein Kontoauszug im CAMT-Format", ""},
        {"umsaetze.csv", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1\0\0", 10), "Die Datei ist eine Tabelle im alten Excel-Format (XLS)", "XLSX"},
        {"archiv.csv", std::string("PK\x03\x04\x14\0\0\0", 8), "Die Datei ist ein gepacktes Archiv", ""},
        {"daten.csv", std::string("\x01\x02\x03\x04\0\x05\x06\x07binär", 14), "Die Datei ist keine Textdatei", ""},
        {"mt940.csv", "Kontoauszug\n:20:STARTUMS\n:25:12345678/0001234567\n", "Header-Zeile konnte nicht gefunden werden", ""},
        {"auszug.xlsx", "%PDF-1.4\n", "Die Datei ist ein PDF-Dokument", ""},  // named as a workbook, but none
        // Shorter than any file signature.
        {"kurz.csv", "BDu", "Header-Zeile konnte nicht gefunden werden", ""},
        {"riff.csv", "RIFF", "Header-Zeile konnte nicht gefunden werden", ""},
    };
    for (const Case& item : cases) {
        write_text(dir / item.file_name, item.content);
        try {
            parse_file(dir / item.file_name);
            ADD_FAILURE() << item.file_name << " parsed";
        } catch (const UserError& e) {
            const std::string message = e.what();
            EXPECT_EQ(message.rfind(item.message, 0), 0u) << item.file_name << ": " << message;
            EXPECT_NE(message.find(item.reason), std::string::npos) << item.file_name << ": " << message;
        }
    }
}

// A table whose rows all lack a readable date is no silent import of nothing: every row is
// counted under its reason, which the file's result line names.
TEST(BankExports, RowsWithoutAnyDateAreCountedUnderTheirReason) {
    TempDir dir;
    write_text(dir / "umsatz.csv", "Buchungsdatum;Verwendungszweck;Betrag\nheute;Kaffee;-3,50\ngestern;Lohn;100,00\n");
    const auto read = parse_file(dir / "umsatz.csv");
    EXPECT_TRUE(read.transactions.empty());
    std::vector<std::string> reasons;
    for (const SkipDetail& detail : read.stats.skipped_detail.value_or(std::vector<SkipDetail>{})) reasons.push_back(detail.grund);
    EXPECT_EQ(reasons, (std::vector<std::string>{"datum-unlesbar", "datum-unlesbar"}));
}

// Files that were read before keep every transaction's hash, so a new import of an old export
// adds nothing; where the first assignment took the holder's own columns for the other party's
// (Volksbank layout) or an address column for the counter IBAN, the booking now shows the right
// ones all the same.
TEST(BankExports, WhatWasReadBeforeKeepsItsHashes) {
    TempDir dir;
    const std::pair<const char*, std::string> cases[] = {
        {"atruvia.csv",
         "\xEF\xBB\xBF"
         "Bezeichnung Auftragskonto;IBAN Auftragskonto;BIC Auftragskonto;Bankname Auftragskonto;Buchungstag;Valutadatum;Name "
         "Zahlungsbeteiligter;IBAN Zahlungsbeteiligter;BIC (SWIFT-Code) Zahlungsbeteiligter;Buchungstext;Verwendungszweck;Betrag;Waehrung;Saldo "
         "nach Buchung;Bemerkung;Gekennzeichneter Umsatz;Glaeubiger ID;Mandatsreferenz\r\n"
         "Giro;DE02120300000000202051;BYLADEM1001;Beispielbank eG;01.12.2025;01.12.2025;Erika Muster;DE89370400440532013000;COBADEFFXXX;"
         "Gutschrift;Rate;175,00;EUR;1000,00;;;;\r\n"},
        {"n26.csv",
         "\"Booking Date\",\"Value Date\",\"Partner Name\",\"Partner Iban\",Type,\"Payment Reference\",\"Account Name\",\"Amount (EUR)\"\n"
         "2024-01-15,2024-01-15,\"STARBUCKS\",,Presentment,-,\"Main Account\",-4.50\n"},
        {"ing.csv",
         "Umsatzanzeige;Datei erstellt am: 01.12.2025 10:00\n\nIBAN;DE12 3456 7890 1234 5678 90\n\n"
         "Buchung;Wertstellungsdatum;Auftraggeber/Empf\xE4nger;Buchungstext;Verwendungszweck;Betrag;W\xE4hrung\n"
         "01.12.2025;01.12.2025;REWE;Lastschrift;Einkauf;-12,34;EUR\n"},
        // Read before on its value day: the key stays, the booking shows its booking day.
        {"sparkasse.csv",
         "\"Auftragskonto\";\"Buchungstag\";\"Valutadatum\";\"Buchungstext\";\"Verwendungszweck\";\"Beguenstigter/Zahlungspflichtiger\";"
         "\"Kontonummer/IBAN\";\"Betrag\";\"Waehrung\"\n"
         "\"DE12500105170648489890\";\"03.04.18\";\"04.04.18\";\"FOLGELASTSCHRIFT\";\"KD-Nr. 1234\";\"Telefon GmbH\";\"DE02120300000000202051\";"
         "\"-22,59\";\"EUR\"\n"},
    };
    const char* hashes[] = {"0dd6ac036b76988bc87475aaad7cd929771ac9106ca9237ef22de38a8eab1c1a",
                            "9d236b9c38b038e4709d70496ea461a177141b91177e84291785c5e7bf7ca8fa",
                            "ae8e278bf9eb22994ccf0600004b2cf5d8be706ba5072f1e782a30a411a485db",
                            "befbde4b131e72bed99fc6c159dee97f3b8e8af13434ed29a02e3ef30f0799bd"};
    struct Shown {
        const char* datum;
        const char* beschreibung;
        const char* konto;
        const char* gegen_iban;
    };
    const Shown shown[] = {{"2025-12-01", "Erika Muster Rate", "DE02120300000000202051", "DE89370400440532013000"},
                           {"2024-01-15", "STARBUCKS -", "Main Account", ""},
                           {"2025-12-01", "REWE | Einkauf", "DE12345678901234567890", ""},
                           {"2018-04-03", "Telefon GmbH KD-Nr. 1234", "DE12500105170648489890", "DE02120300000000202051"}};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        write_text(dir / cases[i].first, cases[i].second);
        const FileParseResult result = parse_file(dir / cases[i].first);
        ASSERT_EQ(result.transactions.size(), 1u) << cases[i].first;
        const ParsedTransaction& t = result.transactions[0];
        EXPECT_EQ(t.import_hash, hashes[i]) << cases[i].first;
        EXPECT_EQ(date_text(t.datum), shown[i].datum);
        EXPECT_EQ(t.beschreibung, shown[i].beschreibung);
        EXPECT_EQ(t.konto, shown[i].konto);
        EXPECT_EQ(t.gegen_iban, shown[i].gegen_iban);
    }
}

}  // namespace
}  // namespace zentavo::importing
