#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"
#include "services/filters.h"
#include "util/dates.h"

// Single bookings as the entry form, the edit form and the booking list change them. Every
// statement is limited to the bookings of one data owner.
namespace zentavo::services {

// The fields of the entry and edit forms as submitted (texts trimmed).
struct BookingForm {
    std::string datum, betrag, typ, art, beschreibung, kategorie, kategorie2, konto, gegen_iban, kommentar;
    bool manually_edit = false;
    bool geschaeftlich = false;
};

// A date and an amount read from a form: "Ausgaben" (the default type) makes the amount the
// debit, any other type the credit.
struct EnteredAmount {
    util::Date datum;
    double soll = 0.0;
    double haben = 0.0;
};

// Throws ValidationError with a German message for an amount or a date that does not read.
EnteredAmount read_entered_amount(const std::string& datum, const std::string& betrag, const std::string& typ);

// What keeps a form from being stored: the field to mark ("datum", "betrag", "kategorie",
// "konto") and the German message. The entry form needs an account, the edit form does not.
enum class FormKind { entry, edit };
struct FormProblem {
    std::string field;
    std::string message;
};
std::optional<FormProblem> booking_form_problem(const BookingForm& form, FormKind kind);

// The manual entry: checks the required fields and stores the booking as edited by hand.
// Returns the new booking's id.
std::int64_t insert_manual_booking(db::Connection& c, const std::string& owner, const BookingForm& form);

// One booking as the edit form shows it.
struct BookingRecord {
    std::int64_t id = 0;
    std::string datum;  // YYYY-MM-DD
    std::string art, beschreibung;
    double soll = 0.0, haben = 0.0;
    std::string kategorie, kategorie2, konto, gegen_iban, erzeugt_am, import_hash;
    int manually_edit = 0;
    std::optional<std::string> beleg_pfad;
    int geschaeftlich = 0;
    std::string kommentar;
    bool has_beleg_column = false;
    bool has_geschaeftlich_column = false;
    bool has_kommentar_column = false;
};

std::optional<BookingRecord> fetch_booking(db::Connection& c, const std::string& owner, std::int64_t id);

// The stored receipt reference; none when the booking has none, is not the owner's, or the
// table has no receipt column.
std::optional<std::string> fetch_beleg_pfad(db::Connection& c, const std::string& owner, std::int64_t id);
void set_beleg_pfad(db::Connection& c, const std::string& owner, std::int64_t id, const std::optional<std::string>& beleg_pfad);

// What saving the edit form does to the receipt reference.
enum class BelegChange { keep, replace, remove };

// Saves the edit form; false when the owner has no such booking (nothing changed).
bool update_booking(db::Connection& c, const std::string& owner, std::int64_t id, const BookingForm& form, BelegChange beleg,
                    const std::optional<std::string>& new_beleg_pfad = std::nullopt);

// False when the owner has no such booking.
bool delete_booking(db::Connection& c, const std::string& owner, std::int64_t id);

enum class BulkAction { remove, set_geschaeftlich, unset_geschaeftlich, set_kategorie, set_kategorie2 };
std::optional<BulkAction> bulk_action_named(const std::string& name);
// Applies one action to the owner's bookings among `ids` in one statement; returns how many
// bookings changed. Every action marks them as edited by hand.
std::int64_t apply_bulk_action(db::Connection& c, const std::string& owner, const std::vector<std::int64_t>& ids, BulkAction action,
                               const std::optional<std::string>& value = std::nullopt);

// Values as the CSV exports write them: amounts with two decimals and a decimal comma, no
// thousands separator ("1234,50", null "0,00"); dates as DD.MM.YYYY, a value that reads as no
// date as stored.
std::string csv_amount(const db::Value& value);
std::string csv_date(const db::Value& value);

// The filtered bookings as a CSV file (";" separated, CRLF, decimal comma, dd.mm.yyyy): year,
// months, account, category, subcategory and description of the filter; amount bounds and
// exclusions do not narrow it. Returns the text and the number of bookings.
struct CsvExport {
    std::string text;
    std::int64_t count = 0;
};
CsvExport export_bookings_csv(db::Connection& c, const FilterParams& params, const std::string& owner);

}  // namespace zentavo::services
