#pragma once

#include <functional>
#include <optional>
#include <string>

#include "db/db.h"
#include "services/filters.h"

namespace zentavo::services {

// A booking as scan_bookings hands it over: its row (the requested columns from 1 on) and its
// date as strftime('%Y-%m-%d') reads it, none where SQLite reads no date.
using BookingVisit = std::function<void(const db::RowView& row, const std::optional<std::string>& day)>;

// Steps through the bookings `filter` selects, narrowed by `conditions` (fixed SQL, values bound
// from `params`), in the order of the owner/date index. That is the order in which SQLite's
// grouped statements over the index meet the bookings, so sums added in it are theirs to the
// last bit. Each date is read once per distinct date (db::DateReader) instead of by a date
// function per booking.
void scan_bookings(db::Connection& c, const WhereFilter& filter, const std::string& columns, const BookingVisit& visit, const std::string& conditions = "",
                   const db::Params& params = {});

}  // namespace zentavo::services
