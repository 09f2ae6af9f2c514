// The ledger's pages: manual entry, dashboard, booking grid, analysis, charts, budget,
// calendar, reports, the business report and the CSV export.
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "base/logging.h"
#include "routes/routes.h"
#include "services/beleg.h"
#include "services/bookings.h"
#include "services/data_service.h"
#include "services/filters.h"
#include "services/period_analysis.h"
#include "util/dates.h"
#include "util/errors.h"
#include "util/files.h"
#include "util/money.h"
#include "util/text.h"
#include "web/booking_form.h"
#include "web/page_values.h"
#include "web/render.h"
#include "web/request_body.h"
#include "web/request_context.h"
#include "web/request_helpers.h"

namespace zentavo::routes {

using nlohmann::json;
using web::RequestContext;
using web::Response;

namespace {

util::Date today() { return util::local_now().date; }


services::FilterParams filter_params(const RequestContext& context) { return services::parse_filter_params(context.request.query, today()); }

// A trimmed argument, `fallback` when absent; a value sent empty stays empty.
std::string argument_or(const RequestContext& context, std::string_view name, const std::string& fallback) {
    return web::query_text(context.request, name).value_or(fallback);
}

std::string current_year() { return std::to_string(static_cast<int>(today().year())); }
std::string current_month() { return std::to_string(static_cast<unsigned>(today().month())); }

// Totals, years and subcategories of the owner's whole ledger, read once per change.
services::LedgerOverview overview_of(RequestContext& context) { return context.ledger.overview.get(context.current_owner()); }

json accounts_json(const std::vector<services::Account>& konten) {
    json list = json::array();
    for (const services::Account& account : konten) {
        list.push_back({{"id", account.id}, {"name", account.name}, {"beschreibung", account.beschreibung}, {"iban", account.iban}});
    }
    return list;
}

// Category names, accounts and available years of the pages whose data comes from the API.
json reference_values(RequestContext& context, const services::FilterData& data) {
    return json{{"kategorien", data.kategorien},
                {"konten", accounts_json(data.konten)},
                {"available_years", overview_of(context).years}};
}

services::FilterData filter_data(RequestContext& context) {
    services::FilterData data = services::load_filter_data(context.db(), context.ref_owner(), context.owner());
    if (data.konten_error) {
        context.session.flash("error", fmt::format("Konten konnten nicht geladen werden (Tabelle 'konten' vorhanden?): {}", *data.konten_error));
    }
    return data;
}

json selected_filters(const services::FilterParams& params) {
    return json{{"year", params.year},
                {"selected_months", params.month},
                {"konto", params.konto},
                {"kategorie_filter", params.kategorie_filter},
                {"kategorie2_filter", params.kategorie2_filter},
                {"beschreibung_filter", params.beschreibung_filter},
                {"exclude_kat", params.exclude_kat},
                {"exclude_kat2", params.exclude_kat2},
                {"exclude_beschr", params.exclude_beschr},
                {"betrag_min", params.betrag_min},
                {"betrag_max", params.betrag_max}};
}

// ---- manual entry ---------------------------------------------------------------------------

void render_entry_form(RequestContext& context, Response& response) {
    json konten = json::array();
    // The entry form opens without accounts rather than not at all.
    try {
        konten = accounts_json(services::fetch_konten_details(context.db(), context.owner()));
    } catch (const std::exception& e) {
        base::app_logger()->error("Konten konnten nicht geladen werden: {}", e.what());
        context.session.flash("error", fmt::format("Konten konnten nicht geladen werden (Tabelle 'konten' vorhanden?): {}", public_message(e)));
    }
    json view{{"title", "Neue Buchung"},
              {"kategorien", services::fetch_categories(context.db(), context.ref_owner())},
              {"konten", konten},
              {"today", util::format_date(today())}};
    response.html(web::render_page(context, "form.html", view));
}

void store_manual_booking(RequestContext& context) {
    auto log = base::app_logger();
    const services::BookingForm form = web::read_booking_form(context.request);
    log->info("Neue Buchung wird erstellt: {}", util::first_chars(form.beschreibung, 50));
    const std::string owner = context.owner();
    const std::int64_t id = services::insert_manual_booking(context.db(), owner, form);
    const services::EnteredAmount entered = services::read_entered_amount(form.datum, form.betrag, form.typ);

    if (const auto upload = web::receipt_upload(context.request, "beleg_file")) {
        if (db::has_beleg_pfad_column(context.db())) {
            const services::SavedBeleg saved = services::save_beleg(context.ledger.paths.receipts_dir(), *upload, entered.datum, id);
            if (saved.error) {
                context.session.flash("warning", fmt::format("Buchung gespeichert, aber Fehler beim Beleg-Upload: {}", *saved.error));
            } else {
                services::set_beleg_pfad(context.db(), owner, id, saved.reference);
                context.session.flash("success", "Buchung mit Beleg gespeichert.");
            }
        } else {
            context.session.flash("success", "Buchung gespeichert. (Beleg-Funktion noch nicht verfügbar)");
        }
    } else {
        context.session.flash("success", "Buchung gespeichert.");
    }
    log->info("Buchung erfolgreich erstellt: ID={}, Betrag={}, Kategorie={}", id, form.betrag, form.kategorie);
}

void entry_form(RequestContext& context, Response& response) {
    if (context.request.method == "POST") {
        context.require_write();
        // A failed booking shows the entry form again instead of a redirect: its own catch.
        try {
            store_manual_booking(context);
            return response.redirect("/");
        } catch (const std::exception& e) {
            base::log_with_trace(*base::app_logger(), fmt::format("Fehler beim Erstellen der Buchung: {}", e.what()), std::current_exception());
            context.db().rollback();
            context.session.flash("error", fmt::format("Fehler: {}", public_message(e)));
        }
    }
    render_entry_form(context, response);
}

// ---- dashboard ------------------------------------------------------------------------------

void dashboard(RequestContext& context, Response& response) {
    db::Connection& c = context.db();
    const std::string owner = context.owner();
    const services::FilterParams params = filter_params(context);
    const services::WhereFilter filter = services::where_filter(params, owner);

    const services::DashboardSums sums = context.ledger.overview.dashboard_sums(filter);
    const auto& summary = sums.categories;
    const auto& series = sums.months;
    const auto& deposits = sums.deposits;
    const auto list = services::fetch_buchungen_page(c, context.ledger.paths.receipts, filter, sums.count, params.page, 30);
    const services::FilterData data = filter_data(context);
    const services::LedgerOverview overview = overview_of(context);
    const auto& unterkategorien = overview.unterkategorien;
    const auto icons = services::fetch_category_icons(c, context.ref_owner());
    const auto& years = overview.years;

    json labels_cat = json::array(), values_haben = json::array(), values_soll = json::array(), categories = json::array();
    double total_haben = 0, total_soll = 0;
    for (const services::CategorySum& sum : summary) {
        const std::string name = sum.kategorie.value_or("Ohne Kategorie");
        labels_cat.push_back(sum.kategorie ? json(*sum.kategorie) : json(nullptr));
        values_haben.push_back(sum.haben);
        values_soll.push_back(sum.soll);
        total_haben += sum.haben;
        total_soll += sum.soll;
        const auto icon = sum.kategorie ? icons.find(*sum.kategorie) : icons.end();
        categories.push_back({{"name", name},
                              {"icon", icon == icons.end() ? "" : icon->second},
                              {"haben_text", util::fmt_eur(sum.haben)},
                              {"soll_text", util::fmt_eur(sum.soll)},
                              {"saldo_text", util::fmt_eur(sum.haben - sum.soll)},
                              {"negative", sum.haben - sum.soll < 0}});
    }
    json labels_ts = json::array(), values_ts = json::array();
    for (const services::MonthBalance& month : series) {
        labels_ts.push_back(month.period);
        values_ts.push_back(month.saldo);
    }
    json labels_iban = json::array(), values_iban = json::array();
    for (const services::Deposit& deposit : deposits) {
        labels_iban.push_back(deposit.iban);
        values_iban.push_back(deposit.betrag);
    }
    const double cashflow = total_haben - total_soll;
    const services::LedgerTotals& totals = overview.totals;
    const double total_saldo = totals.saldo;
    const double investment_total = totals.investment;
    const std::string query = web::filter_query(params);

    json icon_map = json::object();
    for (const auto& [name, icon] : icons) icon_map[name] = icon;
    json view = selected_filters(params);
    view.update(json{{"title", "Dashboard"},
                     {"category_icons", icon_map},
                     {"labels_cat", labels_cat},
                     {"values_haben", values_haben},
                     {"values_soll", values_soll},
                     {"labels_ts", labels_ts},
                     {"values_ts", values_ts},
                     {"labels_iban", labels_iban},
                     {"values_iban", values_iban},
                     {"buchungen", web::booking_rows(list.entries)},
                     {"current_page", params.page},
                     {"total_pages", list.pages},
                     {"total_buchungen", list.count},
                     {"kategorien", data.kategorien},
                     {"konten", accounts_json(data.konten)},
                     {"alle_unterkategorien", unterkategorien},
                     {"total_haben", total_haben},
                     {"total_soll", total_soll},
                     {"total_saldo", total_saldo},
                     {"cashflow", cashflow},
                     {"total_count_system", totals.count},
                     {"total_buchungen_filter", list.count},
                     {"investment_total", investment_total},
                     // display forms
                     {"filter", web::filter_form(params, data, years, unterkategorien)},
                     {"category_rows", categories},
                     {"total_haben_text", util::fmt_eur(total_haben)},
                     {"total_soll_text", util::fmt_eur(total_soll)},
                     {"cashflow_text", util::fmt_eur(cashflow)},
                     {"cashflow_negative", cashflow < 0},
                     {"total_saldo_text", util::fmt_eur(total_saldo)},
                     {"investment_total_text", util::fmt_eur(investment_total)},
                     {"pagination", web::pagination(params.page, list.pages, "/dashboard", query)},
                     {"export_href", "/dashboard/export?" + query},
                     {"return_query", query + "&page=" + std::to_string(params.page)},
                     {"chart_data", web::script_json({{"labels_cat", labels_cat},
                                                      {"values_haben", values_haben},
                                                      {"values_soll", values_soll},
                                                      {"labels_ts", labels_ts},
                                                      {"values_ts", values_ts},
                                                      {"labels_iban", labels_iban},
                                                      {"values_iban", values_iban}})}});
    response.html(web::render_page(context, "dashboard.html", view));
}

// The export's file name: buchungen_<year>_<months joined by "-">.csv.
std::string export_file_name(const services::FilterParams& params) {
    std::string months;
    for (const std::string& month : params.month) months += (months.empty() ? "" : "-") + month;
    return fmt::format("buchungen_{}_{}.csv", util::secure_filename(params.year), months);
}

void dashboard_export(RequestContext& context, Response& response) {
    auto log = base::app_logger();
    const services::FilterParams params = filter_params(context);
    std::string months;
    for (const std::string& month : params.month) months += (months.empty() ? "" : ", ") + month;
    log->info("CSV-Export gestartet: Jahr={}, Monat=[{}]", params.year, months);
    const services::CsvExport exported = services::export_bookings_csv(context.db(), params, context.owner());
    const std::string name = export_file_name(params);
    response.status = 200;
    response.content_type = "text/csv; charset=utf-8";
    response.body = exported.text;
    response.set_header("Content-Disposition", fmt::format("attachment; filename=\"{}\"", name));
    log->info("CSV-Export erfolgreich: {} Buchungen exportiert als {}", exported.count, name);
}

// ---- pages fed by the API -------------------------------------------------------------------

void buchungen_page(RequestContext& context, Response& response) {
    const services::FilterData data = filter_data(context);
    json view = reference_values(context, data);
    const std::string year = argument_or(context, "year", current_year());
    const std::string konto = argument_or(context, "konto", "");
    services::FilterParams shown;
    shown.year = year;
    shown.konto = konto;
    const json form = web::filter_form(shown, data, view["available_years"].get<std::vector<std::string>>(), {});
    view.update(json{{"title", "Buchungen"},
                     {"year", year},
                     {"konto", konto},
                     {"alle_unterkategorien", overview_of(context).unterkategorien},
                     {"year_options", form["year_options"]},
                     {"month_options", form["month_options"]},
                     {"konto_options", form["konto_options"]},
                     {"grid_data", web::script_json({{"kategorien", data.kategorien}})}});
    response.html(web::render_page(context, "buchungen.html", view));
}

void charts_page(RequestContext& context, Response& response) {
    json view = reference_values(context, filter_data(context));
    view["title"] = "Charts";
    response.html(web::render_page(context, "charts.html", view));
}

void berichte_page(RequestContext& context, Response& response) {
    json view = reference_values(context, filter_data(context));
    view["title"] = "Berichte";
    response.html(web::render_page(context, "berichte.html", view));
}

json month_choice(const std::string& month) {
    json options = json::array();
    for (std::size_t i = 0; i < 12; ++i) {
        const std::string value = std::to_string(i + 1);
        options.push_back({{"value", value}, {"name", web::month_names()[i]}, {"selected", value == month}});
    }
    return options;
}

void budget_page(RequestContext& context, Response& response) {
    const services::FilterData data = filter_data(context);
    json view = reference_values(context, data);
    const std::string month = argument_or(context, "month", current_month());
    view.update(json{{"title", "Budget"},
                     {"year", argument_or(context, "year", current_year())},
                     {"month", month},
                     {"konto", argument_or(context, "konto", "")},
                     {"monatsnamen", web::month_names()},
                     {"month_options", month_choice(month)}});
    response.html(web::render_page(context, "budget.html", view));
}

void kalender_page(RequestContext& context, Response& response) {
    const services::FilterData data = filter_data(context);
    const std::string month = argument_or(context, "month", current_month());
    json view{{"title", "Kalender"},
              {"year", argument_or(context, "year", current_year())},
              {"month", month},
              {"konto", argument_or(context, "konto", "")},
              {"konten", accounts_json(data.konten)},
              {"available_years", overview_of(context).years},
              {"month_options", month_choice(month)}};
    response.html(web::render_page(context, "kalender.html", view));
}

// ---- analysis and business report -----------------------------------------------------------

// A number with one decimal and a decimal comma, "+" before gains when `signed_form`.
std::string one_decimal(double value, bool signed_form = false) {
    std::string text = signed_form ? fmt::format("{:+.1f}", value) : fmt::format("{:.1f}", value);
    if (const auto dot = text.find('.'); dot != std::string::npos) text[dot] = ',';
    return text;
}

json analysis_side(const services::AnalysisSide& side) {
    json categories = json::array();
    for (const services::AnalysisCategory& category : side.categories) {
        categories.push_back({{"kategorie", category.kategorie},
                              {"name", category.kategorie.empty() ? "Ohne Kategorie" : category.kategorie},
                              {"haben", category.haben},
                              {"soll", category.soll},
                              {"haben_text", util::fmt_eur(category.haben)},
                              {"soll_text", util::fmt_eur(category.soll)}});
    }
    json months = json::array();
    for (const services::AnalysisMonth& month : side.timeseries) {
        months.push_back({{"month", month.month},
                          {"name", web::month_names()[static_cast<std::size_t>(std::clamp(month.month, 1, 12) - 1)]},
                          {"haben", month.haben},
                          {"soll", month.soll},
                          {"cashflow", month.cashflow},
                          {"haben_text", util::fmt_eur(month.haben)},
                          {"soll_text", util::fmt_eur(month.soll)},
                          {"cashflow_text", util::fmt_eur(month.cashflow)},
                          {"negative", month.cashflow < 0}});
    }
    return json{{"haben", side.haben},
                {"soll", side.soll},
                {"cashflow", side.cashflow},
                {"sparquote", side.sparquote},
                {"haben_text", util::fmt_eur(side.haben)},
                {"soll_text", util::fmt_eur(side.soll)},
                {"cashflow_text", util::fmt_eur(side.cashflow)},
                {"sparquote_text", one_decimal(side.sparquote) + " %"},
                {"categories", categories},
                {"timeseries", months}};
}

json analysis_change(const services::AnalysisChange& change) {
    return json{{"haben", change.haben}, {"soll", change.soll}, {"cashflow", change.cashflow}, {"sparquote", change.sparquote}};
}

std::string percent_text(double value) { return one_decimal(value, true) + " %"; }

void analysis_page(RequestContext& context, Response& response) {
    db::Connection& c = context.db();
    const std::string owner = context.owner();
    const services::FilterParams params = filter_params(context);
    const std::string compare_text = argument_or(context, "compare_year", "");
    std::optional<int> compare_year;
    if (!compare_text.empty()) {
        try {
            compare_year = std::stoi(compare_text);
        } catch (const std::exception&) {
            throw ValidationError("Ungültiges Vergleichsjahr: " + compare_text);
        }
    }
    const services::AnalysisData analysis = services::fetch_analysis_data(c, services::where_filter(params, owner), compare_year);
    const services::FilterData data = filter_data(context);
    const services::LedgerOverview overview = overview_of(context);
    const auto& unterkategorien = overview.unterkategorien;
    const auto& years = overview.years;
    json icon_map = json::object();
    for (const auto& [name, icon] : services::fetch_category_icons(c, context.ref_owner())) icon_map[name] = icon;

    json analysis_data{{"current", analysis_side(analysis.current)},
                       {"previous", analysis_side(analysis.previous)},
                       {"deltas", analysis_change(analysis.deltas)},
                       {"deltas_pct", analysis_change(analysis.deltas_pct)}};
    json view = selected_filters(params);
    json compare_options = json::array();
    for (const std::string& year : years) compare_options.push_back({{"value", year}, {"selected", year == compare_text}});
    view.update(json{{"title", "Analyse"},
                     {"alle_unterkategorien", unterkategorien},
                     {"kategorien", data.kategorien},
                     {"konten", accounts_json(data.konten)},
                     {"compare_year", compare_text.empty() ? json(nullptr) : json(compare_text)},
                     {"available_years", years},
                     {"analysis_data", analysis_data},
                     {"category_icons", icon_map},
                     {"filter", web::filter_form(params, data, years, unterkategorien)},
                     {"comparing", compare_year.has_value()},
                     {"compare_options", compare_options},
                     {"delta_haben_text", percent_text(analysis.deltas_pct.haben)},
                     {"delta_soll_text", percent_text(analysis.deltas_pct.soll)},
                     {"delta_cashflow_text", percent_text(analysis.deltas_pct.cashflow)},
                     {"delta_sparquote_text", one_decimal(analysis.deltas.sparquote, true) + " Pp."},
                     {"chart_data", web::script_json(analysis_data)}});
    response.html(web::render_page(context, "analysis.html", view));
}

void business_page(RequestContext& context, Response& response) {
    db::Connection& c = context.db();
    const std::string owner = context.owner();
    const services::FilterParams params = filter_params(context);
    services::FilterParams narrowed;
    narrowed.year = params.year;
    narrowed.month = params.month;
    narrowed.konto = params.konto;
    services::WhereFilter filter = services::where_filter(narrowed, owner);
    filter.geschaeftlich = 1;
    const auto list = services::fetch_buchungen(c, context.ledger.paths.receipts, filter, params.page, 50);
    const auto summary = services::fetch_business_summary(c, owner, filter.year, filter.month, filter.konto);
    const auto monthly = services::fetch_business_monthly(c, owner, filter.year, filter.konto);
    const services::FilterData data = filter_data(context);
    const auto years = overview_of(context).years;

    json category_summary = json::array();
    double total_ausgaben = 0, total_einnahmen = 0;
    for (const services::BusinessCategory& category : summary) {
        category_summary.push_back({{"kategorie", category.kategorie},
                                    {"ausgaben", category.ausgaben},
                                    {"einnahmen", category.einnahmen},
                                    {"anzahl", category.anzahl},
                                    {"ausgaben_text", util::fmt_eur(category.ausgaben)},
                                    {"einnahmen_text", util::fmt_eur(category.einnahmen)}});
        total_ausgaben += category.ausgaben;
        total_einnahmen += category.einnahmen;
    }
    json labels = json::array(), ausgaben = json::array(), einnahmen = json::array();
    for (const services::BusinessMonth& month : monthly) {
        labels.push_back(web::short_month_names()[static_cast<std::size_t>(std::clamp(month.monat, 1, 12) - 1)]);
        ausgaben.push_back(month.ausgaben);
        einnahmen.push_back(month.einnahmen);
    }
    const std::string query = web::filter_query(narrowed);
    json view{{"title", "Business"},
              {"year", params.year},
              {"selected_months", params.month},
              {"konto", params.konto},
              {"buchungen", web::booking_rows(list.entries)},
              {"current_page", params.page},
              {"total_pages", list.pages},
              {"total_buchungen", list.count},
              {"category_summary", category_summary},
              {"total_ausgaben", total_ausgaben},
              {"total_einnahmen", total_einnahmen},
              {"monthly_labels", labels},
              {"monthly_ausgaben", ausgaben},
              {"monthly_einnahmen", einnahmen},
              {"kategorien", data.kategorien},
              {"konten", accounts_json(data.konten)},
              {"available_years", years},
              {"filter", web::filter_form(narrowed, data, years, {})},
              {"business_filter", true},
              {"total_ausgaben_text", util::fmt_eur(total_ausgaben)},
              {"total_einnahmen_text", util::fmt_eur(total_einnahmen)},
              {"total_saldo_text", util::fmt_eur(total_einnahmen - total_ausgaben)},
              {"pagination", web::pagination(params.page, list.pages, "/business", query)},
              {"chart_data", web::script_json({{"labels", labels}, {"ausgaben", ausgaben}, {"einnahmen", einnahmen}})}};
    response.html(web::render_page(context, "business.html", view));
}

}  // namespace

web::RouteGroup dashboard_routes() {
    web::RouteGroup group("dashboard");
    const web::RouteChecks entry{.csrf_protect = true, .max_body = web::UPLOAD_BODY_LIMIT};
    group.get("/", entry_form).post("/", entry_form, entry);
    group.get("/dashboard", dashboard);
    group.get("/dashboard/export", dashboard_export);
    group.get("/buchungen", buchungen_page);
    group.get("/analysis", analysis_page);
    group.get("/charts", charts_page);
    group.get("/budget", budget_page);
    group.get("/kalender", kalender_page);
    group.get("/berichte", berichte_page);
    group.get("/business", business_page);
    return group;
}

}  // namespace zentavo::routes
