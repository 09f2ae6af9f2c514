/*
 * Builds the month calendar and the year comparison from booking sums. Both take the sums the
 * database keeps per group when these can answer the filter, and otherwise scan the bookings. The
 * calendar lays day sums over every date of the month; the analysis folds (month, category) groups
 * into totals, categories and a month series per side, then subtracts the sides. Amounts are
 * doubles, so the order of addition can change the last bits of a result.
 */
#include "services/period_analysis.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <map>
#include <stdexcept>

#include "db/date_reader.h"
#include "db/db.h"
#include "services/booking_scan.h"
#include "services/booking_sums.h"
#include "util/dates.h"
#include "util/text.h"

namespace zentavo::services {

namespace {

using namespace std::chrono;

struct DaySums {
    double einnahmen = 0.0;
    double ausgaben = 0.0;
};

// The fallback when no kept groups are used. A missing amount counts as 0, and bookings without a
// day gather under "", a key that no calendar date looks up.
std::map<std::string, DaySums> fetch_day_sums(db::Connection& c, const WhereFilter& filter) {
    return db::transaction(c, [&](db::Connection&) {
        std::map<std::string, DaySums> sums;
        scan_bookings(c, filter, "haben, soll", [&](const db::RowView& row, const std::optional<std::string>& day) {
            DaySums& sum = sums[day.value_or("")];
            // The selected columns are read from index 1 on, in the order of the list passed to
            // scan_bookings; a change to that list must shift these indexes too.
            sum.einnahmen += row.number(1).value_or(0.0);
            sum.ausgaben += row.number(2).value_or(0.0);
        });
        return sums;
    });
}

// Percent of income left over: income 2000 and cashflow 500 give 25. Without income the rate is 0
// rather than a division by zero; it turns negative when the cashflow does.
double savings_rate(const AnalysisSide& side) { return side.haben > 0 ? side.cashflow / side.haben * 100.0 : 0.0; }

// The sums of one side per (month, category): from the kept groups where the filter allows, else
// from a single pass over its bookings, each group summed in the bookings' index order (the sums
// of the grouped statement this replaces, to the last bit).
std::vector<MonthCategorySums> fetch_groups(db::Connection& c, const WhereFilter& filter) {
    if (std::optional<std::vector<MonthCategorySums>> kept = kept_month_category_sums(c, filter)) return *std::move(kept);
    // The ordered key decides the order of the result: an empty optional sorts before every month
    // number, then categories follow by their bytes. fetch_side adds the groups up in just this
    // order.
    std::map<std::pair<std::optional<int>, std::string>, MonthCategorySums> groups;
    scan_bookings(c, filter, "IFNULL(kategorie, ''), haben, soll", [&](const db::RowView& row, const std::optional<std::string>& day) {
        const std::optional<int> month = day ? std::optional<int>(db::DateReader::month_of(*day)) : std::nullopt;
        MonthCategorySums& sums = groups[{month, std::string(row.text(1).value_or(""))}];
        const std::optional<double> haben = row.number(2), soll = row.number(3);
        if (haben) sums.haben += *haben;
        if (soll) sums.soll += *soll;
        // Only a booking with both amounts adds to the cashflow, as SQL's SUM(haben - soll) skips
        // a null difference. The cashflow of a group can therefore differ from its haben minus its
        // soll.
        if (haben && soll) sums.cashflow += *haben - *soll;
    });
    std::vector<MonthCategorySums> result;
    for (auto& [key, sums] : groups) {
        // Month and category live only in the map key until here, so they are copied into each
        // group before it is moved out.
        sums.month = key.first;
        sums.kategorie = key.second;
        result.push_back(std::move(sums));
    }
    return result;
}

// Totals, category sums and month sums of one side from its (month, category) groups, added up in
// their order (month, no month first; category by its bytes); read in the caller's connection.
AnalysisSide fetch_side(db::Connection& c, const WhereFilter& filter) {
    std::map<std::string, AnalysisCategory> categories;
    std::map<int, AnalysisMonth> months;
    AnalysisSide side;
    // Null and empty both mean "no category": one entry, not two with the same name.
    for (const MonthCategorySums& sums : fetch_groups(c, filter)) {
        side.haben += sums.haben;
        side.soll += sums.soll;
        side.cashflow += sums.cashflow;
        AnalysisCategory& category = categories[sums.kategorie];
        category.haben += sums.haben;
        category.soll += sums.soll;
        // A group without a month has already counted in the totals and its category but has no
        // place in the series, so the months can add up to less than the totals.
        if (!sums.month) continue;
        AnalysisMonth& month = months[*sums.month];
        month.haben += sums.haben;
        month.soll += sums.soll;
        month.cashflow += sums.cashflow;
    }
    // Needs the finished totals; the rate is worked out once from the sums, not averaged over
    // groups or months.
    side.sparquote = savings_rate(side);
    for (auto& [name, category] : categories) {  // byte order of the names, as SQLite sorts text
        category.kategorie = name;
        side.categories.push_back(category);
    }
    for (auto& [number, month] : months) {
        month.month = number;
        side.timeseries.push_back(month);
    }
    return side;
}

// A base of zero or below gives 0. From 1000 to 1200 the difference of 200 gives 20 percent.
double relative_change(double difference, double base) { return base > 0 ? difference / base * 100.0 : 0.0; }

}  // namespace

CalendarMonth fetch_calendar_month(db::Connection& c, const std::optional<std::string>& owner, int year, int month, const std::optional<std::string>& konto,
                                   SumsFrom from) {
    // Checked before anything is read, since the month is later cast to unsigned and the year has
    // to fit the four digits of a date text.
    if (month < 1 || month > 12) throw std::invalid_argument(fmt::format("Ungültiger Monat: {}", month));
    if (year < 1 || year > 9999) throw std::invalid_argument(fmt::format("Ungültiges Jahr: {}", year));
    WhereFilter filter;
    filter.owner = owner;
    filter.year = std::vector<int>{year};
    filter.month = std::vector<int>{month};
    filter.konto = konto;
    filter.ohne_umbuchungen = true;
    std::map<std::string, DaySums> sums;
    // An empty optional, from the caller's choice of source or from kept_groups itself, leads to
    // the scan. An engaged but empty list is an answer too: a month without bookings.
    if (const auto kept = from == SumsFrom::kept_groups ? kept_groups(c, filter, {"tag", "", {}, KeptBy::day}) : std::nullopt) {
        for (const KeptGroup& group : *kept) sums[group.keys[0].as_text()] = {group.haben, group.soll};
    } else {
        sums = fetch_day_sums(c, filter);
    }

    CalendarMonth calendar;
    calendar.year = year;
    calendar.month = month;
    const year_month current{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)}};
    // The calendar library finds the month's length, leap years included: 29 for February 2024.
    const unsigned last = static_cast<unsigned>((current / std::chrono::last).day());
    for (unsigned d = 1; d <= last; ++d) {
        CalendarDay day;
        // This text is the lookup key into the sums, so it must have the same form as the day
        // texts read from the database.
        day.date = util::format_date(current / std::chrono::day{d});
        day.tag = static_cast<int>(d);
        if (const auto found = sums.find(day.date); found != sums.end()) {
            day.einnahmen = found->second.einnahmen;
            day.ausgaben = found->second.ausgaben;
        }
        // The totals add up the days shown, so they always agree with the list; a day without
        // bookings adds 0.
        calendar.einnahmen += day.einnahmen;
        calendar.ausgaben += day.ausgaben;
        calendar.days.push_back(std::move(day));
    }
    calendar.gesamt = calendar.einnahmen - calendar.ausgaben;
    // ISO counts Monday as 1 and Sunday as 7, hence the minus 1: 1 May 2024, a Wednesday, gives 2.
    calendar.first_weekday = static_cast<int>(weekday{sys_days{current / 1}}.iso_encoding()) - 1;
    return calendar;
}

