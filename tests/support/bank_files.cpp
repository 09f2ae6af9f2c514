/*
 * Builds bank files in memory, returned as strings for the caller to store or send. One builder
 * repeats a semicolon-separated line per row, the other turns bookings into camt.053 XML and
 * derives the closing balance from them. Text is inserted as given, so it must already suit the
 * format: no semicolons for the first, no raw XML markup for the second.
 */
#include "support/bank_files.h"

#include <fmt/format.h>

#include <cmath>

namespace zentavo::test {

std::string ing_export(int rows, const std::string& payee) {
    // \xE4 is the single Latin-1 byte for ä. The escape ends there only because n and h are no hex
    // digits; a letter from a to f would be read into it.
    std::string text =
        "Umsatzanzeige;Datei erstellt am: 28.12.2024 16:57\n\nIBAN;DE12 3456 7890 1234 5678 90\n\n"
        "Buchung;Valuta;Auftraggeber/Empf\xE4nger;Buchungstext;Verwendungszweck;Saldo;W\xE4hrung;Betrag;W\xE4hrung\n";
    for (int i = 0; i < rows; ++i) {
        // Row 0 is -1,00 and row 2 is -3,00, while the balance column stays 1.000,00.
        text += "28.12.2024;28.12.2024;" + payee + ";Lastschrift;Einkauf " + payee + " " + std::to_string(i) + ";1.000,00;EUR;-" +
                std::to_string(i + 1) + ",00;EUR\n";
    }
    return text;
}

namespace {

// The sign moves into the indicator: -12.5 becomes 12.50 with DBIT, and zero counts as CRDT.
std::string camt_balance(const char* code, double amount, const std::string& waehrung) {
    return fmt::format("<Bal><Tp><CdOrPrtry><Cd>{}</Cd></CdOrPrtry></Tp><Amt Ccy=\"{}\">{:.2f}</Amt><CdtDbtInd>{}</CdtDbtInd>"
                       "<Dt><Dt>2025-03-31</Dt></Dt></Bal>",
                       code, waehrung, std::fabs(amount), amount < 0 ? "DBIT" : "CRDT");
}

}  // namespace

std::string camt_statement(const std::string& iban, double opening, const std::vector<CamtBooking>& bookings, const std::string& waehrung) {
    double closing = opening;
    std::string entries;
    for (const CamtBooking& booking : bookings) {
        closing += booking.betrag;
        const bool debit = booking.betrag < 0;
        // The other party is the creditor of a debit and the debtor of a credit.
        const std::string party = debit ? "Cdtr" : "Dbtr";
        // Numbered placeholders reuse arguments: {3} fills both dates, and {5} both opens and
        // closes the party's tags, so they cannot drift apart.
        entries += fmt::format(
            "<Ntry><Amt Ccy=\"{0}\">{1:.2f}</Amt><CdtDbtInd>{2}</CdtDbtInd><Sts>BOOK</Sts><BookgDt><Dt>{3}</Dt></BookgDt>"
            "<ValDt><Dt>{3}</Dt></ValDt><AcctSvcrRef>{4}</AcctSvcrRef>"
            "<BkTxCd><Domn><Cd>PMNT</Cd><Fmly><Cd>RCDT</Cd><SubFmlyCd>ESCT</SubFmlyCd></Fmly></Domn></BkTxCd>"
            "<NtryDtls><TxDtls><RltdPties><{5}><Nm>{6}</Nm></{5}><{5}Acct><Id><IBAN>{7}</IBAN></Id></{5}Acct></RltdPties>"
            "<RmtInf><Ustrd>{8}</Ustrd></RmtInf></TxDtls></NtryDtls><AddtlNtryInf>SEPA-Überweisung</AddtlNtryInf></Ntry>",
            waehrung, std::fabs(booking.betrag), debit ? "DBIT" : "CRDT", booking.datum, booking.referenz, party, booking.name, booking.iban,
            booking.zweck);
    }
    // The schema wants the balances before the entries. Opening at 100 with bookings of -30 and
    // 5.5 closes at 75.50.
    return fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Document xmlns=\"urn:iso:std:iso:20022:tech:xsd:camt.053.001.02\">"
                       "<BkToCstmrStmt><GrpHdr><MsgId>M-{0}</MsgId></GrpHdr><Stmt><Id>S-{0}</Id><ElctrncSeqNb>1</ElctrncSeqNb>"
                       "<Acct><Id><IBAN>{0}</IBAN></Id><Ccy>{1}</Ccy><Ownr><Nm>Erika Muster</Nm></Ownr></Acct>{2}{3}{4}</Stmt></BkToCstmrStmt></Document>\n",
                       iban, waehrung, camt_balance("OPBD", opening, waehrung), camt_balance("CLBD", closing, waehrung), entries);
}

}  // namespace zentavo::test
