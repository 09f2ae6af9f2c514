#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"
#include "services/filters.h"

// The booking grid: every booking of a filter as one JSON array, and the edits the grid makes
// (one field, the whole booking, a selection). Every statement is limited to one data owner.
namespace zentavo::services {

struct GridFilter {
    WhereFilter where;                     // its owner is the data owner
    std::optional<std::string> q;          // any of the text columns contains it
    std::optional<std::string> kommentar;  // the comment contains it
};

// The JSON array of booking objects, newest first (date, then id, descending), written as the
// rows are read.
std::string grid_bookings_json(db::Connection& c, const GridFilter& filter);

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
