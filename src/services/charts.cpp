#include "services/charts.h"

#include <algorithm>
#include <array>
#include <chrono>

#include <fmt/format.h>

#include "db/date_reader.h"
#include "services/booking_scan.h"
#include "services/booking_sums.h"
#include "services/filters.h"
#include "util/dates.h"
#include "util/errors.h"

namespace zentavo::services {

namespace {

// How one chart source groups, labels, narrows and orders. Only these fixed texts enter the
// statement; every value is bound.
enum class GroupKey { text, month, day };

struct ChartSource {
    const char* name;
    const char* group;        // SQL expression of a text key; the date's month or day for the others
    GroupKey key;
    const char* condition;    // extra condition, or nullptr
    bool by_kategorie;        // the kategorie argument narrows this source
    bool by_spending;         // order by the sum of debits, largest first; else by the key
};

constexpr std::array<ChartSource, 6> SOURCES{{
    {"kategorie", "IFNULL(kategorie, 'Sonstiges')", GroupKey::text, nullptr, false, true},
    {"unterkategorie", "kategorie2", GroupKey::text, "kategorie2 IS NOT NULL AND kategorie2 <> ''", true, true},
    {"monat", "NULL", GroupKey::month, nullptr, false, false},
    {"konto", "IFNULL(konto, '\xE2\x80\x93')", GroupKey::text, nullptr, false, true},
    {"tag", "NULL", GroupKey::day, nullptr, false, false},
    {"kategorie_monat", "NULL", GroupKey::month, nullptr, true, false},
}};

// A SUM(IFNULL(x, 0)) of a group: every booking's value added in the order scan_bookings hands
// them over, as SQLite adds them.
struct Sums {
    double soll = 0.0;
    double haben = 0.0;
    std::int64_t count = 0;
    void add(const KeptGroup& group) {
        soll += group.soll;
        haben += group.haben;
        count += group.count;
    }
    void add(const db::RowView& row, std::size_t soll_column) {
        soll += row.number(soll_column).value_or(0.0);
        haben += row.number(soll_column + 1).value_or(0.0);
        ++count;
    }
};

const ChartSource& chart_source(const std::string& name) {
    for (const ChartSource& source : SOURCES) {
        if (name == source.name) return source;
    }
    throw ValidationError("Unbekannte Datenquelle");
}

double metric_value(ChartMetric metric, double soll, double haben) {
    switch (metric) {
        case ChartMetric::soll: return soll;
        case ChartMetric::haben: return haben;
        case ChartMetric::saldo: break;
    }
    return haben - soll;
}

// Transfers between own accounts are left out unless asked for: they are neither income nor
// spending. Without a chosen account the figures are euros: accounts of other currencies stay out.
WhereFilter owner_filter(const std::string& owner, std::vector<int> years, std::vector<int> months, const std::optional<std::string>& konto,
                         bool umbuchungen = false) {
    WhereFilter filter;
    filter.ohne_umbuchungen = !umbuchungen;
    filter.nur_euro = !konto || konto->empty();
    filter.owner = owner;
    if (!years.empty()) filter.year = std::move(years);
    if (!months.empty()) filter.month = std::move(months);
    filter.konto = konto;
    return filter;
}

// ---- time axis --------------------------------------------------------------------------------

// A day as strftime('%Y-%m-%d') gives it. SQLite keeps a day past the month's end ("2025-02-30")
// in its month; as a day of the axis it is the day it runs over to (2 March).
std::optional<util::Date> calendar_day(const std::string& text) {
    const auto digits = [&](std::size_t from, std::size_t count) {
        int value = 0;
        for (std::size_t i = from; i < from + count; ++i) {
            if (text[i] < '0' || text[i] > '9') return -1;
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    const int year = digits(0, 4), month = digits(5, 2), day = digits(8, 2);
    if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
    return util::Date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)}, std::chrono::day{static_cast<unsigned>(day)}};
}

enum class Step { day, week, month };

std::string step_name(Step step) {
    switch (step) {
        case Step::day: return "tag";
        case Step::week: return "woche";
        case Step::month: break;
    }
    return "monat";
}

// Days up to two months, ISO weeks up to a year and a week, months beyond: at most some sixty
// bars, each wide enough to read.
Step step_for_span(const std::map<util::Date, Sums>& days) {
    if (days.empty()) return Step::day;
    const auto span = (std::chrono::sys_days{days.rbegin()->first} - std::chrono::sys_days{days.begin()->first}).count();
    if (span < 62) return Step::day;
    if (span < 371) return Step::week;
    return Step::month;
}

// The query's years and months: a period with no allowed day is no gap to fill.
struct PeriodFilter {
    const std::vector<int>& years;
    const std::vector<int>& months;
    bool allows(const util::Date& day) const {
        const int year = static_cast<int>(day.year());
        const int month = static_cast<int>(static_cast<unsigned>(day.month()));
        return (years.empty() || std::find(years.begin(), years.end(), year) != years.end()) &&
               (months.empty() || std::find(months.begin(), months.end(), month) != months.end());
    }
};

struct TimeGroup {
    std::string label;
    Sums sums;
    GroupSelection selection;
};

std::chrono::sys_days monday_of(std::chrono::sys_days day) {
    return day - std::chrono::days{std::chrono::weekday{day}.iso_encoding() - 1};
}

// A period of the axis: its first day and the first day of the next one.
struct Period {
    std::chrono::sys_days first, next;
};

// The period of `step` that holds `day`.
Period period_of(Step step, const util::Date& day) {
    using namespace std::chrono;
    switch (step) {
        case Step::day: return {sys_days{day}, sys_days{day} + days{1}};
        case Step::week: {
            const sys_days monday = monday_of(sys_days{day});
            return {monday, monday + days{7}};
        }
        case Step::month: break;
    }
    const year_month month{day.year(), day.month()};
    return {sys_days{month / 1}, sys_days{(month + months{1}) / 1}};
}

// A period's label ("15.03.", "KW 11/2024", "Mär 2024") and the booking list's selection of it.
TimeGroup time_group(Step step, const Period& period, bool one_year) {
    using namespace std::chrono;
    const util::Date first{period.first};
    const std::string german = util::format_german_date(first);  // 15.03.2024
    TimeGroup group;
    switch (step) {
        case Step::day:
            group.label = one_year ? german.substr(0, 6) : german;
            group.selection = {{"datum", util::format_date(first)}};
            break;
        case Step::week: {
            // The ISO week belongs to the year of its Thursday.
            const year_month_day thursday{period.first + days{3}};
            const auto week = (period.first + days{3} - sys_days{thursday.year() / January / 1}).count() / 7 + 1;
            group.label = fmt::format("KW {}/{}", week, static_cast<int>(thursday.year()));
            group.selection = {{"von", util::format_date(first)}, {"bis", util::format_date(util::Date{period.next - days{1}})}};
            break;
        }
        case Step::month:
            group.label = month_abbreviation(static_cast<int>(static_cast<unsigned>(first.month()))) + " " + std::to_string(static_cast<int>(first.year()));
            group.selection = {{"year", std::to_string(static_cast<int>(first.year()))}, {"month", std::to_string(static_cast<unsigned>(first.month()))}};
            break;
    }
    return group;
}

// Sums of the days read by period, from the first to the last period with bookings; periods
// between them appear with 0 (and no selection) when the filter allows one of their days.
std::vector<TimeGroup> time_groups(const std::map<util::Date, Sums>& read_days, Step step, const PeriodFilter& allowed) {
    using namespace std::chrono;
    // A day past its month's end counts in its month, as SQLite groups it, and on a day or week
    // axis on the day it runs over to.
    std::map<util::Date, Sums> by_day;
    for (const auto& [day, sums] : read_days) {
        Sums& into = by_day[step == Step::month ? util::Date{day.year(), day.month(), std::chrono::day{1}} : util::Date{sys_days{day}}];
        into.soll += sums.soll;
        into.haben += sums.haben;
        into.count += sums.count;
    }
    std::vector<TimeGroup> groups;
    if (by_day.empty()) return groups;
    const bool one_year = by_day.begin()->first.year() == by_day.rbegin()->first.year();
    auto next_day = by_day.begin();
    const sys_days last{by_day.rbegin()->first};
    for (Period period = period_of(step, by_day.begin()->first); period.first <= last; period = period_of(step, util::Date{period.next})) {
        TimeGroup group = time_group(step, period, one_year);
        bool filled = false;
        for (; next_day != by_day.end() && sys_days{next_day->first} < period.next; ++next_day) {
            group.sums.soll += next_day->second.soll;
            group.sums.haben += next_day->second.haben;
            group.sums.count += next_day->second.count;
            filled = true;
        }
        if (!filled) {
            bool any_allowed = false;
            for (sys_days day = period.first; day < period.next && !any_allowed; day += days{1}) any_allowed = allowed.allows(util::Date{day});
            if (!any_allowed) continue;
            group.selection.clear();  // no bookings to open
        }
        groups.push_back(std::move(group));
    }
    return groups;
}

// The booking list's selection of a text group: its category, subcategory or account. The
// placeholder of bookings without account selects nothing, so it has none.
GroupSelection text_selection(const ChartQuery& query, const std::string& key) {
    if (query.source == "kategorie") return {{"kategorie", key}};
    if (query.source == "unterkategorie") {
        GroupSelection selection{{"kategorie2", key}};
        if (query.kategorie) selection["kategorie"] = *query.kategorie;
        return selection;
    }
    if (key == "\xE2\x80\x93") return {};
    return {{"konto", key}};
}

}  // namespace

