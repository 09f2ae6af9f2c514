// Statements in the banks' machine formats (CAMT XML, MT940), each case reduced to the few
// lines that show what the reader must get right. The layouts follow real files; the bytes are
// written as banks write them (CR LF, Latin-1, no XML declaration, one long line).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "importing/format_parsers.h"
#include "importing/sepa_purpose.h"
#include "importing/statement_readers.h"
#include "support/temp_dir.h"
#include "support/xlsx_fixture.h"
#include "util/encoding.h"
#include "util/xml_pull.h"

namespace zentavo::importing {
namespace {

using test::TempDir;
using test::write_text;

// ---- CAMT documents -------------------------------------------------------------------------

const char* const DECLARATION = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// `message` as in the namespace ("053.001.02"); the container follows the message kind.
std::string camt(std::string_view message, std::string_view body, std::string_view declaration = DECLARATION) {
    const bool report = message.substr(0, 3) == "052";
    const bool notification = message.substr(0, 3) == "054";
    const char* root = report ? "BkToCstmrAcctRpt" : notification ? "BkToCstmrDbtCdtNtfctn" : "BkToCstmrStmt";
    const char* container = report ? "Rpt" : notification ? "Ntfctn" : "Stmt";
    return fmt::format("{}<Document xmlns=\"urn:iso:std:iso:20022:tech:xsd:camt.{}\">\n<{}><GrpHdr><MsgId>M1</MsgId></GrpHdr>\n"
                       "<{}><Id>S1</Id><ElctrncSeqNb>7</ElctrncSeqNb><Acct><Id><IBAN>DE02120300000000202051</IBAN></Id>"
                       "<Ownr><Nm>Erika Muster</Nm></Ownr></Acct>\n{}\n</{}></{}></Document>\n",
                       declaration, message, root, container, body, container, root);
}

std::string balance(const char* code, const char* amount, const char* credit_debit = "CRDT") {
    return fmt::format("<Bal><Tp><CdOrPrtry><Cd>{}</Cd></CdOrPrtry></Tp><Amt Ccy=\"EUR\">{}</Amt><CdtDbtInd>{}</CdtDbtInd>"
                       "<Dt><Dt>2025-03-31</Dt></Dt></Bal>\n",
                       code, amount, credit_debit);
}

// An entry; `details` is the inside of NtryDtls, `status` the whole Sts element.
std::string entry(const char* amount, const char* credit_debit, const char* reference, std::string_view details,
                  std::string_view extra = "<AddtlNtryInf>SEPA-Überweisung</AddtlNtryInf>", std::string_view status = "<Sts>BOOK</Sts>") {
    return fmt::format("<Ntry><Amt Ccy=\"EUR\">{}</Amt><CdtDbtInd>{}</CdtDbtInd>{}<BookgDt><Dt>2025-03-14</Dt></BookgDt>"
                       "<ValDt><Dt>2025-03-15</Dt></ValDt><AcctSvcrRef>{}</AcctSvcrRef>"
                       "<BkTxCd><Domn><Cd>PMNT</Cd><Fmly><Cd>RCDT</Cd><SubFmlyCd>ESCT</SubFmlyCd></Fmly></Domn></BkTxCd>"
                       "<NtryDtls>{}</NtryDtls>{}</Ntry>\n",
                       amount, credit_debit, status, reference, details, extra);
}

const std::string SALARY =
    "<TxDtls><Refs><EndToEndId>NOTPROVIDED</EndToEndId></Refs><RltdPties><Dbtr><Nm>Arbeitgeber GmbH</Nm></Dbtr>"
    "<DbtrAcct><Id><IBAN>DE89370400440532013000</IBAN></Id></DbtrAcct><Cdtr><Nm>Erika Muster</Nm></Cdtr>"
    "<CdtrAcct><Id><IBAN>DE02120300000000202051</IBAN></Id></CdtrAcct></RltdPties>"
    "<RmtInf><Ustrd>Lohn M&#228;rz</Ustrd><Ustrd>2025</Ustrd></RmtInf></TxDtls>";
const std::string DIRECT_DEBIT =
    "<TxDtls><Refs><EndToEndId>RE-4711</EndToEndId><MndtId>MANDAT-9</MndtId></Refs><RltdPties><Dbtr><Nm>Erika Muster</Nm></Dbtr>"
    "<DbtrAcct><Id><IBAN>DE02120300000000202051</IBAN></Id></DbtrAcct><Cdtr><Nm>Stadtwerke</Nm><Id><PrvtId><Othr><Id>DE98ZZZ09999999999</Id>"
    "</Othr></PrvtId></Id></Cdtr><CdtrAcct><Id><IBAN>DE12500105170648489890</IBAN></Id></CdtrAcct></RltdPties>"
    "<RmtInf><Ustrd>Abschlag Strom</Ustrd></RmtInf></TxDtls>";
// Version 8 wraps each party in "Pty".
const std::string DIRECT_DEBIT_V8 =
    "<TxDtls><Refs><EndToEndId>RE-4711</EndToEndId><MndtId>MANDAT-9</MndtId></Refs><Amt Ccy=\"EUR\">45.00</Amt><CdtDbtInd>DBIT</CdtDbtInd>"
    "<RltdPties><Cdtr><Pty><Nm>Stadtwerke</Nm><Id><PrvtId><Othr><Id>DE98ZZZ09999999999</Id></Othr></PrvtId></Id></Pty></Cdtr>"
    "<CdtrAcct><Id><IBAN>DE12500105170648489890</IBAN></Id></CdtrAcct></RltdPties><RmtInf><Ustrd>Abschlag Strom</Ustrd></RmtInf></TxDtls>";

std::string transfer(const char* amount, const char* name, const char* purpose) {
    return fmt::format("<TxDtls><Refs><EndToEndId>{}</EndToEndId></Refs><Amt Ccy=\"EUR\">{}</Amt><CdtDbtInd>DBIT</CdtDbtInd>"
                       "<RltdPties><Cdtr><Nm>{}</Nm></Cdtr></RltdPties><RmtInf><Ustrd>{}</Ustrd></RmtInf></TxDtls>",
                       purpose, amount, name, purpose);
}

// The same entry marked as reversal.
std::string reversed(std::string entry_text) {
    const std::size_t at = entry_text.find("</CdtDbtInd>") + std::string_view("</CdtDbtInd>").size();
    return entry_text.insert(at, "<RvslInd>true</RvslInd>");
}

std::string no_newlines(std::string text) {
    std::erase(text, '\n');
    return text;
}

// ---- the table ------------------------------------------------------------------------------

struct Row {
    const char* datum;
    double betrag;
    const char* beschreibung;
    const char* art;
    const char* gegen_iban;
};

struct StatementCase {
    const char* name;
    const char* file_name;
    std::string content;
    const char* format;
    const char* konto;
    std::vector<Row> rows;
    std::size_t warnings = 0;               // statements that do not add up
    std::vector<std::string> skipped = {};  // "grund"
};

class Statements : public ::testing::TestWithParam<StatementCase> {};

TEST_P(Statements, ReadAsTheBankMeantThem) {
    const StatementCase& item = GetParam();
    TempDir dir;
    write_text(dir / item.file_name, item.content);
    const FileParseResult result = parse_file(dir / item.file_name);
    EXPECT_EQ(result.format, item.format);
    ASSERT_EQ(result.transactions.size(), item.rows.size());
    std::set<std::string> hashes;
    for (std::size_t i = 0; i < item.rows.size(); ++i) {
        const ParsedTransaction& t = result.transactions[i];
        const Row& want = item.rows[i];
        EXPECT_EQ(util::format_date(t.datum), want.datum) << i;
        EXPECT_DOUBLE_EQ(t.betrag(), want.betrag) << i;
        EXPECT_EQ(t.beschreibung, want.beschreibung) << i;
        EXPECT_EQ(t.art, want.art) << i;
        EXPECT_EQ(t.gegen_iban, want.gegen_iban) << i;
        EXPECT_EQ(t.konto, item.konto) << i;
        hashes.insert(t.import_hash);
    }
    EXPECT_EQ(hashes.size(), item.rows.size()) << "every booking has a key of its own";
    EXPECT_EQ(result.stats.warnings.value_or(std::vector<std::string>{}).size(), item.warnings);
    std::vector<std::string> skipped;
    for (const SkipDetail& detail : result.stats.skipped_detail.value_or(std::vector<SkipDetail>{})) skipped.push_back(detail.grund);
    EXPECT_EQ(skipped, item.skipped);
}

const char* const OWN = "DE02120300000000202051";

INSTANTIATE_TEST_SUITE_P(
    Layouts, Statements,
    ::testing::Values(
        // camt.053 version 2: the party that is not the account holder, Ustrd joined, NOTPROVIDED
        // is no reference; balances 1000.00 + 2500.00 − 45.00.
        StatementCase{"Camt053V02", "auszug.xml",
                      camt("053.001.02", balance("OPBD", "1000.00") + balance("CLBD", "3455.00") + entry("2500.00", "CRDT", "R1", SALARY) +
                                             entry("45.00", "DBIT", "R2", DIRECT_DEBIT, "<AddtlNtryInf>Lastschrift</AddtlNtryInf>")),
                      "camt", OWN,
                      {{"2025-03-14", 2500.0, "Arbeitgeber GmbH | Lohn März 2025", "SEPA-Überweisung", "DE89370400440532013000"},
                       {"2025-03-14", -45.0, "Stadtwerke | Abschlag Strom", "Lastschrift", "DE12500105170648489890"}}},
        // Version 8 on one line, without declaration; status as code; the code as booking type
        // where the bank gives no text; a balance that does not add up is reported.
        StatementCase{"Camt053V08OneLine", "auszug.XML",
                      no_newlines(camt("053.001.08", balance("OPBD", "100.00") + balance("CLBD", "50.00") +
                                                         entry("45.00", "DBIT", "R3", DIRECT_DEBIT_V8, "", "<Sts><Cd>BOOK</Cd></Sts>"),
                                       "")),
                      "camt", OWN, {{"2025-03-14", -45.0, "Stadtwerke | Abschlag Strom", "PMNT/RCDT/ESCT", "DE12500105170648489890"}}, 1},
        // camt.052 intraday report: pending entries are not booked yet.
        StatementCase{"Camt052Report", "umsaetze.xml",
                      camt("052.001.08", entry("45.00", "DBIT", "R4", DIRECT_DEBIT) +
                                             entry("9.99", "DBIT", "R5", transfer("9.99", "Shop", "Bestellung 1"), "", "<Sts><Cd>PDNG</Cd></Sts>")),
                      "camt", OWN, {{"2025-03-14", -45.0, "Stadtwerke | Abschlag Strom", "SEPA-Überweisung", "DE12500105170648489890"}}, 0,
                      {"vorgemerkt"}},
        // camt.054: a collective booking of two transfers that add up to the entry: two bookings.
        StatementCase{"Camt054Collective", "sammler.xml",
                      camt("054.001.02", entry("30.00", "DBIT", "R6", transfer("10.00", "Anna", "Miete Garage") + transfer("20.00", "Ben", "Strom"))),
                      "camt", OWN, {{"2025-03-14", -10.0, "Anna | Miete Garage", "SEPA-Überweisung", ""}, {"2025-03-14", -20.0, "Ben | Strom", "SEPA-Überweisung", ""}}},
        // A collective booking with charges taken off: its transactions do not add up, so the
        // entry stays one booking of the amount that left the account.
        StatementCase{"CollectiveWithCharges", "sammler.xml",
                      camt("053.001.04", balance("PRCD", "100.00") + balance("CLBD", "68.50") +
                                             entry("31.50", "DBIT", "R7", transfer("10.00", "Anna", "Miete") + transfer("20.00", "Ben", "Strom"))),
                      "camt", OWN, {{"2025-03-14", -31.5, "Anna | Miete; Strom", "SEPA-Überweisung", ""}}},
        // A returned direct debit: money back from the creditor, marked as reversal.
        StatementCase{"ReturnedDirectDebit", "ruecklastschrift.xml",
                      camt("053.001.02", reversed(entry("45.00", "CRDT", "R8",
                                                        "<TxDtls><RltdPties><Dbtr><Nm>Erika Muster</Nm></Dbtr><DbtrAcct><Id><IBAN>"
                                                        "DE02120300000000202051</IBAN></Id></DbtrAcct><Cdtr><Nm>Stadtwerke</Nm></Cdtr>"
                                                        "</RltdPties><RtrInf><Rsn><Cd>MD06</Cd></Rsn></RtrInf></TxDtls>",
                                                        "<AddtlNtryInf>Retoure</AddtlNtryInf>"))),
                      "camt", OWN, {{"2025-03-14", 45.0, "Stadtwerke", "Retoure", ""}}},
        // ISO-8859-1 without saying so.
        StatementCase{"Latin1Undeclared", "auszug.xml",
                      camt("053.001.02", entry("5.00", "DBIT", "R9", "<TxDtls><RltdPties><Cdtr><Nm>B\xE4""ckerei M\xFCller</Nm></Cdtr></RltdPties></TxDtls>"), ""),
                      "camt", OWN, {{"2025-03-14", -5.0, "Bäckerei Müller", "SEPA-Überweisung", ""}}},

        // MT940 of a cooperative bank: CR LF, structured texts with SEPA identifiers, two
        // statements; the account "BLZ/Konto" as IBAN.
        StatementCase{"Mt940Structured", "umsaetze.sta",
                      ":20:STARTUMS\r\n:25:76069559/0003267288\r\n:28C:0\r\n:60F:C251127EUR100,00\r\n"
                      ":61:2511271127DR17,90NDDTKREF+\r\n:86:105?00Basislastschrift?10931?20EREF+1046450041914\r\n"
                      "?21MREF+5VYJ2258F7ZQG?22CRED+LU96ZZZ000000000000000?230058?24SVWZ+Ihr Einkauf bei eBay S\r\n"
                      "?25.a r.l.?30PPLXLUL2?31LU89751000135104200E?32PayPal Europe S.a.r.l. et C?33ie S.C.A\r\n"
                      ":62F:C251127EUR82,10\r\n-\r\n"
                      ":20:STARTUMS\r\n:25:76069559/0003267288\r\n:28C:0\r\n:60F:C251128EUR82,10\r\n"
                      ":61:2511281128CR175,00NTRFKREF+//BANKREF42\r\n:86:166?00Gutschrift?20SVWZ+Rate?31DE89370400440532013000?32Max Mustermann\r\n"
                      ":62F:C251128EUR257,10\r\n-\r\n",
                      "mt940", "DE09760695590003267288",
                      {{"2025-11-27", -17.9, "PayPal Europe S.a.r.l. et Cie S.C.A | Ihr Einkauf bei eBay S.a r.l.", "Basislastschrift", "LU89751000135104200E"},
                       {"2025-11-28", 175.0, "Max Mustermann | Rate", "Gutschrift", "DE89370400440532013000"}}},
        // What other banks write: a leading separator line and a SWIFT header, :NS: fields, no
        // entry date, no transaction type, reversal marks RC (money out) and RD (money in), an
        // entry date across the year end, ":"-separated and unstructured texts, a closing balance
        // without currency, LF and a Latin-1 byte, and an IBAN with its currency appended.
        StatementCase{"Mt940Variants", "KONTOAUSZUG.TXT",
                      "-\n{1:F01BANKDEFFXXXX0000000000}{2:I940BANKDEFFXXXXN}{4:\n:20:940\n:25:DE02120300000000202051EUR\n:28C:1/1\n"
                      ":60F:C251231EUR500,00\n:NS:22Kontoinhaber\n"
                      ":61:251231C100,00NONREF\n:86:Unstrukturierter Text f\xFCr die\nGutschrift\n"
                      ":61:2512310102RC20,00NMSCNONREF//B2\n:86:835:00Storno:20Gutschrift zur\xFC""ck:32Firma\n"
                      ":61:2512310102RD5,00NTRF//B3\n:86:177?00Storno?20Lastschrift zur\xFC""ck\n"
                      ":62F:C251231585,00\n-}\n",
                      "mt940", OWN,
                      {{"2025-12-31", 100.0, "Unstrukturierter Text für die Gutschrift", "", ""},
                       {"2026-01-02", -20.0, "Firma | Gutschrift zurück", "Storno", ""},
                       {"2026-01-02", 5.0, "Lastschrift zurück", "Storno", ""}}},
        // SWIFT's transmission envelope: start-of-header and end-of-text characters around each
        // message, blocks 1 to 5, two messages in one file.
        StatementCase{"Mt940InItsEnvelope", "swift.txt",
                      "\x01{1:F01BANKDEFFAXXX0000000000}{2:O9401200251231BANKDEFFAXXX00000000002512311200N}{3:{108:MT940}}{4:\r\n"
                      ":20:940S251231\r\n:25:DE02120300000000202051\r\n:28C:1/1\r\n:60F:C251230EUR10,00\r\n"
                      ":61:2512311231D2,50NMSCNONREF\r\n:86:Kaffee\r\n:62F:C251231EUR7,50\r\n-}{5:{CHK:123456789ABC}}\x03\r\n"
                      "\x01{1:F01BANKDEFFAXXX0000000000}{2:O9401200260101BANKDEFFAXXX00000000002601011200N}{4:\r\n"
                      ":20:940S260101\r\n:25:DE02120300000000202051\r\n:28C:2/1\r\n:60F:C251231EUR7,50\r\n"
                      ":61:2601020102C100,00NTRFNONREF\r\n:86:Gehalt\r\n:62F:C260102EUR107,50\r\n-}\x03",
                      "mt940", OWN,
                      {{"2025-12-31", -2.5, "Kaffee", "NMSC", ""}, {"2026-01-02", 100.0, "Gehalt", "NTRF", ""}}},
        // Two equal card payments on one day without bank reference stay two bookings.
        StatementCase{"Mt940EqualBookings", "auszug.mta",
                      ":20:STARTUMSE\n:25:87052000/123456789\n:28C:00000/001\n:60F:C190215EUR50,00\n"
                      ":61:1902180218DR20,00N037NONREF\n:86:106?00KARTENZAHLUNG?20Tankstelle\n"
                      ":61:1902180218DR20,00N037NONREF\n:86:106?00KARTENZAHLUNG?20Tankstelle\n:62F:C190218EUR10,00\n",
                      "mt940", "DE95870520000123456789",
                      {{"2019-02-18", -20.0, "Tankstelle", "KARTENZAHLUNG", ""}, {"2019-02-18", -20.0, "Tankstelle", "KARTENZAHLUNG", ""}}}),
    [](const ::testing::TestParamInfo<StatementCase>& tested) { return std::string(tested.param.name); });

// The references and remarks beside the amounts.
TEST(Statements, KeepTheReferencesAndRemarks) {
    TempDir dir;
    write_text(dir / "a.xml", camt("053.001.02", entry("45.00", "DBIT", "R2", DIRECT_DEBIT)));
    write_text(dir / "b.sta",
               ":20:X\n:25:DE02120300000000202051\n:61:250314D12,35NRTIKREF+//2016021783252833\n/OCMT/EUR11,85//CHGS/EUR0,50/\n"
               ":86:109?00SEPA-LASTSCHR. RETOURE?20EREF+A1.2 KREF+SEPA-1 MR\nEF+M-7?21CRED+DE41EON00000129793 SVWZ+?22Endabrechnung?23ABWA+Oma Muster\n");
    const ParsedTransaction camt_booking = parse_file(dir / "a.xml").transactions.at(0);
    EXPECT_EQ(camt_booking.referenzen, (BookingReferences{"RE-4711", "MANDAT-9", "DE98ZZZ09999999999"}));
    const ParsedTransaction mt940_booking = parse_file(dir / "b.sta").transactions.at(0);
    EXPECT_EQ(mt940_booking.referenzen, (BookingReferences{"A1.2", "M-7", "DE41EON00000129793"}));
    EXPECT_EQ(mt940_booking.beschreibung, "Endabrechnung");
    EXPECT_EQ(mt940_booking.kommentar, "Abweichender Auftraggeber: Oma Muster /OCMT/EUR11,85//CHGS/EUR0,50/");

    write_text(dir / "c.xml", camt("053.001.02", reversed(entry("45.00", "CRDT", "R8",
                                                                "<TxDtls><RltdPties><Cdtr><Nm>Stadtwerke</Nm></Cdtr></RltdPties>"
                                                                "<RtrInf><Rsn><Cd>MD06</Cd></Rsn></RtrInf></TxDtls>"))));
    EXPECT_EQ(parse_file(dir / "c.xml").transactions.at(0).kommentar, "Storno. Rückgabegrund MD06.");
}

// The balance check names the statement and both figures.
TEST(Statements, AMissingBookingIsReported) {
    TempDir dir;
    write_text(dir / "a.sta", ":20:X\n:25:DE02120300000000202051\n:28C:00143/1\n:60F:C250301EUR100,00\n:61:250314D10,00NTRF//B1\n:62F:C250331EUR80,00\n");
    const FileParseResult result = parse_file(dir / "a.sta");
    ASSERT_TRUE(result.stats.warnings);
    EXPECT_EQ(result.stats.warnings->at(0),
              "Kontoauszug 00143/1 (Konto DE02120300000000202051): Summe der Buchungen −10,00 weicht vom Saldo −20,00 "
              "(Endsaldo 80,00 − Anfangssaldo 100,00) ab; der Auszug ist womöglich unvollständig.");
}

// Several statements in one ZIP archive, read member by member; other files in it are named.
TEST(Statements, ZipArchivesAreReadMemberByMember) {
    TempDir dir;
    test::write_zip(dir / "auszuege.zip", {{"2025-03/a.xml", camt("053.001.02", entry("45.00", "DBIT", "R2", DIRECT_DEBIT))},
                                            {"b.XML", camt("053.001.08", entry("2500.00", "CRDT", "R1", SALARY))},
                                            {"liesmich.pdf", "%PDF"},
                                            {"__MACOSX/._a.xml", "x"}});
    const FileParseResult result = parse_file(dir / "auszuege.zip");
    EXPECT_EQ(result.format, "camt");
    ASSERT_EQ(result.transactions.size(), 2u);
    EXPECT_DOUBLE_EQ(result.transactions[0].betrag() + result.transactions[1].betrag(), 2455.0);
    ASSERT_TRUE(result.stats.skipped_detail);
    EXPECT_EQ(result.stats.skipped_detail->size(), 2u);
}

// Files that cannot be used are refused whole, with a German reason.
TEST(Statements, BrokenFilesAreRefusedWithAReason) {
    TempDir dir;
    const std::string whole = camt("053.001.02", entry("45.00", "DBIT", "R2", DIRECT_DEBIT));
    const std::string bomb = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n <!ENTITY lol \"lol\">\n"
                             " <!ENTITY lol2 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n"
                             " <!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">\n]>\n" +
                             whole.substr(std::string_view(DECLARATION).size());
    std::string shuffled = whole;
    shuffled.replace(shuffled.find("</Cdtr>"), 7, "</Dbtr>");
    const std::pair<const char*, std::string> cases[] = {
        {"abgeschnitten.xml", whole.substr(0, whole.size() / 2)},
        {"bombe.xml", bomb},
        {"vertauscht.xml", shuffled},
        {"fremd.xml", "<?xml version=\"1.0\"?><rss><channel/></rss>"},
        {"ohne_umsaetze.sta", ":20:STARTUMS\r\n:25:37040044/0532013000\r\n:28C:00000/001\r\n:60F:C250101EUR1,00\r\n:62F:C250101EUR1,00\r\n"},
        {"kaputt.zip", "PK\x03\x04 kein Zip"},
    };
    const char* reasons[] = {"CAMT-Datei abgeschnitten.xml: unvollständig",
                             "CAMT-Datei bombe.xml: abgelehnt, weil sie eine Dokumenttyp-Deklaration (DTD) enthält",
                             "CAMT-Datei vertauscht.xml: kein gültiges XML (</Dbtr> schließt <Cdtr>)",
                             "Die Datei ist ein XML-Dokument, aber kein Kontoauszug im CAMT-Format",
                             "MT940-Datei ohne_umsaetze.sta: enthält keine Umsatzzeilen (:61:)",
                             "Datei ist keine gültige ZIP-Datei"};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        write_text(dir / cases[i].first, cases[i].second);
        try {
            parse_file(dir / cases[i].first);
            ADD_FAILURE() << cases[i].first << " was read";
        } catch (const ImportError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(reasons[i], 0), 0u) << e.what();
        }
    }
}