AnalysisData fetch_analysis_data(db::Connection& c, const WhereFilter& filter, std::optional<int> compare_year) {
    const bool comparing = compare_year.has_value();
    WhereFilter comparison = filter;
    // Only the year is swapped; owner, months and all other conditions stay, so both sides cover
    // the same selection.
    if (comparing) comparison.year = std::vector<int>{*compare_year};

    AnalysisData data;
    db::transaction(c, [&](db::Connection&) {
        c.begin();  // both sides from one snapshot
        data.current = fetch_side(c, filter);
        if (comparing) data.previous = fetch_side(c, comparison);
    });
    const AnalysisSide& now = data.current;
    const AnalysisSide& before = data.previous;
    // Without a comparison year the previous side is all zeros, so the differences equal the
    // current values.
    data.deltas = {now.haben - before.haben, now.soll - before.soll, now.cashflow - before.cashflow, now.sparquote - before.sparquote};
    // Without a comparison there is no change to express: every relative change stays 0.
    if (comparing) {
        // Cashflow can be negative, so its size serves as the base: from -200 to 100 the
        // difference 300 gives 150 percent, where the signed base would give 0. The savings rate
        // is already a percentage, so its plain difference is passed on: 20 to 25 gives 5.
        data.deltas_pct = {relative_change(data.deltas.haben, before.haben), relative_change(data.deltas.soll, before.soll),
                           relative_change(data.deltas.cashflow, std::fabs(before.cashflow)), data.deltas.sparquote};
    }
    return data;
}

}  // namespace zentavo::services
