// The JSON API of the budget, chart, pivot and calendar pages: budgets and their tracking, the
// introduction tour's flag, and the read-only grouped sums the charts draw.
#include <nlohmann/json.hpp>

#include <cmath>

#include "routes/api_support.h"
#include "routes/booking_links.h"
#include "routes/routes.h"
#include "services/budgets.h"
#include "services/charts.h"
#include "services/period_analysis.h"
#include "services/users.h"
#include "util/dates.h"
#include "util/errors.h"
#include "util/text.h"
#include "web/request_context.h"
#include "web/request_helpers.h"

namespace zentavo::routes {

using nlohmann::json;
using web::RequestContext;
using web::Response;

namespace {

constexpr const char* BAD_BUDGET = "Ungültiger Budgetwert";
constexpr const char* BAD_MONTH = "Ungültiger Monat (erwartet 1 bis 12)";
constexpr const char* BAD_YEAR = "Ungültiges Jahr (erwartet 1 bis 9999)";


// The first value of an argument that is not empty, trimmed.
std::optional<std::string> argument(const RequestContext& context, std::string_view name) { return web::query_filled(context.request, name); }

// A text of digits only as a number; nullopt for anything else (signs, blanks, too long).
std::optional<int> digits_number(const std::string& text) { return web::whole_number<int>(text, web::Minus::refused); }

// The year argument, or the current year when it is absent or not made of digits.
int year_or_current(const RequestContext& context) {
    const auto year = argument(context, "year");
    if (!year || year->find_first_not_of("0123456789") != std::string::npos) return static_cast<int>(util::local_now().date.year());
    const auto number = digits_number(*year);
    if (!number || *number < 1 || *number > 9999) throw ValidationError(BAD_YEAR);
    return *number;
}

std::optional<int> month_1_to_12(const std::optional<std::string>& text) {
    const auto number = text ? digits_number(*text) : std::nullopt;
    if (number && *number >= 1 && *number <= 12) return number;
    return std::nullopt;
}

// ---- budgets --------------------------------------------------------------------------------

// A budget amount: a number, or a text with a decimal comma or point; null, absent or the empty
// text mean 0 (no budget).
double budget_amount(const json& body) {
    const auto found = body.find("budget");
    if (found == body.end() || found->is_null()) return 0.0;
    if (found->is_string() && util::strip(found->get<std::string>()).empty()) return 0.0;
    const auto amount = amount_of(*found);
    if (!amount) throw ValidationError(BAD_BUDGET);
    return *amount;
}

// The month of a budget: a number cut to its whole part or a text spelling a whole number;
// anything unreadable is 0 (every month). A readable month outside 0 to 12 is refused: it would
// be stored and never apply.
int budget_month(const json& body) {
    const auto found = body.find("monat");
    if (found == body.end()) return 0;
    double month = 0.0;
    if (found->is_number()) {
        month = std::trunc(found->get<double>());
    } else if (found->is_string()) {
        const std::string text = util::strip(found->get<std::string>());
        const auto number = web::whole_number<std::int64_t>(text, web::Minus::allowed);
        if (!number) return 0;
        month = static_cast<double>(*number);
    } else {
        return 0;
    }
    if (!(month >= 0 && month <= 12)) throw ValidationError("Ungültiger Monat (erwartet 0 bis 12)");
    return static_cast<int>(month);
}

// GET /api/budget: the default budget per category, or with all=1 every budget row.
void get_budgets(RequestContext& context, Response& response) {
    const std::vector<services::Budget> budgets = services::fetch_budgets(context.db(), context.owner());
    if (argument(context, "all") == "1") {
        json rows = json::array();
        for (const services::Budget& budget : budgets) {
            rows.push_back({{"kategorie", budget.kategorie}, {"unterkategorie", budget.unterkategorie}, {"monat", budget.monat}, {"budget", budget.budget}});
        }
        web::json_answer(response, rows);
        return;
    }
    json defaults = json::object();
    for (const services::Budget& budget : budgets) {
        if (budget.unterkategorie.empty() && budget.monat == 0 && budget.kategorie != services::GESAMT_SENTINEL) defaults[budget.kategorie] = budget.budget;
    }
    web::json_answer(response, defaults);
}

// POST /api/budget: sets, changes or (0 or less) removes one budget.
void post_budget(RequestContext& context, Response& response) {
    const json body = web::json_body(context.request);
    const int month = budget_month(body);
    const double amount = budget_amount(body);
    const std::string kategorie = text_member(body, "kategorie");
    if (kategorie.empty()) throw ValidationError("Kategorie fehlt");
    services::set_budget(context.db(), context.owner(), kategorie, text_member(body, "unterkategorie"), month, amount);
    web::json_answer(response, {{"ok", true}});
}

// POST /api/onboarding/done: the logged-in user (not the data owner) has seen the tour.
void onboarding_done(RequestContext& context, Response& response) {
    services::mark_onboarding_done(context.db(), context.user ? std::optional<std::string>(context.user->user_id) : std::nullopt);
    web::json_answer(response, {{"ok", true}});
}

json optional_number(const std::optional<double>& value) { return value ? json(*value) : json(nullptr); }

// GET /api/budget-overview: budgets against the debits of a year, a month and an account.
void budget_overview(RequestContext& context, Response& response) {
    const auto year_text = argument(context, "year");
    const auto month_text = argument(context, "month");
    std::optional<int> month;
    if (month_text) {
        month = month_1_to_12(month_text);
        if (!month) throw ValidationError(BAD_MONTH);
    }
    // An unreadable year adds no condition, as in every filter.
    const std::optional<int> year = year_text ? digits_number(*year_text) : std::nullopt;
    const services::BudgetOverview overview =
        services::fetch_budget_overview(context.db(), context.owner(), context.ref_owner(), year, month, argument(context, "konto"));
    json kategorien = json::array();
    for (const services::BudgetCategoryEntry& entry : overview.kategorien) {
        json unter = json::array();
        for (const services::BudgetSubEntry& sub : entry.unter) unter.push_back({{"name", sub.name}, {"budget", optional_number(sub.budget)}, {"spent", sub.spent}});
        kategorien.push_back({{"kategorie", entry.kategorie}, {"icon", entry.icon}, {"budget", optional_number(entry.budget)}, {"spent", entry.spent}, {"unter", unter}, {"einnahmen", entry.einnahmen}});
    }
    const services::BudgetTotals& gesamt = overview.gesamt;
    web::json_answer(response, {{"gesamt",
                                 {{"budget_kategorien", gesamt.budget_kategorien},
                                  {"budget_extra", gesamt.budget_extra},
                                  {"budget_gesamt", gesamt.budget_gesamt},
                                  {"spent", gesamt.spent}}},
                                {"kategorien", kategorien}});
}

// ---- charts, pivot, calendar ----------------------------------------------------------------

// GET /api/monthly-pivot: category -> month -> debits of one year.
void monthly_pivot(RequestContext& context, Response& response) {
    const auto year_text = argument(context, "year");
    const services::MonthlyPivot pivot =
        services::fetch_monthly_pivot(context.db(), context.owner(), year_text ? digits_number(*year_text) : std::nullopt, argument(context, "konto"));
    json answer = json::object();
    for (const auto& [kategorie, months] : pivot) {
        json cells = json::object();
        for (const auto& [month, sum] : months) cells[std::to_string(month)] = sum;
        answer[kategorie] = cells;
    }
    web::json_answer(response, answer);
}

// GET /api/calendar-month: one month's days with income and spending.
void calendar_month(RequestContext& context, Response& response) {
    const int year = year_or_current(context);
    const int month = month_1_to_12(argument(context, "month")).value_or(static_cast<int>(static_cast<unsigned>(util::local_now().date.month())));
    const services::CalendarMonth calendar = services::fetch_calendar_month(context.db(), context.owner(), year, month, argument(context, "konto"));
    json days = json::array();
    for (const services::CalendarDay& day : calendar.days) {
        days.push_back({{"date", day.date}, {"tag", day.tag}, {"einnahmen", day.einnahmen}, {"ausgaben", day.ausgaben}});
    }
    web::json_answer(response, {{"year", calendar.year},
                                {"month", calendar.month},
                                {"days", days},
                                {"first_weekday", calendar.first_weekday},
                                {"einnahmen", calendar.einnahmen},
                                {"ausgaben", calendar.ausgaben},
                                {"gesamt", calendar.gesamt}});
}

// Source and metric as sent, years and months as digits; the rest trimmed.
std::string raw_argument(const RequestContext& context, std::string_view name, const std::string& fallback) {
    return web::query_raw(context.request, name).value_or(fallback);
}

// GET /api/chart-data: labels and values of one source and metric, with each group's link to
// its bookings (null for a group the booking list cannot select).
void chart_data(RequestContext& context, Response& response) {
    services::ChartQuery query;
    query.source = raw_argument(context, "source", "kategorie");
    query.metric = services::chart_metric(raw_argument(context, "metric", "soll"));
    query.years = web::query_numbers(context.request, "year");
    query.months = web::query_numbers(context.request, "month");
    query.konto = argument(context, "konto");
    query.umbuchungen = raw_argument(context, "umbuchungen", "") == "1";
    query.kategorie = argument(context, "kategorie");
    const services::ChartSeries series = services::fetch_chart_data(context.db(), context.owner(), query);
    const BookingListFilter filter = list_filter_of(query);
    json links = json::array();
    for (const services::GroupSelection& selection : series.selections) links.push_back(selection.empty() ? json(nullptr) : json(booking_list_link(filter, selection)));
    web::json_answer(response, {{"labels", series.labels}, {"values", series.values}, {"links", links}, {"step", series.step}});
}

// GET /api/calendar-data: every day of a year with its value, for the heat map.
void calendar_data(RequestContext& context, Response& response) {
    const int year = year_or_current(context);
    const services::HeatMap map = services::fetch_calendar_year(context.db(), context.owner(), year,
                                                                services::chart_metric(raw_argument(context, "metric", "soll")), argument(context, "konto"));
    json days = json::array();
    for (const services::HeatMapDay& day : map.days) days.push_back({{"date", day.date}, {"value", day.value}, {"count", day.count}});
    web::json_answer(response, {{"year", map.year}, {"days", days}, {"max", map.max}});
}

}  // namespace

void add_report_api(web::RouteGroup& group) {
    group.get("/budget", get_budgets);
    group.post("/budget", post_budget, api_write());
    group.post("/onboarding/done", onboarding_done, api_token());
    group.get("/budget-overview", budget_overview);
    group.get("/monthly-pivot", monthly_pivot);
    group.get("/calendar-month", calendar_month);
    group.get("/chart-data", chart_data);
    group.get("/calendar-data", calendar_data);
}

}  // namespace zentavo::routes