// An archive without any statement in it is refused with what it holds instead of an import of
// nothing.
TEST(Statements, ArchivesWithoutStatementsSayWhatTheyHold) {
    TempDir dir;
    const std::pair<const char*, std::map<std::string, std::string>> cases[] = {
        {"pdfs.zip", {{"auszug-januar.pdf", "%PDF-1.4\n"}, {"auszug-februar.pdf", "%PDF-1.4\n"}}},
        {"tabelle.zip", {{"umsaetze.csv", "Buchungstag;Betrag\n01.01.2025;-1,00\n"}}},
    };
    const char* reasons[] = {"Das ZIP-Archiv enthält keinen Kontoauszug (CAMT-XML oder MT940), nur: auszug-",
                             "Das ZIP-Archiv enthält keinen Kontoauszug (CAMT-XML oder MT940), nur: umsaetze.csv."};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        test::write_zip(dir / cases[i].first, cases[i].second);
        try {
            parse_file(dir / cases[i].first);
            ADD_FAILURE() << cases[i].first << " was read";
        } catch (const ImportError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(reasons[i], 0), 0u) << e.what();
        }
    }
}

// A member that would unpack far beyond its packed size is refused before it is unpacked.
TEST(Statements, ZipBombsAreRefused) {
    TempDir dir;
    test::write_zip(dir / "bombe.zip", {{"a.xml", std::string(20 * 1024 * 1024, ' ')}});
    try {
        parse_file(dir / "bombe.zip");
        ADD_FAILURE() << "read";
    } catch (const ImportError& e) {
        EXPECT_EQ(std::string(e.what()), "ZIP-Datei abgelehnt: a.xml ist verdächtig stark komprimiert (Zip-Bombe?)");
    }
}

