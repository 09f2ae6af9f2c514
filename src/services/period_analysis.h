#pragma once

#include <optional>
#include <string>
#include <vector>

#include "db/db.h"
#include "services/booking_sums.h"
#include "services/filters.h"

// Two read models with more shape than a sum: one month as a calendar of daily income and
// spending, and a period of a year compared with the same months of another year.
namespace zentavo::services {

struct CalendarDay {
    std::string date;  // YYYY-MM-DD
    int tag = 0;
    double einnahmen = 0.0;
    double ausgaben = 0.0;
};

struct CalendarMonth {
    int year = 0;
    int month = 0;
    std::vector<CalendarDay> days;  // every day of the month, in order
    int first_weekday = 0;          // Monday 0 … Sunday 6
    double einnahmen = 0.0;
    double ausgaben = 0.0;
    double gesamt = 0.0;
};

// Throws std::invalid_argument for a month outside 1 to 12 or a year outside 1 to 9999.
CalendarMonth fetch_calendar_month(db::Connection& c, const std::optional<std::string>& owner, int year, int month, const std::optional<std::string>& konto,
                                   SumsFrom from = SumsFrom::kept_groups);

struct AnalysisCategory {
    std::string kategorie;  // '' for bookings without category
    double haben = 0.0;
    double soll = 0.0;
};

struct AnalysisMonth {
    int month = 0;
    double haben = 0.0;
    double soll = 0.0;
    double cashflow = 0.0;
};

struct AnalysisSide {
    double haben = 0.0;
    double soll = 0.0;
    double cashflow = 0.0;
    double sparquote = 0.0;  // percent of the income that was kept
    std::vector<AnalysisCategory> categories;
    std::vector<AnalysisMonth> timeseries;  // months with bookings only
};

struct AnalysisChange {
    double haben = 0.0;
    double soll = 0.0;
    double cashflow = 0.0;
    double sparquote = 0.0;
};

struct AnalysisData {
    AnalysisSide current;
    AnalysisSide previous;
    AnalysisChange deltas;
    AnalysisChange deltas_pct;  // relative changes in percent; sparquote in percentage points
};

// `filter` selects the current side (its owner is the data owner); the comparison side is the
// same filter with `compare_year` as its year. Without a comparison year the
// comparison side is all zeros.
AnalysisData fetch_analysis_data(db::Connection& c, const WhereFilter& filter, std::optional<int> compare_year);

}  // namespace zentavo::services
