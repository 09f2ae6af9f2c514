#include "services/charts.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "db/date_reader.h"
#include "services/booking_scan.h"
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

MonthlyPivot fetch_monthly_pivot(db::Connection& c, const std::string& owner, std::optional<int> year, const std::optional<std::string>& konto) {
    // Bookings without category and those of "Sonstiges" share one key, so one cell per month.
    std::map<std::string, std::array<Sums, 13>> cells;
    scan_bookings(c, owner_filter(owner, year ? std::vector<int>{*year} : std::vector<int>{}, {}, konto),
                  "CASE WHEN kategorie IS NULL OR kategorie = '' THEN 'Sonstiges' ELSE kategorie END, soll, haben",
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

ChartSeries fetch_chart_data(db::Connection& c, const std::string& owner, const ChartQuery& query) {
    const ChartSource& source = chart_source(query.source);
    std::string conditions = source.condition ? source.condition : "";
    db::Params params;
    if (source.by_kategorie && query.kategorie) {
        conditions += conditions.empty() ? "kategorie = %s" : " AND kategorie = %s";
        params.emplace_back(*query.kategorie);
    }
    // Groups by their key: texts as SQLite orders them (byte by byte), months by number.
    std::map<std::string, Sums> by_text;
    std::array<Sums, 13> by_month;
    scan_bookings(
        c, owner_filter(owner, query.years, query.months, query.konto, query.umbuchungen), std::string(source.group) + ", soll, haben",
        [&](const db::RowView& row, const std::optional<std::string>& day) {
            if (source.key == GroupKey::text) return by_text[std::string(row.text(1).value_or(""))].add(row, 2);
            if (!day) return;  // a date SQLite cannot read has no month or day
            if (source.key == GroupKey::day) return by_text[*day].add(row, 2);
            by_month[static_cast<std::size_t>(db::DateReader::month_of(*day))].add(row, 2);
        },
        conditions, params);
    std::vector<std::pair<std::string, Sums>> groups(by_text.begin(), by_text.end());
    for (int month = 1; month <= 12; ++month) {
        const Sums& sums = by_month[static_cast<std::size_t>(month)];
        if (sums.count > 0) groups.emplace_back(month_abbreviation(month), sums);
    }
    if (source.by_spending) {
        // Largest spending first; equal sums by their key (the groups stand in key order).
        std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.second.soll > b.second.soll; });
    }
    ChartSeries series;
    for (const auto& [label, sums] : groups) {
        series.labels.push_back(label);
        series.values.push_back(metric_value(query.metric, sums.soll, sums.haben));
    }
    return series;
}

HeatMap fetch_calendar_year(db::Connection& c, const std::string& owner, int year, ChartMetric metric, const std::optional<std::string>& konto) {
    using namespace std::chrono;
    if (year < 1 || year > 9999) throw ValidationError("Ungültiges Jahr");
    std::map<std::string, Sums> totals;
    scan_bookings(c, owner_filter(owner, {year}, {}, konto), "soll, haben", [&](const db::RowView& row, const std::optional<std::string>& day) {
        totals[*day].add(row, 1);  // the year's test read every date
    });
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