// A document type declaration is skipped whole, never expanded, and reported.
TEST(XmlPull, DocumentTypeDeclarationsAreReportedNotExpanded) {
    const std::string text = "<!DOCTYPE a [<!ENTITY b \"x>y\"><!ENTITY c SYSTEM \"file:///etc/passwd\">]><a>&b;&c;</a>";
    std::size_t at = 0;
    util::XmlPull xml([&](char* buffer, std::size_t size) {
        const std::size_t count = std::min(size, text.size() - at);
        text.copy(buffer, count, at);
        at += count;
        return count;
    });
    EXPECT_EQ(xml.next(), util::XmlPull::Event::doctype);
    EXPECT_EQ(xml.next(), util::XmlPull::Event::start);
    EXPECT_EQ(xml.name(), "a");
    EXPECT_EQ(xml.next(), util::XmlPull::Event::text);
    EXPECT_EQ(xml.text(), "&b;&c;");
}

// A source that hands out `text` `step` bytes at a time; a few, so that the reader's pieces
// end inside every kind of token.
util::XmlPull::Source trickle(const std::string& text, std::size_t step = 7) {
    auto at = std::make_shared<std::size_t>(0);
    return [&text, at, step](char* buffer, std::size_t size) {
        const std::size_t count = std::min({size, step, text.size() - *at});
        text.copy(buffer, count, *at);
        *at += count;
        return count;
    };
}