ChartMetric chart_metric(const std::string& name) {
    if (name == "soll") return ChartMetric::soll;
    if (name == "haben") return ChartMetric::haben;
    return ChartMetric::saldo;
}

const std::string& month_abbreviation(int month) {
    static const std::array<std::string, 12> names{"Jan", "Feb", "M\xC3\xA4r", "Apr", "Mai", "Jun", "Jul", "Aug", "Sep", "Okt", "Nov", "Dez"};
    static const std::string none;
    return month >= 1 && month <= 12 ? names[static_cast<std::size_t>(month - 1)] : none;
}

MonthlyPivot fetch_monthly_pivot(db::Connection& c, const std::string& owner, std::optional<int> year, const std::optional<std::string>& konto,
                                 SumsFrom from) {
    const WhereFilter filter = owner_filter(owner, year ? std::vector<int>{*year} : std::vector<int>{}, {}, konto);
    // Bookings without category and those of "Sonstiges" share one key, so one cell per month.
    static const std::string KEY = "CASE WHEN kategorie IS NULL OR kategorie = '' THEN 'Sonstiges' ELSE kategorie END";
    if (from == SumsFrom::kept_groups) {
        // A group of a date strftime() reads no month of has no month either.
        if (const auto groups = kept_groups(c, filter, {KEY + ", CAST(substr(monat, 6, 2) AS INTEGER)", "monat IS NOT NULL", {}})) {
            MonthlyPivot pivot;
            for (const KeptGroup& group : *groups) pivot[group.keys[0].as_text()][static_cast<int>(group.keys[1].as_int())] = group.soll;
            return pivot;
        }
    }
    std::map<std::string, std::array<Sums, 13>> cells;
    scan_bookings(c, filter, KEY + ", soll, haben",
                  [&](const db::RowView& row, const std::optional<std::string>& day) {
                      if (!day) return;  // a date SQLite cannot read has no month
                      cells[std::string(row.text(1).value_or(""))][static_cast<std::size_t>(db::DateReader::month_of(*day))].add(row, 2);
                  });
    MonthlyPivot pivot;
    for (const auto& [kategorie, months] : cells) {
        for (int month = 1; month <= 12; ++month) {
            const Sums& sums = months[static_cast<std::size_t>(month)];
            if (sums.count > 0) pivot[kategorie][month] = sums.soll;
        }
    }
    return pivot;
}

