#pragma once

#include <cstdint>
#include <optional>

#include "db/db.h"
#include "services/filters.h"
#include "util/dates.h"

// Why a page's period shows no booking, and where the owner's bookings are instead: the pages
// keep their defaults (the current month) and say so when a ledger of last year's statements
// would otherwise look empty.
namespace zentavo::services {

struct PeriodHint {
    enum class Kind {
        shown,         // the filter selects bookings: nothing to say
        no_bookings,   // the ledger has none at all
        filtered_out,  // the period has bookings, the other filters hide them all
        other_period,  // the period has none, other periods have
    };
    Kind kind = Kind::shown;
    std::int64_t hidden = 0;           // filtered_out: the period's bookings
    std::optional<util::Date> latest;  // other_period: the latest booking
    // other_period: `latest` passes the page's filters other than the period; otherwise it is the
    // ledger's latest and a link to it drops those filters.
    bool latest_keeps_filters = false;
};

// `filter` is the page's whole filter, its period (years, months, day, von/bis) included.
PeriodHint period_hint(db::Connection& c, const WhereFilter& filter);

}  // namespace zentavo::services
