// Two identical purchases on one day are two bookings, on every import path: the upload keeps
// both, the same file again adds nothing, a later export with one more such purchase adds it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <array>

#include "support/backend_test.h"

namespace zentavo::test {
namespace {

using nlohmann::json;

// An ING export of rows "date;payee;purpose;amount" (the balance differs per row, as the bank's does).
std::string ing_rows(const std::vector<std::array<std::string, 4>>& rows) {
    std::string text =
        "Umsatzanzeige;Datei erstellt am: 28.12.2024 16:57\n\nIBAN;DE12 3456 7890 1234 5678 90\n\n"
        "Buchung;Valuta;Auftraggeber/Empf\xE4nger;Buchungstext;Verwendungszweck;Saldo;W\xE4hrung;Betrag;W\xE4hrung\n";
    int balance = 1000;
    for (const auto& [date, payee, purpose, amount] : rows) {
        text += date + ";" + date + ";" + payee + ";Lastschrift;" + purpose + ";" + std::to_string(balance--) + ",00;EUR;" + amount + ";EUR\n";
    }
    return text;
}

class IdenticalBookingsTest : public BackendTest {
protected:
    std::string upload(const std::string& name, const std::string& content) {
        const WebAnswer sent = anna->post_multipart("/upload_csv", {{"csrf_token", anna->get("/upload").csrf_token()}}, {{"csv_file", name, content}});
        const auto lines = anna->get(sent.header("Location")).file_lines();
        return lines.empty() ? "" : lines.front();
    }
};

TEST_F(IdenticalBookingsTest, TheUploadKeepsEveryIdenticalPurchase) {
    const std::array<std::string, 4> roll{"02.11.2025", "Bäckerei Korn", "Brötchen", "-1,20"};
    const std::array<std::string, 4> bread{"02.11.2025", "Bäckerei Korn", "Brot", "-3,80"};
    EXPECT_EQ(upload("a.csv", ing_rows({roll, roll, bread})), "success: a.csv: ING CSV · 02.11.2025 – 02.11.2025 · Konto DE12345678901234567890 · 3 importiert · bereits vorhanden: 0");
    EXPECT_EQ(count_bookings("soll = 1.2"), 2);

    // The same file again, and an overlapping export: nothing new.
    EXPECT_EQ(upload("a.csv", ing_rows({roll, roll, bread})), "info: a.csv: ING CSV · 02.11.2025 – 02.11.2025 · Konto DE12345678901234567890 · 0 importiert · bereits vorhanden: 3");
    EXPECT_EQ(upload("b.csv", ing_rows({roll, bread, roll})), "info: b.csv: ING CSV · 02.11.2025 – 02.11.2025 · Konto DE12345678901234567890 · 0 importiert · bereits vorhanden: 3");
    // A later export with a third roll that day: that one is new.
    EXPECT_EQ(upload("c.csv", ing_rows({roll, roll, roll, bread})), "success: c.csv: ING CSV · 02.11.2025 – 02.11.2025 · Konto DE12345678901234567890 · 1 importiert · bereits vorhanden: 3");
    EXPECT_EQ(count_bookings("soll = 1.2"), 3);
    // The first of them keeps the key every earlier import gave such a booking.
    EXPECT_EQ(count_bookings("soll = 1.2 AND import_hash IN (SELECT import_hash FROM buchungen WHERE soll = 1.2 ORDER BY id LIMIT 1)"), 1);
}

TEST_F(IdenticalBookingsTest, TheWizardKeepsEveryIdenticalRow) {
    const std::string table =
        "Datum;Empfänger;Betrag\n"
        "01.12.2025;Telefon Anna;-19,99\n"
        "01.12.2025;Telefon Anna;-19,99\n"
        "01.12.2025;Strom;-80,00\n";
    const auto execute = [&](const std::string& content) {
        const std::string token = anna->fresh_token("/upload/wizard");
        const json preview = json::parse(anna->post_multipart("/upload/preview", {{"csrf_token", token}}, {{"csv_file", "tabelle.csv", content}}).body);
        const json body{{"tmp_file", preview["tmp_file"]},
                        {"mapping", {{"datum", "Datum"}, {"beschreibung", "Empfänger"}, {"betrag", "Betrag"}}},
                        {"delimiter", ";"},
                        {"encoding", "utf-8"},
                        {"skip_rows", 0}};
        return json::parse(anna->post_body("/upload/execute", body.dump(), "application/json", {{"X-CSRF-Token", anna->fresh_token("/upload/wizard")}}).body);
    };
    const json first = execute(table);
    EXPECT_EQ(first["imported"], 3) << first.dump();
    EXPECT_EQ(first["skipped"], 0);
    EXPECT_EQ(execute(table)["imported"], 0);
    EXPECT_EQ(count_bookings("soll = 19.99"), 2);
}

// New bookings are sorted by the rules as they are stored; the import settings switch it off.
TEST_F(IdenticalBookingsTest, RulesSortNewBookingsOnImportUnlessSwitchedOff) {
    sql("INSERT INTO keyword_category (schluesselwort, kategorie, unterkategorie, user_id) VALUES ('korn', 'Lebensmittel', 'Bäckerei', '')");
    const std::array<std::string, 4> roll{"02.11.2025", "Baeckerei Korn", "Broetchen", "-1,20"};
    const std::array<std::string, 4> other{"03.11.2025", "Kiosk", "Zeitung", "-2,50"};
    EXPECT_EQ(upload("a.csv", ing_rows({roll, other})), "success: a.csv: ING CSV · 02.11.2025 – 03.11.2025 · Konto DE12345678901234567890 · 2 importiert · bereits vorhanden: 0 · 1 nach Regeln kategorisiert");
    EXPECT_EQ(count_bookings("kategorie = 'Lebensmittel' AND kategorie2 = 'Bäckerei'"), 1);
    EXPECT_EQ(count_bookings("kategorie = 'Sonstiges'"), 1);

    anna->post_form("/settings", {{"form_type", "import_rules"}, {"skip_umbuchungen", "on"}, {"csrf_token", anna->get("/settings").csrf_token()}});
    const std::array<std::string, 4> later{"05.11.2025", "Baeckerei Korn", "Kuchen", "-4,00"};
    EXPECT_EQ(upload("b.csv", ing_rows({later})), "success: b.csv: ING CSV · 05.11.2025 – 05.11.2025 · Konto DE12345678901234567890 · 1 importiert · bereits vorhanden: 0");
    EXPECT_EQ(count_bookings("kategorie = 'Sonstiges'"), 2);
}

}  // namespace
}  // namespace zentavo::test
