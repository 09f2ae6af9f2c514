#pragma once

#include <string>
#include <vector>

namespace zentavo::test {

// An ING export (Latin-1, as the bank writes it) with `rows` debits of 1, 2, 3 ... euros whose
// payee is `payee` and whose purpose is "Einkauf <payee> <row>".
std::string ing_export(int rows, const std::string& payee);

}  // namespace zentavo::test

namespace zentavo::test {

// One booking of camt_statement: `betrag` signed (below zero a debit), the other party's name
// and IBAN, the purpose and the bank's reference of the entry.
struct CamtBooking {
    std::string datum;  // YYYY-MM-DD
    double betrag;
    std::string name, iban, zweck, referenz;
};

// A camt.053 statement of the account `iban` in `waehrung`, opening with `opening` and closing
// with the opening plus the bookings.
std::string camt_statement(const std::string& iban, double opening, const std::vector<CamtBooking>& bookings, const std::string& waehrung = "EUR");

}  // namespace zentavo::test
