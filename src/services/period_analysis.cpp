#include "services/period_analysis.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <map>
#include <stdexcept>

#include "db/db.h"
#include "util/dates.h"
#include "util/text.h"

namespace zentavo::services {

namespace {

using namespace std::chrono;

struct DaySums {
    double einnahmen = 0.0;
    double ausgaben = 0.0;
};

std::map<std::string, DaySums> fetch_day_sums(db::Connection& c, const WhereFilter& filter) {
    const WhereClause where = build_indexed_where(filter);
    return db::transaction(c, [&](db::Connection& c) {
        std::map<std::string, DaySums> sums;
        for (const db::Row& row : c.execute("SELECT strftime('%Y-%m-%d', datum) AS tag, SUM(IFNULL(haben, 0)), SUM(IFNULL(soll, 0)) FROM buchungen "
                                            "WHERE " + where.text() + " GROUP BY tag",
                                            where.params)
                                      .fetchall()) {
            sums[row[0].as_text()] = {row[1].as_double(0.0), row[2].as_double(0.0)};
        }
        return sums;
    });
}

double savings_rate(const AnalysisSide& side) { return side.haben > 0 ? side.cashflow / side.haben * 100.0 : 0.0; }

// Totals, category sums and month sums of one side from a single pass over its bookings,
// grouped by month and category; read in the caller's connection.
AnalysisSide fetch_side(db::Connection& c, const WhereFilter& filter) {
    const WhereClause where = build_indexed_where(filter);
    std::map<std::string, AnalysisCategory> categories;
    std::map<int, AnalysisMonth> months;
    AnalysisSide side;
    // Null and empty both mean "no category": one entry, not two with the same name.
    for (const db::Row& row : c.execute("SELECT CAST(strftime('%m', datum) AS INTEGER) AS monat, IFNULL(kategorie, '') AS kat, SUM(haben), SUM(soll), "
                                        "SUM(haben - soll) FROM buchungen WHERE " + where.text() + " GROUP BY monat, kat",
                                        where.params)
                                  .fetchall()) {
        const double haben = row[2].as_double(0.0), soll = row[3].as_double(0.0), cashflow = row[4].as_double(0.0);
        side.haben += haben;
        side.soll += soll;
        side.cashflow += cashflow;
        AnalysisCategory& category = categories[row[1].as_text()];
        category.haben += haben;
        category.soll += soll;
        if (row[0].is_null()) continue;
        AnalysisMonth& month = months[static_cast<int>(row[0].as_int())];
        month.haben += haben;
        month.soll += soll;
        month.cashflow += cashflow;
    }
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

double relative_change(double difference, double base) { return base > 0 ? difference / base * 100.0 : 0.0; }

}  // namespace

CalendarMonth fetch_calendar_month(db::Connection& c, const std::optional<std::string>& owner, int year, int month, const std::optional<std::string>& konto) {
    if (month < 1 || month > 12) throw std::invalid_argument(fmt::format("Ungültiger Monat: {}", month));
    if (year < 1 || year > 9999) throw std::invalid_argument(fmt::format("Ungültiges Jahr: {}", year));
    WhereFilter filter;
    filter.owner = owner;
    filter.year = std::vector<int>{year};
    filter.month = std::vector<int>{month};
    filter.konto = konto;
    const auto sums = fetch_day_sums(c, filter);

    CalendarMonth calendar;
    calendar.year = year;
    calendar.month = month;
    const year_month current{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)}};
    const unsigned last = static_cast<unsigned>((current / std::chrono::last).day());
    for (unsigned d = 1; d <= last; ++d) {
        CalendarDay day;
        day.date = util::format_date(current / std::chrono::day{d});
        day.tag = static_cast<int>(d);
        if (const auto found = sums.find(day.date); found != sums.end()) {
            day.einnahmen = found->second.einnahmen;
            day.ausgaben = found->second.ausgaben;
        }
        calendar.einnahmen += day.einnahmen;
        calendar.ausgaben += day.ausgaben;
        calendar.days.push_back(std::move(day));
    }
    calendar.gesamt = calendar.einnahmen - calendar.ausgaben;
    calendar.first_weekday = static_cast<int>(weekday{sys_days{current / 1}}.iso_encoding()) - 1;
    return calendar;
}

AnalysisData fetch_analysis_data(db::Connection& c, const WhereFilter& filter, std::optional<int> compare_year) {
    const bool comparing = compare_year.has_value();
    WhereFilter comparison = filter;
    if (comparing) comparison.year = std::vector<int>{*compare_year};

    AnalysisData data;
    db::transaction(c, [&](db::Connection& c) {
        c.begin();  // both sides from one snapshot
        data.current = fetch_side(c, filter);
        if (comparing) data.previous = fetch_side(c, comparison);
    });
    const AnalysisSide& now = data.current;
    const AnalysisSide& before = data.previous;
    data.deltas = {now.haben - before.haben, now.soll - before.soll, now.cashflow - before.cashflow, now.sparquote - before.sparquote};
    // Without a comparison there is no change to express: every relative change stays 0.
    if (comparing) {
        data.deltas_pct = {relative_change(data.deltas.haben, before.haben), relative_change(data.deltas.soll, before.soll),
                           relative_change(data.deltas.cashflow, std::fabs(before.cashflow)), data.deltas.sparquote};
    }
    return data;
}

}  // namespace zentavo::services
