#pragma once

#include <string>
#include <string_view>

#include "importing/parsed_transaction.h"

// The purpose text of German SEPA bookings, as banks write it into MT940 texts and CSV exports:
// "EREF+… MREF+… CRED+… SVWZ+…" (the DK identifiers), or the long forms some exports use
// ("End-to-End-Ref.:", "Mandatsref:", "Gläubiger-ID:").
namespace zentavo::importing {

struct SepaPurpose {
    std::string verwendungszweck;                // SVWZ, with any free text around the identifiers
    BookingReferences referenzen;                // EREF, MREF, CRED
    std::string abweichender_auftraggeber;       // ABWA
    std::string abweichender_empfaenger;         // ABWE
    std::string iban;                            // IBAN: the other party's account
};

// Whether the text carries identifiers that split_sepa_purpose takes apart.
bool has_sepa_identifiers(std::string_view text);

// The text taken apart; a text without identifiers comes back whole as the purpose. Other
// identifiers (KREF, DEBT, PURP, COAM, OAMT, BIC) are dropped from the purpose.
SepaPurpose split_sepa_purpose(std::string_view text);

// Splits a booking's description where it carries identifiers: the description keeps the
// purpose (and any text around the identifiers), the references move to `referenzen`, the
// ultimate parties to an empty comment, the other party's IBAN to an empty gegen_iban. The import key is the caller's and stays as it was.
void split_sepa_description(ParsedTransaction& transaction);

// "Abweichender Auftraggeber: …" and/or "Abweichender Empfänger: …", or empty.
std::string ultimate_parties_text(const SepaPurpose& purpose);

}  // namespace zentavo::importing