std::string repeated(std::string_view piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
}

// A text beyond the limit keeps its beginning, ending on a whole character and a whole entity;
// the reader goes on after it as if it had read all of it.
TEST(XmlPull, KeepsTheBeginningOfLongTextsAndReadsOn) {
    struct Case {
        std::string inside;
        std::string kept;
        bool cut;
    };
    const Case cases[] = {
        {"x" + repeated("ä", 20), "x" + repeated("ä", 7), true},
        {"abcdefghijkl&amp;xyz", "abcdefghijkl", true},
        {"<![CDATA[" + std::string(50, 'c') + "]]>", std::string(16, 'c'), true},
        {"kurz &amp; gut", "kurz & gut", false},
        {"<![CDATA[" + repeated("€", 3) + "]]>", repeated("€", 3), false},
    };
    for (const Case& c : cases) {
        const std::string document = "<a>" + c.inside + "</a><b/>";
        util::XmlPull xml(trickle(document), 16);
        EXPECT_EQ(xml.next(), util::XmlPull::Event::start);
        ASSERT_EQ(xml.next(), util::XmlPull::Event::text) << c.inside;
        EXPECT_EQ(xml.text(), c.kept);
        EXPECT_EQ(xml.text_cut(), c.cut) << c.inside;
        EXPECT_EQ(xml.next(), util::XmlPull::Event::end);
        EXPECT_EQ(xml.name(), "a");
        EXPECT_EQ(xml.next(), util::XmlPull::Event::start);
        EXPECT_EQ(xml.name(), "b");
    }

    // Comments, instructions and a document type of megabytes are read past; a tag that long is refused.
    const std::string filler(3 * 1024 * 1024, '-');
    const std::string long_parts = "<?x " + filler + "?><!DOCTYPE a [" + filler + "]><a><!-- " + filler + " --><b/></a>";
    util::XmlPull past(trickle(long_parts, 50'000));
    std::vector<util::XmlPull::Event> events;
    for (util::XmlPull::Event event; (event = past.next()) != util::XmlPull::Event::eof;) events.push_back(event);
    using E = util::XmlPull::Event;
    EXPECT_EQ(events, (std::vector<E>{E::doctype, E::start, E::start, E::end, E::end}));
    const std::string long_tag = "<a b=\"" + filler + "\"/>";
    util::XmlPull tag(trickle(long_tag, 50'000));
    EXPECT_THROW(tag.next(), util::XmlError);
}

// A statement's text of any length becomes a booking text of at most a few kilobytes, cut
// between characters, and the stats say how many bookings were cut.
TEST(Statements, LongTextsAreCutAndCounted) {
    TempDir dir;
    const std::string purpose = repeated("ü", 100'000);  // beyond the reader's own limit for a value, too
    write_text(dir / "lang.xml", camt("053.001.02", entry("45.00", "DBIT", "R2", transfer("45.00", "Laden", purpose.c_str()))));
    write_text(dir / "kurz.xml", camt("053.001.02", entry("45.00", "DBIT", "R2", DIRECT_DEBIT)));
    const FileParseResult cut = parse_file(dir / "lang.xml");
    ASSERT_EQ(cut.transactions.size(), 1u);
    const ParsedTransaction& t = cut.transactions[0];
    EXPECT_LE(t.beschreibung.size(), MAX_TEXT_BYTES);
    EXPECT_GT(t.beschreibung.size(), MAX_TEXT_BYTES - 4);
    EXPECT_TRUE(util::valid_utf8(t.beschreibung));
    EXPECT_EQ(t.beschreibung.substr(0, 7), "Laden |");
    EXPECT_LE(t.referenzen.end_to_end_id.size(), MAX_TEXT_BYTES);
    EXPECT_EQ(cut.stats.shortened_texts, 1);
    ASSERT_TRUE(cut.stats.warnings);
    EXPECT_EQ(cut.stats.warnings->back(), "1 Buchung hatte einen Text über 4 KB; er wurde gekürzt.");

    const FileParseResult whole = parse_file(dir / "kurz.xml");
    EXPECT_FALSE(whole.stats.shortened_texts);
    EXPECT_FALSE(whole.stats.warnings);
}

// An archive is refused before a member is read when it holds too many members or states too
// large a size in all; members that each pass their own checks count together.
TEST(Statements, ArchivesBeyondTheirLimitsAreRefusedBeforeReading) {
    TempDir dir;
    const std::string statement = camt("053.001.02", entry("45.00", "DBIT", "R2", DIRECT_DEBIT));
    std::map<std::string, std::string> many;
    for (int i = 0; i < 5; ++i) many[fmt::format("{}.xml", i)] = statement;
    std::map<std::string, std::string> blanks;
    for (int i = 0; i < 3; ++i) blanks[fmt::format("{}.xml", i)] = std::string(400'000, ' ');
    ArchiveLimits small;
    small.max_members = 4;
    small.max_unpacked_bytes = 1024 * 1024;
    struct Case {
        const char* name;
        std::map<std::string, std::string> members;
        std::string reason;
    };
    const Case cases[] = {
        {"viele.zip", many, "ZIP-Datei abgelehnt: mehr als 4 Dateien darin"},
        {"leer.zip", blanks, "ZIP-Datei abgelehnt: entpackt größer als 1 MB (Zip-Bombe?)"},
    };
    for (const Case& c : cases) {
        test::write_zip(dir / c.name, c.members);
        std::size_t read = 0;
        try {
            for_each_document(dir / c.name, is_xml_name, [&](const std::string&, const ByteSource&) { ++read; }, small);
            ADD_FAILURE() << c.name << " was read";
        } catch (const ImportError& e) {
            EXPECT_EQ(e.what(), c.reason) << c.name;
        }
        EXPECT_EQ(read, 0u) << c.name;
    }
    // Within the limits every member is read.
    std::size_t read = 0;
    test::write_zip(dir / "gut.zip", {{"a.xml", statement}, {"b.xml", statement}});
    for_each_document(dir / "gut.zip", is_xml_name, [&](const std::string&, const ByteSource&) { ++read; }, small);
    EXPECT_EQ(read, 2u);
}

// The real statements of public sources; this tier runs only where the samples are present.
// Each gives its bookings, and they add up to its balances, except in the two files whose
// balances were blanked or left behind when they were anonymised: there the check speaks.
TEST(SampleStatements, AddUpToTheirBalances) {
    const std::filesystem::path samples = std::filesystem::path(ZENTAVO_TEST_SOURCE_DIR) / ".." / ".." / "shared" / "samples" / "camt-mt940";
    if (!std::filesystem::is_directory(samples)) GTEST_SKIP() << "no sample folder at " << samples;
    struct Expected {
        const char* file;
        const char* format;
        std::size_t rows;
        double sum;
        bool adds_up;
    };
    const Expected expected[] = {
        {"jejik-mt940_commerzbank.txt", "mt940", 1, -12.35, false},             // 0,00 opening and closing around a return
        {"jejik-mt940_sparkasse.txt", "mt940", 2, -40.0, true},                 // 194,57 → 154,57 in two statements
        {"rechnungspilot_vr-teilhaberbank_mt940.mta", "mt940", 5, -341.91, true},  // 15.188,85 → 14.846,94 in three
        {"ofxstatement-iso20022_camt053v02_gcamp6.xml", "camt", 5, 13010.0, false},  // 0,00 → 10.000,00
        {"ofxstatement-iso20022_camt053v08.xml", "camt", 1, 1284.3, true},          // 832,01 → 2.116,31
    };
    for (const Expected& item : expected) {
        const FileParseResult result = parse_file(samples / item.file);
        EXPECT_EQ(result.format, item.format) << item.file;
        EXPECT_EQ(result.transactions.size(), item.rows) << item.file;
        double sum = 0;
        for (const ParsedTransaction& t : result.transactions) sum += t.betrag();
        EXPECT_NEAR(sum, item.sum, 0.001) << item.file;
        EXPECT_EQ(!result.stats.warnings.has_value(), item.adds_up) << item.file;
    }
}

// ---- the SEPA purpose -------------------------------------------------------------------------

struct PurposeCase {
    const char* text;
    const char* verwendungszweck;
    BookingReferences referenzen;
    const char* abweichend = "";
};

TEST(SepaPurpose, SplitsTheIdentifiersOff) {
    const PurposeCase cases[] = {
        {"EREF+11063225-1MREF+41310-1CRED+DE11ZZZ00000000003SVWZ+Rechnung 11063225", "Rechnung 11063225",
         {"11063225-1", "41310-1", "DE11ZZZ00000000003"}},
        // Identifiers broken by the export's line width, spaces after the "+", a customer reference.
        {"Firma SEPA-LASTSCHRIFT SVWZ+ BESTELL UNG NR. 337 EREF+ 123R MREF+ ABC 01 CRED+ DE01ZZZ1 KREF + K1 AB WA+ MAX MUSTERMANN",
         "Firma SEPA-LASTSCHRIFT BESTELL UNG NR. 337", {"123R", "ABC 01", "DE01ZZZ1"}, "Abweichender Auftraggeber: MAX MUSTERMANN"},
        {"EREF+NOTPROVIDED SVWZ+Danke", "Danke", {}},
        // The long forms of other exports; the words after a reference are the export's own.
        {"GMX KD-Nr. 1 End-to-End-Ref.: 0098 Mandatsref: M-1 Gläubiger-ID: DE0123 SEPA-BASISLASTSCHRIFT wiederholend",
         "GMX KD-Nr. 1 SEPA-BASISLASTSCHRIFT wiederholend", {"0098", "M-1", "DE0123"}},
        // Where short forms rule, long forms quoted in the purpose stay text.
        {"SVWZ+Einkauf EREF: 1 MREF: 2", "Einkauf EREF: 1 MREF: 2", {}},
        {"Miete Januar 2+2 Zimmer", "Miete Januar 2+2 Zimmer", {}},
    };
    for (const PurposeCase& item : cases) {
        const SepaPurpose split = split_sepa_purpose(item.text);
        EXPECT_EQ(split.verwendungszweck, item.verwendungszweck) << item.text;
        EXPECT_EQ(split.referenzen, item.referenzen) << item.text;
        EXPECT_EQ(ultimate_parties_text(split), item.abweichend) << item.text;
    }
    EXPECT_FALSE(has_sepa_identifiers("Miete Januar 2+2 Zimmer"));
}

}  // namespace
}  // namespace zentavo::importing
