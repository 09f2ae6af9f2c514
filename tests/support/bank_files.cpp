#include "support/bank_files.h"

namespace zentavo::test {

std::string ing_export(int rows, const std::string& payee) {
    std::string text =
        "Umsatzanzeige;Datei erstellt am: 28.12.2024 16:57\n\nIBAN;DE12 3456 7890 1234 5678 90\n\n"
        "Buchung;Valuta;Auftraggeber/Empf\xE4nger;Buchungstext;Verwendungszweck;Saldo;W\xE4hrung;Betrag;W\xE4hrung\n";
    for (int i = 0; i < rows; ++i) {
        text += "28.12.2024;28.12.2024;" + payee + ";Lastschrift;Einkauf " + payee + " " + std::to_string(i) + ";1.000,00;EUR;-" +
                std::to_string(i + 1) + ",00;EUR\n";
    }
    return text;
}

}  // namespace zentavo::test
