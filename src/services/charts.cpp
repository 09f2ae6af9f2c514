#include "services/charts.h"

#include <array>
#include <chrono>

#include "services/filters.h"
#include "util/dates.h"
#include "util/errors.h"

namespace zentavo::services {

namespace {

// How one chart source groups, labels, narrows and orders. Only these fixed texts enter the
// statement; every value is bound.
struct ChartSource {
    const char* name;
    const char* group;        // SQL expression of the group key
    const char* condition;    // extra condition, or nullptr
    bool by_kategorie;        // the kategorie argument narrows this source
    bool by_spending;         // order by the sum of debits, largest first; else by the key
    bool month_label;         // the key is a month number, shown by its abbreviation
};

constexpr const char* MONTH_OF_DATUM = "CAST(strftime('%m', datum) AS INTEGER)";

constexpr std::array<ChartSource, 6> SOURCES{{
    {"kategorie", "IFNULL(kategorie, 'Sonstiges')", nullptr, false, true, false},
    {"unterkategorie", "kategorie2", "kategorie2 IS NOT NULL AND kategorie2 <> ''", true, true, false},
    {"monat", MONTH_OF_DATUM, nullptr, false, false, true},
    {"konto", "IFNULL(konto, '\xE2\x80\x93')", nullptr, false, true, false},
    {"tag", "strftime('%Y-%m-%d', datum)", nullptr, false, false, false},
    {"kategorie_monat", MONTH_OF_DATUM, nullptr, true, false, true},
}};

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

WhereClause owner_where(const std::string& owner, std::vector<int> years, std::vector<int> months, const std::optional<std::string>& konto) {
    WhereFilter filter;
    filter.owner = owner;
    if (!years.empty()) filter.year = std::move(years);
    if (!months.empty()) filter.month = std::move(months);
    filter.konto = konto;
    return build_indexed_where(filter);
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
    const WhereClause where = owner_where(owner, year ? std::vector<int>{*year} : std::vector<int>{}, {}, konto);
    // Bookings without category and those of "Sonstiges" share one key, so one cell per month.
    const std::string statement = std::string("SELECT CASE WHEN kategorie IS NULL OR kategorie = '' THEN 'Sonstiges' ELSE kategorie END AS kat, ") +
                                  MONTH_OF_DATUM + " AS monat, SUM(IFNULL(soll, 0)) FROM buchungen WHERE " + where.text() +
                                  " GROUP BY kat, monat ORDER BY kat, monat";
    MonthlyPivot pivot;
    for (const db::Row& row : c.execute(statement, where.params).fetchall()) {
        if (row[1].is_null()) continue;  // a date SQLite cannot read has no month
        pivot[row[0].as_text()][static_cast<int>(row[1].as_int())] += row[2].as_double(0.0);
    }
    return pivot;
}

ChartSeries fetch_chart_data(db::Connection& c, const std::string& owner, const ChartQuery& query) {
    const ChartSource& source = chart_source(query.source);
    WhereClause where = owner_where(owner, query.years, query.months, query.konto);
    if (source.condition) where.conditions.emplace_back(source.condition);
    if (source.by_kategorie && query.kategorie) {
        where.conditions.emplace_back("kategorie = %s");
        where.params.emplace_back(*query.kategorie);
    }
    const std::string statement = std::string("SELECT ") + source.group + " AS grp, SUM(IFNULL(soll, 0)) AS ausgaben, SUM(IFNULL(haben, 0)) FROM buchungen WHERE " +
                                  where.text() + " GROUP BY grp ORDER BY " + (source.by_spending ? "ausgaben DESC, grp" : "grp");
    ChartSeries series;
    for (const db::Row& row : c.execute(statement, where.params).fetchall()) {
        if (row[0].is_null()) continue;  // a date SQLite cannot read has no month or day
        series.labels.push_back(source.month_label ? month_abbreviation(static_cast<int>(row[0].as_int())) : row[0].as_text());
        series.values.push_back(metric_value(query.metric, row[1].as_double(0.0), row[2].as_double(0.0)));
    }
    return series;
}

HeatMap fetch_calendar_year(db::Connection& c, const std::string& owner, int year, ChartMetric metric, const std::optional<std::string>& konto) {
    using namespace std::chrono;
    if (year < 1 || year > 9999) throw ValidationError("Ungültiges Jahr");
    const WhereClause where = owner_where(owner, {year}, {}, konto);
    struct DayTotal {
        double value = 0.0;
        std::int64_t count = 0;
    };
    std::map<std::string, DayTotal> totals;
    for (const db::Row& row : c.execute("SELECT strftime('%Y-%m-%d', datum) AS tag, SUM(IFNULL(soll, 0)), SUM(IFNULL(haben, 0)), COUNT(*) FROM buchungen "
                                        "WHERE " + where.text() + " GROUP BY tag",
                                        where.params)
                                  .fetchall()) {
        totals[row[0].as_text()] = {metric_value(metric, row[1].as_double(0.0), row[2].as_double(0.0)), row[3].as_int(0)};
    }
    HeatMap map;
    map.year = year;
    const sys_days first{std::chrono::year{year} / January / 1};
    const sys_days end{std::chrono::year{year + 1} / January / 1};
    for (sys_days day = first; day < end; day += days{1}) {
        HeatMapDay entry{util::format_date(util::Date{day}), 0.0, 0};
        if (const auto found = totals.find(entry.date); found != totals.end()) {
            entry.value = found->second.value;
            entry.count = found->second.count;
        }
        if (entry.value > map.max) map.max = entry.value;
        map.days.push_back(std::move(entry));
    }
    return map;
}

}  // namespace zentavo::services