ChartSeries fetch_chart_data(db::Connection& c, const std::string& owner, const ChartQuery& query, SumsFrom from) {
    const ChartSource& source = chart_source(query.source);
    std::string conditions = source.condition ? source.condition : "";
    db::Params params;
    if (source.by_kategorie && query.kategorie) {
        conditions += conditions.empty() ? "kategorie = %s" : " AND kategorie = %s";
        params.emplace_back(*query.kategorie);
    }
    // Groups by their key: texts as SQLite orders them (byte by byte), days and months as dates.
    std::map<std::string, Sums> by_text;
    std::map<util::Date, Sums> by_day;
    const WhereFilter filter = owner_filter(owner, query.years, query.months, query.konto, query.umbuchungen);
    // The groups know months, not days: a day axis is read from the bookings.
    std::optional<std::vector<KeptGroup>> kept;
    if (from == SumsFrom::kept_groups && source.key != GroupKey::day) {
        const bool by_month = source.key == GroupKey::month;
        kept = kept_groups(c, filter,
                           {by_month ? "monat" : source.group, by_month ? (conditions.empty() ? "monat IS NOT NULL" : conditions + " AND monat IS NOT NULL") : conditions,
                            params, std::string_view(source.name) == "unterkategorie" ? KeptBy::subcategory : KeptBy::month});
    }
    if (kept) {
        for (const KeptGroup& group : *kept) {
            if (source.key == GroupKey::text) {
                by_text[group.keys[0].as_text()].add(group);
            } else if (const auto month = calendar_day(group.keys[0].as_text())) {
                by_day[*month].add(group);
            }
        }
    } else {
        scan_bookings(
            c, filter, std::string(source.group) + ", soll, haben",
            [&](const db::RowView& row, const std::optional<std::string>& day) {
                if (source.key == GroupKey::text) return by_text[std::string(row.text(1).value_or(""))].add(row, 2);
                const auto date = day ? calendar_day(*day) : std::nullopt;
                if (!date) return;  // a date SQLite cannot read has no month or day
                by_day[*date].add(row, 2);
            },
            conditions, params);
    }
    ChartSeries series;
    if (source.key != GroupKey::text) {
        const PeriodFilter allowed{query.years, query.months};
        const Step step = source.key == GroupKey::day ? step_for_span(by_day) : Step::month;
        series.step = step_name(step);
        std::vector<TimeGroup> groups = time_groups(by_day, step, allowed);
        for (TimeGroup& group : groups) {
            if (source.by_kategorie && query.kategorie && !group.selection.empty()) group.selection["kategorie"] = *query.kategorie;
            series.labels.push_back(std::move(group.label));
            series.values.push_back(metric_value(query.metric, group.sums.soll, group.sums.haben));
            series.selections.push_back(std::move(group.selection));
        }
        return series;
    }
    std::vector<std::pair<std::string, Sums>> groups(by_text.begin(), by_text.end());
    if (source.by_spending) {
        // Largest spending first; equal sums by their key (the groups stand in key order).
        std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.second.soll > b.second.soll; });
    }
    for (const auto& [label, sums] : groups) {
        series.labels.push_back(label);
        series.values.push_back(metric_value(query.metric, sums.soll, sums.haben));
        series.selections.push_back(text_selection(query, label));
    }
    return series;
}

