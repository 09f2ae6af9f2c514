/*
 * Works out why a filter selects no bookings by counting with ever wider filters: the whole
 * filter, then its period alone, then the owner alone. The first count that settles the question
 * ends the search. A latest date is looked up only when the owner has bookings but the period has
 * none.
 */
#include "services/period_hint.h"

#include <optional>
#include <string>

#include "services/booking_sums.h"

namespace zentavo::services {

namespace {

std::int64_t count_of(db::Connection& c, const WhereFilter& filter) {
    // Pages ask on every opening: the kept groups answer the filters they can without walking
    // the period's bookings.
    if (const std::optional<std::int64_t> kept = kept_booking_count(c, filter)) return *kept;
    const WhereClause where = build_indexed_where(filter);
    const auto row = c.execute("SELECT COUNT(*) FROM buchungen WHERE " + where.text(), where.params).fetchone();
    return row ? (*row)[0].as_int(0) : 0;
}

std::optional<util::Date> latest_of(db::Connection& c, const WhereFilter& filter) {
    const WhereClause where = build_where(filter);
    const auto row = c.execute("SELECT MAX(strftime('%Y-%m-%d', datum)) FROM buchungen WHERE " + where.text(), where.params).fetchone();
    // MAX over no rows still gives one row, holding null, so it is the null that tells of an empty
    // selection.
    if (!row || (*row)[0].is_null()) return std::nullopt;
    return util::parse_iso_date((*row)[0].as_text());
}

// Begins with a default filter, so whatever is not copied here no longer narrows the count.
WhereFilter period_only(const WhereFilter& filter) {
    WhereFilter period;
    period.owner = filter.owner;
    period.year = filter.year;
    period.month = filter.month;
    period.datum = filter.datum;
    period.von = filter.von;
    period.bis = filter.bis;
    return period;
}

WhereFilter without_period(WhereFilter filter) {
    filter.year.reset();
    filter.month.reset();
    filter.datum.reset();
    filter.von.reset();
    filter.bis.reset();
    return filter;
}

}  // namespace

PeriodHint period_hint(db::Connection& c, const WhereFilter& filter) {
    PeriodHint hint;
    if (count_of(c, filter) > 0) return hint;
    if (const std::int64_t in_period = count_of(c, period_only(filter)); in_period > 0) {
        hint.kind = PeriodHint::Kind::filtered_out;
        hint.hidden = in_period;
        return hint;
    }
    WhereFilter owner_only;
    owner_only.owner = filter.owner;
    if (count_of(c, owner_only) == 0) {
        hint.kind = PeriodHint::Kind::no_bookings;
        return hint;
    }
    hint.kind = PeriodHint::Kind::other_period;
    hint.latest = latest_of(c, without_period(filter));
    // Must be set before the fallback fills latest, or a date found without the page's filters
    // would claim to pass them.
    hint.latest_keeps_filters = hint.latest.has_value();
    if (!hint.latest) hint.latest = latest_of(c, owner_only);
    return hint;
}

}  // namespace zentavo::services
