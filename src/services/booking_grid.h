#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "services/filters.h"

// The booking grid: every booking of a filter as one JSON array, and the edits the grid makes
// (one field, the whole booking, a selection). Every statement is limited to one data owner.
namespace zentavo::services {

struct GridFilter {
    WhereFilter where;                     // its owner is the data owner
    std::optional<std::string> q;          // any of the text columns contains it, or the amount is it
    std::optional<std::string> kommentar;  // the comment contains it
};

// The JSON array of booking objects, newest first (date, then id, descending), written as the
// rows are read.
std::string grid_bookings_json(db::Connection& c, const GridFilter& filter);

// One page of the filter's bookings in a chosen order, for a ledger too large to send whole.
struct GridPageRequest {
    std::int64_t seite = 1;                // 1-based; past the end: the last page
    std::int64_t pro_seite = 100;          // bounded by GRID_PAGE_MOST
    std::string sort = "datum";            // a field of grid_sort_field, else the date
    bool absteigend = true;
    std::optional<std::int64_t> zeige;     // the page that holds this booking, when it is in the filter
};
constexpr std::int64_t GRID_PAGE_MOST = 500;

// Whether the grid can order its pages by this booking field.
bool is_grid_sort_field(const std::string& field);

// {"zeilen": [booking objects], "gesamt": n, "summe": signed sum of the filter, "seite",
// "seiten", "pro_seite"}; the sum is added up in cents.
std::string grid_page_json(db::Connection& c, const GridFilter& filter, const GridPageRequest& page);

// An amount as people write it ("54,37", "54.37", "-54,37", "−1.234,56 €"), in cents;
// `with_sign` when the text carries a sign. None for any other text.
struct TypedAmount {
    std::int64_t cents = 0;
    bool with_sign = false;
};
std::optional<TypedAmount> typed_amount(std::string_view text);

// Sets the signed amount of a booking (debit for a minus, credit for a plus); an amount typed
// without sign stays on the booking's side. Returns the stored signed amount, none when the owner
// has no such booking.
std::optional<double> set_booking_amount(db::Connection& c, const std::string& owner, std::int64_t id, const TypedAmount& amount);

// The columns the grid may change one at a time.
bool is_grid_field(const std::string& field);

// Sets one column (checked with is_grid_field) and marks the booking as edited by hand; false
// when the owner has no such booking.
bool set_booking_field(db::Connection& c, const std::string& owner, std::int64_t id, const std::string& field, const db::Value& value);

// The whole booking as the grid's edit dialog sends it (texts trimmed by the caller).
struct GridBooking {
    std::string datum;  // YYYY-MM-DD
    std::string art, beschreibung, kategorie;
    std::optional<std::string> kategorie2, kommentar, konto, gegen_iban;
    bool geschaeftlich = false;
    double soll = 0.0, haben = 0.0;
};

// Saves it and returns the booking object as stored (without beleg_pfad) as JSON text; none when
// the owner has no such booking.
std::optional<std::string> replace_booking(db::Connection& c, const std::string& owner, std::int64_t id, const GridBooking& booking);

enum class GridBulkAction { remove, set_geschaeftlich, unset_geschaeftlich, set_field };

// One statement over the owner's bookings among `ids`; returns the number of bookings changed.
// `field` (kategorie, kommentar or kategorie2) and `value` are used by set_field.
std::int64_t apply_grid_bulk(db::Connection& c, const std::string& owner, const std::vector<std::int64_t>& ids, GridBulkAction action,
                             const std::string& field = "", const db::Value& value = db::Value());

}  // namespace zentavo::services
