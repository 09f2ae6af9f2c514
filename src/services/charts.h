#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"
#include "services/booking_sums.h"

// Grouped sums of one owner's bookings for the chart, pivot and heat-map views: read from the
// kept groups (services/booking_sums.h) where the filter allows, else one pass over the owner/date
// index.
namespace zentavo::services {

// What a group's value is: the debits, the credits, or credits minus debits.
enum class ChartMetric { soll, haben, saldo };

// "soll" and "haben" by name, anything else the balance.
ChartMetric chart_metric(const std::string& name);

// Category ("Sonstiges" for none) -> month 1 to 12 -> sum of debits; months without bookings absent.
using MonthlyPivot = std::map<std::string, std::map<int, double>>;

MonthlyPivot fetch_monthly_pivot(db::Connection& c, const std::string& owner, std::optional<int> year, const std::optional<std::string>& konto,
                                 SumsFrom from = SumsFrom::kept_groups);

struct ChartQuery {
    std::string source = "kategorie";  // kategorie, unterkategorie, monat, konto, tag, kategorie_monat
    ChartMetric metric = ChartMetric::soll;
    std::vector<int> years;   // none: every year
    std::vector<int> months;  // none: every month
    std::optional<std::string> konto;
    bool umbuchungen = false;  // transfers between own accounts count too
    std::optional<std::string> kategorie;  // only for unterkategorie and kategorie_monat
};

// The booking list's arguments that select one group's bookings besides the query's own filters
// ("kategorie", "kategorie2", "konto", "year" with "month", "datum", "von" with "bis").
using GroupSelection = std::map<std::string, std::string>;

struct ChartSeries {
    std::vector<std::string> labels;
    std::vector<double> values;  // one per label
    std::vector<GroupSelection> selections;  // one per label; empty for a group without bookings
    // Of a time axis, what one group spans: "tag", "woche" or "monat"; empty for other sources.
    std::string step;
};

// Time sources group by the calendar: "monat" and "kategorie_monat" by year and month ("Jan 2024";
// the same month of two years is two groups), "tag" by day over up to 62 days, by ISO week over up
// to 371 days and by month beyond. Periods between the first and the last group that the query's
// years and months allow are there with 0 and no selection, so the axis runs evenly.
// Throws ValidationError "Unbekannte Datenquelle" for a source it does not know.
ChartSeries fetch_chart_data(db::Connection& c, const std::string& owner, const ChartQuery& query, SumsFrom from = SumsFrom::kept_groups);

// German month abbreviation of month 1 to 12 ("Jan" … "Dez").
const std::string& month_abbreviation(int month);

struct HeatMapDay {
    std::string date;  // YYYY-MM-DD
    double value = 0.0;
    std::int64_t count = 0;
};

struct HeatMap {
    int year = 0;
    std::vector<HeatMapDay> days;  // every day of the year, 1 January first
    double max = 0.0;              // greatest day value, never below 0
};

// Throws ValidationError for a year outside 1 to 9999.
HeatMap fetch_calendar_year(db::Connection& c, const std::string& owner, int year, ChartMetric metric, const std::optional<std::string>& konto,
                            SumsFrom from = SumsFrom::kept_groups);

}  // namespace zentavo::services
