#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"
#include "services/period_analysis.h"
#include "services/tax_items.h"

// One year of a data owner's bookings gathered for the income tax return: per item its sum,
// its bookings and what is missing for it (receipts, payments by transfer), totals per form,
// the business-flagged bookings apart (they belong to another return), and the year's income
// and spending against the year before.
namespace zentavo::services {

struct TaxBooking {
    std::int64_t id = 0;
    std::string datum;  // YYYY-MM-DD
    std::string beschreibung;
    std::string kategorie;
    std::string kategorie2;
    std::string konto;
    double betrag = 0.0;     // signed, as booked
    double anteil = 100.0;   // percent of it that counts for the item
    double angesetzt = 0.0;  // what counts for the item: payments positive for expense items, credits for income items
    bool von_hand = false;   // put into the item booking by booking
    std::optional<std::filesystem::path> beleg;  // the receipt file, when it exists in the receipts folder
    bool ohne_beleg = false;   // above the threshold without a receipt
    bool bar_bezahlt = false;  // paid in cash where the item needs a payment to an account
};

struct TaxItemYear {
    const TaxItem* item = nullptr;
    double summe = 0.0;
    std::int64_t anzahl = 0;
    std::int64_t ohne_beleg = 0;
    std::int64_t bar_bezahlt = 0;
    std::vector<TaxBooking> buchungen;  // by date
};

struct TaxFormTotal {
    std::string formular;
    double einnahmen = 0.0;  // the sums of its income items
    double ausgaben = 0.0;   // the sums of its expense items
    std::int64_t anzahl = 0;
};

struct BusinessBookings {
    double einnahmen = 0.0;
    double ausgaben = 0.0;  // positive
    double summe = 0.0;     // einnahmen - ausgaben
    std::int64_t anzahl = 0;
    std::vector<TaxBooking> buchungen;
};

struct TaxYear {
    int jahr = 0;
    double beleg_schwelle = DEFAULT_RECEIPT_THRESHOLD;
    std::vector<TaxItemYear> posten;  // every item, in the order of tax_items()
    std::vector<TaxFormTotal> formulare;  // every form, in the order of tax_forms()
    BusinessBookings geschaeftlich;
    AnalysisData jahresueberblick;  // the year against the year before
};

// Whether an account name stands for cash ("Bar", "Bargeld", "Kasse", ...).
bool is_cash_account(std::string_view konto);

// Throws ValidationError for a year outside 1900 to 9999.
TaxYear fetch_tax_year(db::Connection& c, const std::string& owner, int jahr, const std::filesystem::path& receipts_dir);

}  // namespace zentavo::services
