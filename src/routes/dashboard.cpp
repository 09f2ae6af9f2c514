// The ledger's pages: manual entry, dashboard, booking grid, analysis, charts, budget,
// calendar, reports, the business report and the CSV export.
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <algorithm>

#include "base/best_effort.h"
#include "base/logging.h"
#include "routes/contract_views.h"
#include "routes/dashboard_views.h"
#include "routes/routes.h"
#include "services/beleg.h"
#include "services/booking_sums.h"
#include "services/bookings.h"
#include "services/data_service.h"
#include "services/filters.h"
#include "services/period_analysis.h"
#include "services/period_hint.h"
#include "util/dates.h"
#include "util/errors.h"
#include "util/text.h"
#include "web/booking_form.h"
#include "web/page_values.h"
#include "web/period_hint_view.h"
#include "web/render.h"
#include "web/request_body.h"
#include "web/request_context.h"
#include "web/request_helpers.h"

namespace zentavo::routes {

using nlohmann::json;
using web::RequestContext;
using web::Response;

namespace {

// Reads the local clock on each call; nothing is kept between calls.
util::Date today() { return util::local_now().date; }


services::FilterParams filter_params(const RequestContext& context) { return services::parse_filter_params(context.request.query, today()); }

// A trimmed argument, `fallback` when absent; a value sent empty stays empty.
std::string argument_or(const RequestContext& context, std::string_view name, const std::string& fallback) {
    return web::query_text(context.request, name).value_or(fallback);
}

// Year and month are unpadded text, the form in which the address arguments are compared and
// passed on: March is "3".
std::string current_year() { return std::to_string(static_cast<int>(today().year())); }
std::string current_month() { return std::to_string(static_cast<unsigned>(today().month())); }

// Totals, years and subcategories of the owner's whole ledger, read once per change.
services::LedgerOverview overview_of(RequestContext& context) { return context.ledger.overview.get(context.current_owner()); }

// A failure to load the accounts becomes a message on the page; the data is returned all the same,
// so the page still opens.
services::FilterData filter_data(RequestContext& context) {
    services::FilterData data = services::load_filter_data(context.db(), context.ref_owner(), context.owner());
    if (data.konten_error) {
        context.session.flash("error", fmt::format("Konten konnten nicht geladen werden (Tabelle 'konten' vorhanden?): {}", *data.konten_error));
    }
    return data;
}

// Missing arguments become the current year, the current month and no particular account. A value
// sent empty is kept, and month_page_hint reads an empty month as the whole year.
MonthPageArguments month_page_arguments(const RequestContext& context) {
    return {argument_or(context, "year", current_year()), argument_or(context, "month", current_month()), argument_or(context, "konto", "")};
}

// ---- what a page says when its period shows no booking --------------------------------------

json period_hint(RequestContext& context, const services::WhereFilter& filter, const web::HintPage& page) {
    return web::period_hint_view(services::period_hint(context.db(), filter), filter, page);
}

// The links of a page filtered by FilterParams: its other filters stay, "Alle Jahre" takes
// every month of every year. `extra` are arguments of the page's own (the comparison year).
web::HintPage filter_hint_page(std::string path, const services::FilterParams& params, const std::string& extra = "") {
    // Splits the filter into two queries: `rest` is everything but year and month, `period` holds
    // the year and month being viewed. For 2024, month 3 and account "Giro", the account goes to
    // the kept part and the date to the period.
    services::FilterParams rest = params;
    rest.year.clear();
    rest.month.clear();
    services::FilterParams period;
    period.year = params.year;
    period.month = params.month;
    period.umbuchungen = params.umbuchungen;
    std::string kept = web::filter_query(rest);
    // The page's own argument is joined with "&" only when other filters precede it, so the kept
    // query never starts with a separator.
    if (!extra.empty()) kept += (kept.empty() ? "" : "&") + extra;
    std::string all_years = "year=" + std::string(services::ALL_YEARS);
    // The twelve months are written out, month=1 to month=12, so the link does not depend on what
    // a page assumes when no month is named.
    for (int month = 1; month <= 12; ++month) all_years += "&month=" + std::to_string(month);
    return {.path = std::move(path), .kept_query = kept, .period_query = web::filter_query(period), .all_years_query = all_years};
}

// Budget and calendar: one year and one month (or the whole year) of one account or all.
json month_page_hint(RequestContext& context, const std::string& path, const MonthPageArguments& arguments) {
    // A month that is none is the page scripts' to answer (the current month, or a refusal).
    const std::optional<int> month = arguments.month.empty() ? 0 : web::whole_number<int>(arguments.month, web::Minus::refused);
    // Null means no hint. "13" and "abc" stop here, while an empty month was turned into 0 above
    // and goes on as the whole year.
    if (!month || *month < 0 || *month > 12) return nullptr;
    services::FilterParams params;
    params.year = arguments.year;
    if (!arguments.month.empty() && arguments.month != "0") params.month.push_back(arguments.month);  // 0: the whole year
    params.konto = arguments.konto;
    params.umbuchungen = true;
    services::WhereFilter filter = services::where_filter(params, context.owner());
    // A year that is none shows the current year's figures, as the page's own data calls do.
    if (!filter.year) filter.year = std::vector<int>{static_cast<int>(today().year())};
    // The period for the link is built from the arguments as they were sent, not from the replaced
    // year in the filter.
    services::FilterParams period;
    period.year = arguments.year;
    period.month = params.month;
    const std::string kept = arguments.konto.empty() ? "" : "konto=" + web::url_encode(arguments.konto);
    // No query for all years is offered, since these pages show one year at a time.
    return period_hint(context, filter, {.path = path, .kept_query = kept, .period_query = web::filter_query(period), .all_years_query = std::nullopt});
}

// The charts page ticks the years of the address that it offers; with none of them its script
// shows every year, so only a period of offered years can lack bookings.
json charts_hint(RequestContext& context, const std::vector<std::string>& offered) {
    std::vector<int> years;
    std::string period_query, all_years;
    for (const std::string& year : web::query_values(context.request, "year")) {
        // Skips years the page does not offer. With 2023 and 2024 offered, `year=2024&year=1999`
        // leaves just 2024. It also means that stoi sees no text from the address that is not in
        // the offered list.
        if (std::find(offered.begin(), offered.end(), year) == offered.end()) continue;
        years.push_back(std::stoi(year));
        period_query += (period_query.empty() ? "year=" : "&year=") + year;
    }
    // Without a ticked year there is no hint, because the script then shows every year. Past this
    // point at least one year is offered, so the query for all years cannot be empty.
    if (years.empty()) return nullptr;
    services::FilterParams params;
    params.month = web::query_values(context.request, "month");
    params.konto = argument_or(context, "konto", "");
    params.umbuchungen = true;
    services::WhereFilter filter = services::where_filter(params, context.owner());
    // FilterParams holds a single year, but several can be ticked here. The list is therefore put
    // into the finished filter.
    filter.year = years;
    // Months are encoded because they come straight from the address; the years were matched
    // against the offered ones above.
    for (const std::string& month : params.month) period_query += "&month=" + web::url_encode(month);
    for (const std::string& year : offered) all_years += (all_years.empty() ? "year=" : "&year=") + year;
    const std::string kept = params.konto.empty() ? "" : "konto=" + web::url_encode(params.konto);
    return period_hint(context, filter, {.path = "/charts", .kept_query = kept, .period_query = period_query, .all_years_query = all_years});
}

// ---- manual entry ---------------------------------------------------------------------------

void render_entry_form(RequestContext& context, Response& response) {
    std::vector<services::Account> konten;
    // The entry form opens without accounts rather than not at all.
    if (const auto failure = base::best_effort("Konten konnten nicht geladen werden", [&] { konten = services::fetch_konten_details(context.db(), context.owner()); })) {
        context.session.flash("error", fmt::format("Konten konnten nicht geladen werden (Tabelle 'konten' vorhanden?): {}", *failure));
    }
    // Drawn again after a refusal, the form keeps what was typed and marks the field at fault.
    std::optional<RefusedEntry> refused;
    // This function draws GET / and is also the failure page of POST /, so the method shows
    // whether there is typed input to restore.
    if (context.request.method == "POST") {
        // The form is read from the request a second time, because the failed handler leaves
        // nothing behind but the request itself.
        refused = RefusedEntry{.form = web::read_booking_form(context.request), .problem = std::nullopt, .receipt_name = ""};
        // The problem is worked out anew from the typed values. It can be absent, for instance
        // when storing failed although the form was in order.
        refused->problem = services::booking_form_problem(refused->form, services::FormKind::entry);
        // Only the file name is kept: a browser does not let a page refill a file field, so the
        // user has to choose the receipt again.
        if (const auto upload = web::receipt_upload(context.request, "beleg_file")) refused->receipt_name = upload->filename;
    }
    const json view = entry_form_view(services::fetch_categories(context.db(), context.ref_owner(), context.owner()), konten, today(), refused);
    response.html(web::render_page(context, "form.html", view));
}

// Stores the booking first and the receipt second, because the receipt is filed under the
// booking's id. A receipt that cannot be saved therefore costs a warning and not the booking.
void store_manual_booking(RequestContext& context) {
    auto log = base::app_logger();
    const services::BookingForm form = web::read_booking_form(context.request);
    // Only the first 50 characters of the description go into the log.
    log->info("Neue Buchung wird erstellt: {}", util::first_chars(form.beschreibung, 50));
    const std::string owner = context.owner();
    // An exception from here leaves the function before a file is written or a success message is
    // set.
    const std::int64_t id = services::insert_manual_booking(context.db(), owner, form);
    // Read for the date alone: save_beleg below needs it as a date, while the form holds text.
    const services::EnteredAmount entered = services::read_entered_amount(form.datum, form.betrag, form.typ);

    if (const auto upload = web::receipt_upload(context.request, "beleg_file")) {
        // Without the column there is no place for the reference, so the file is not saved at all
        // and the message says so.
        if (db::has_beleg_pfad_column(context.db())) {
            const services::SavedBeleg saved = services::save_beleg(context.ledger.paths.receipts_dir(), *upload, entered.datum, id);
            if (saved.error) {
                context.session.flash("warning", fmt::format("Buchung gespeichert, aber Fehler beim Beleg-Upload: {}", *saved.error));
            } else {
                // The reference is written only after the file was saved, so a booking does not
                // point to a receipt whose upload failed.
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

// A failed booking shows the entry form again (the route's declared answer).
void store_entry(RequestContext& context, Response& response) {
    // The write right is demanded before the form is read or anything is stored.
    context.require_write();
    store_manual_booking(context);
    // Redirecting after the POST means that reloading the next page does not send the booking
    // again. When storing throws, this line is not reached and the entry form is drawn instead.
    response.redirect("/");
}

// ---- dashboard ------------------------------------------------------------------------------

void dashboard(RequestContext& context, Response& response) {
    // Builds the page from two filters: `filter` drives the list and the hint, `sums_filter` the
    // figures. They differ when the sums are limited to euro accounts, so a change to one must be
    // checked against the other.
    db::Connection& c = context.db();
    services::FilterParams params = filter_params(context);
    const services::WhereFilter filter = services::where_filter(params, context.owner());
    const auto accounts = services::fetch_account_balances(c, context.current_owner());
    // The sums are in one currency: the chosen account's, else the euro without the accounts of
    // other currencies. The list shows every booking of the filter.
    const services::SumsCurrency currency = services::sums_currency(accounts, params.konto);
    // A copy, because the euro limit must not reach the list, which also shows bookings of
    // accounts in other currencies.
    services::WhereFilter sums_filter = filter;
    sums_filter.nur_euro = currency.euro_only;
    const services::DashboardSums sums = context.ledger.overview.dashboard_sums(sums_filter);
    // The count from the sums can page the list only when both cover the same bookings. With the
    // euro limit it would be too small and cut off the last pages, so a separate count is asked
    // for, which may be absent.
    const std::optional<std::int64_t> count = currency.euro_only ? services::kept_booking_count(c, filter) : std::optional<std::int64_t>(sums.count);
    // Fetches 30 bookings a page: with a known count that number is passed along, without one the
    // call that takes none is used.
    const auto list_page = [&](std::int64_t page) {
        return count ? services::fetch_buchungen_page(c, context.ledger.paths.receipts, filter, *count, page, 30)
                     : services::fetch_buchungen(c, context.ledger.paths.receipts, filter, page, 30);
    };
    auto list = list_page(params.page);
    // A page past the end (an old link, a typed address) shows the last one.
    if (params.page > list.pages) {
        // The page number is corrected in `params` too, since the view is built from it. If there
        // are 2 pages, `page=9` is fetched again as page 2 and shown as such.
        params.page = list.pages;
        list = list_page(params.page);
    }
    const services::FilterData data = filter_data(context);
    const services::LedgerOverview overview = overview_of(context);
    const auto icons = services::fetch_category_icons(c, context.ref_owner());
    json view = dashboard_view(
        {.params = params, .sums = sums, .list = list, .data = data, .overview = overview, .icons = icons, .accounts = accounts, .currency = currency});
    // Tests the count of the whole filter, not the rows of this page, and uses the filter without
    // the euro limit. The hint thus appears only when the list has no booking.
    if (list.count == 0) view["zeitraum_hinweis"] = period_hint(context, filter, filter_hint_page("/dashboard", params));
    // The page opens without the fixed-cost card rather than not at all.
    base::best_effort("Fixkosten konnten nicht ermittelt werden", [&] {
        const auto contracts = context.ledger.contracts.get(c, context.owner(), today());
        view["fixkosten"] = fixkosten_view(*contracts, *context.ledger.contracts.balances(c, context.owner(), today()), today());
    });
    response.html(web::render_page(context, "dashboard.html", view));
}

// Answers with the bookings of the current filter as a file to save. The same parsed filter picks
// the bookings and forms the file name, so the two belong together.
void dashboard_export(RequestContext& context, Response& response) {
    auto log = base::app_logger();
    const services::FilterParams params = filter_params(context);
    std::string months;
    // Joins the months for the log line only: 1 and 2 become "1, 2".
    for (const std::string& month : params.month) months += (months.empty() ? "" : ", ") + month;
    log->info("CSV-Export gestartet: Jahr={}, Monat=[{}]", params.year, months);
    const services::CsvExport exported = services::export_bookings_csv(context.db(), params, context.owner());
    const std::string name = export_file_name(params);
    response.status = 200;
    response.content_type = "text/csv; charset=utf-8";
    response.body = exported.text;
    // "attachment" makes the browser save the file under this name instead of showing it.
    response.set_header("Content-Disposition", fmt::format("attachment; filename=\"{}\"", name));
    log->info("CSV-Export erfolgreich: {} Buchungen exportiert als {}", exported.count, name);
}

// ---- pages fed by the API -------------------------------------------------------------------

void buchungen_page(RequestContext& context, Response& response) {
    // Supplies the filter choices and the starting year and account, not the bookings. An address
    // without a year opens on the current one; a year sent empty is passed on empty.
    const services::FilterData data = filter_data(context);
    const services::LedgerOverview overview = overview_of(context);
    const json view = buchungen_view(data, overview, argument_or(context, "year", current_year()), argument_or(context, "konto", ""));
    response.html(web::render_page(context, "buchungen.html", view));
}

void charts_page(RequestContext& context, Response& response) {
    const services::FilterData data = filter_data(context);
    json view = api_page_view("Diagramme", data, overview_of(context).years);
    // The hint is given the same list of years that the page offers, so it judges the ticks by
    // what the user can see.
    view["zeitraum_hinweis"] = charts_hint(context, overview_of(context).years);
    response.html(web::render_page(context, "charts.html", view));
}

// Needs no arguments from the address and therefore no hint about an empty period.
void berichte_page(RequestContext& context, Response& response) {
    const services::FilterData data = filter_data(context);
    response.html(web::render_page(context, "berichte.html", api_page_view("Berichte", data, overview_of(context).years)));
}

void budget_page(RequestContext& context, Response& response) {
    const services::FilterData data = filter_data(context);
    // View and hint share these arguments, so both work with the same defaults; reading them
    // separately could let the hint speak of another month than the page shows.
    const MonthPageArguments arguments = month_page_arguments(context);
    json view = budget_view(data, overview_of(context).years, arguments);
    view["zeitraum_hinweis"] = month_page_hint(context, "/budget", arguments);
    response.html(web::render_page(context, "budget.html", view));
}

// Follows the same steps as budget_page; only the view and the path in the hint's links differ.
void kalender_page(RequestContext& context, Response& response) {
    const services::FilterData data = filter_data(context);
    const MonthPageArguments arguments = month_page_arguments(context);
    json view = kalender_view(data, overview_of(context).years, arguments);
    view["zeitraum_hinweis"] = month_page_hint(context, "/kalender", arguments);
    response.html(web::render_page(context, "kalender.html", view));
}

// ---- analysis and business report -----------------------------------------------------------

void analysis_page(RequestContext& context, Response& response) {
    db::Connection& c = context.db();
    const services::FilterParams params = filter_params(context);
    const std::string compare_text = argument_or(context, "compare_year", "");
    // An empty argument means no comparison. Text that is not a whole number also gives no value,
    // and the next line tells the two apart by the text: "" goes on, "abc" is refused.
    const std::optional<int> compare_year = compare_text.empty() ? std::nullopt : web::whole_number<int>(compare_text, web::Minus::allowed);
    if (!compare_text.empty() && !compare_year) throw ValidationError("Ungültiges Vergleichsjahr: " + compare_text);
    // Euro figures without the accounts of other currencies, unless one account is chosen.
    services::WhereFilter filter = services::where_filter(params, context.owner());
    // Choosing an account lifts the limit, so an account in another currency can be analysed by
    // itself.
    filter.nur_euro = params.konto.empty();
    const services::AnalysisData analysis = services::fetch_analysis_data(c, filter, compare_year);
    const services::FilterData data = filter_data(context);
    const services::LedgerOverview overview = overview_of(context);
    const auto icons = services::fetch_category_icons(c, context.ref_owner());
    json view = analysis_view({.params = params,
                                     .compare_text = compare_text,
                                     .comparing = compare_year.has_value(),
                                     .analysis = analysis,
                                     .data = data,
                                     .overview = overview,
                                     .icons = icons});
    // Categories are grouped from every booking of the side: none means the period shows none.
    if (analysis.current.categories.empty()) {
        // The limit is taken off again for the hint. It then looks at the same bookings as the
        // categories, including those of accounts in other currencies.
        filter.nur_euro = false;
        // The comparison year is not part of FilterParams, so it is handed over separately;
        // otherwise the hint's links would lose it.
        const std::string compare_argument = compare_text.empty() ? "" : "compare_year=" + web::url_encode(compare_text);
        view["zeitraum_hinweis"] = period_hint(context, filter, filter_hint_page("/analysis", params, compare_argument));
    }
    response.html(web::render_page(context, "analysis.html", view));
}

// Shows business bookings narrowed by year, month and account. Other filters in the address are
// left behind by copying just these three, and the view receives the narrowed set as well.
void business_page(RequestContext& context, Response& response) {
    db::Connection& c = context.db();
    const std::string owner = context.owner();
    const services::FilterParams params = filter_params(context);
    services::FilterParams narrowed;
    narrowed.year = params.year;
    narrowed.month = params.month;
    narrowed.konto = params.konto;
    services::WhereFilter filter = services::where_filter(narrowed, owner);
    // Set on the finished filter, as the copied parameters do not carry it. It applies to the
    // list; the summary and the monthly figures come from functions of their own.
    filter.geschaeftlich = 1;
    const auto list = services::fetch_buchungen(c, context.ledger.paths.receipts, filter, params.page, 50);
    const auto summary = services::fetch_business_summary(c, owner, filter.year, filter.month, filter.konto);
    // Takes no month, unlike the summary above: choosing March narrows the summary but not the
    // monthly figures of the year.
    const auto monthly = services::fetch_business_monthly(c, owner, filter.year, filter.konto);
    const services::FilterData data = filter_data(context);
    const auto years = overview_of(context).years;
    const json view = business_view(
        {.params = params, .narrowed = narrowed, .list = list, .summary = summary, .monthly = monthly, .data = data, .years = years});
    response.html(web::render_page(context, "business.html", view));
}

}  // namespace

web::RouteGroup dashboard_routes() {
    web::RouteGroup group("dashboard");
    // Checks for POST / alone. The entry form can carry a receipt, hence the upload limit for the
    // body, and a failure draws the form again with what was typed.
    const web::RouteChecks entry{.csrf_protect = true,
                                 .max_body = web::UPLOAD_BODY_LIMIT,
                                 .on_failure = web::page_failure("Fehler", render_entry_form, "Fehler beim Erstellen der Buchung")};
    // Both methods share the address: GET draws the form, POST stores the booking. The remaining
    // routes are GET only and are registered without checks of their own.
    group.get("/", render_entry_form).post("/", store_entry, entry);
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