HeatMap fetch_calendar_year(db::Connection& c, const std::string& owner, int year, ChartMetric metric, const std::optional<std::string>& konto,
                            SumsFrom from) {
    using namespace std::chrono;
    if (year < 1 || year > 9999) throw ValidationError("Ungültiges Jahr");
    const WhereFilter filter = owner_filter(owner, {year}, {}, konto);
    std::map<std::string, Sums> totals;
    const auto kept = from == SumsFrom::kept_groups ? kept_groups(c, filter, {"tag", "", {}, KeptBy::day}) : std::nullopt;
    if (kept) {
        for (const KeptGroup& group : *kept) totals[group.keys[0].as_text()].add(group);  // the year's test leaves no day without date
    } else {
        scan_bookings(c, filter, "soll, haben", [&](const db::RowView& row, const std::optional<std::string>& day) {
            totals[*day].add(row, 1);  // the year's test read every date
        });
    }
    HeatMap map;
    map.year = year;
    const sys_days first{std::chrono::year{year} / January / 1};
    const sys_days end{std::chrono::year{year + 1} / January / 1};
    for (sys_days day = first; day < end; day += days{1}) {
        HeatMapDay entry{util::format_date(util::Date{day}), 0.0, 0};
        if (const auto found = totals.find(entry.date); found != totals.end()) {
            entry.value = metric_value(metric, found->second.soll, found->second.haben);
            entry.count = found->second.count;
        }
        if (entry.value > map.max) map.max = entry.value;
        map.days.push_back(std::move(entry));
    }
    return map;
}

}  // namespace zentavo::services
