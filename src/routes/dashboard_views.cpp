/*
 * Turns results that were already loaded into the JSON objects from which the dashboard, booking
 * list, entry form, budget, calendar, analysis and business pages are rendered. Small builders
 * such as the account list and the filter echo supply the common keys, and the larger views merge
 * their own keys on top with update, where a later key replaces an earlier one of the same name.
 * Many amounts travel twice, as a raw number for charts and flags and as formatted text for
 * display. Missing links and notes are mostly passed as null, so that lists running in parallel
 * keep the same length. Data meant for the browser's scripts goes through web::script_json.
 */
#include "routes/dashboard_views.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "routes/booking_links.h"
#include "util/files.h"
#include "util/german.h"
#include "util/money.h"
#include "web/page_values.h"

namespace zentavo::routes {

using nlohmann::json;

// Gives each account its display name and, under "value", the key that a form sends back.
// entry_form_view compares that "value" with the submitted account, so the two have to stay the
// same string.
json accounts_json(const std::vector<services::Account>& konten) {
    json list = json::array();
    for (const services::Account& account : konten) {
        list.push_back({{"id", account.id},
                        {"name", account.label()},
                        {"value", account.key()},
                        {"label", services::account_caption(account)},
                        {"beschreibung", account.beschreibung},
                        {"iban", account.iban}});
    }
    return list;
}

// Builds the account list and its sum in euros. An account without a name gets an empty IBAN
// field, and only the code "EUR" is turned into a sign; other currency codes pass through as they
// are. The keys are merged into the dashboard, which reads "konten_ohne" back afterwards.
json account_balances_view(const std::vector<services::AccountBalance>& accounts) {
    json list = json::array();
    for (const services::AccountBalance& balance : accounts) {
        const services::Account& account = balance.account;
        list.push_back({{"id", account.id},
                        {"name", account.label()},
                        {"iban", account.name.empty() ? std::string() : account.iban},
                        {"waehrung", account.waehrung == "EUR" ? std::string("€") : account.waehrung},
                        {"saldo_text", util::fmt_eur(balance.saldo)},
                        {"negative", balance.saldo < 0},
                        {"anzahl", balance.anzahl}});
    }
    // The sum and the accounts it leaves out come from the same call, so the note always matches
    // the figure. Two such accounts A in USD and B in CHF give "ohne A (USD), B (CHF)"; with none
    // left out the note is null.
    const services::EuroTotal total = services::euro_total(accounts);
    std::string left_out;
    for (const services::AccountBalance& balance : total.left_out) {
        left_out += (left_out.empty() ? "" : ", ") + balance.account.label() + " (" + balance.account.waehrung + ")";
    }
    return json{{"konten_salden", list},
                {"has_konten", !list.empty()},
                {"konten_summe_text", util::fmt_eur(total.saldo)},
                {"konten_ohne", left_out.empty() ? json(nullptr) : json("ohne " + left_out)}};
}

// Echoes the filter as it was received, so that the page can show the current selection. The
// dashboard and the analysis start from this object and add their own keys to it.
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

// Offers the twelve months with values "1" to "12", without a leading zero. The comparison is
// between strings, so "3" selects March while "03" or an empty string selects nothing.
json month_choice(const std::string& month) {
    json options = json::array();
    for (std::size_t i = 0; i < 12; ++i) {
        const std::string value = std::to_string(i + 1);
        options.push_back({{"value", value}, {"name", web::month_names()[i]}, {"selected", value == month}});
    }
    return options;
}

// Common starting object of the booking list, the API pages and the budget page; each caller adds
// at least its title afterwards.
json reference_values(const services::FilterData& data, const std::vector<std::string>& years) {
    return json{{"kategorien", data.kategorien}, {"konten", accounts_json(data.konten)}, {"available_years", years}};
}

// Maps the refused field's name to its message. Without a problem the result is an empty object,
// not null, so a lookup by field name still has an object to look in.
json invalid_fields(const std::optional<services::FormProblem>& problem) {
    json fields = json::object();
    if (problem) fields[problem->field] = problem->message;
    return fields;
}

// Serves both the blank form and the form shown again after a refused entry. In the second case
// the submitted values are put back, together with the message for the field at fault.
json entry_form_view(const std::vector<std::string>& kategorien, const std::vector<services::Account>& konten, const util::Date& today,
                     const std::optional<RefusedEntry>& refused) {
    // "Bar" is always offered; once cash was booked it is an account of its own.
    const bool cash_account = std::any_of(konten.begin(), konten.end(), [](const services::Account& account) { return account.key() == "Bar"; });
    // Without a refused entry this is a default form, so the fields below can read it without a
    // check. The selections still test `refused` first: otherwise an empty default could match an
    // empty category name or account key and preselect it.
    const services::BookingForm sent = refused ? refused->form : services::BookingForm{};
    json category_options = json::array();
    for (const std::string& name : kategorien) category_options.push_back({{"name", name}, {"selected", refused && name == sent.kategorie}});
    json accounts = accounts_json(konten);
    // The selection is added here because accounts_json is shared with pages that have no selected
    // account in this list.
    for (json& account : accounts) account["selected"] = refused && account["value"] == sent.konto;
    // The date is repeated just as it was sent after a refusal, and is today's date on a blank
    // form. "einnahme" is true for any non-empty type other than "Ausgaben", so a blank form and a
    // missing type both count as an expense.
    json view{{"title", "Neue Buchung"},
              {"kategorien", category_options},
              {"konten", accounts},
              {"bar_als_konto", cash_account},
              {"bar_selected", refused && sent.konto == "Bar"},
              {"today", util::format_date(today)},
              {"entered",
               {{"datum", refused ? sent.datum : util::format_date(today)},
                {"betrag", sent.betrag},
                {"beschreibung", sent.beschreibung},
                {"kategorie2", sent.kategorie2},
                {"einnahme", refused && !sent.typ.empty() && sent.typ != "Ausgaben"}}},
              {"invalid", invalid_fields(refused ? refused->problem : std::nullopt)}};
    // Browsers do not let a page refill a file field, so the chosen receipt is lost when the form
    // is shown again. The hint names the file; the key is absent when no receipt was sent.
    if (refused && !refused->receipt_name.empty()) {
        view["beleg_hinweis"] = "Der Beleg „" + refused->receipt_name + "“ wurde nicht gespeichert – bitte wähle ihn erneut aus.";
    }
    return view;
}

namespace {

// The booking list's selection of one month of a year.
services::GroupSelection month_selection(const std::string& year, int month) { return {{"year", year}, {"month", std::to_string(month)}}; }

// A category's bookings; none for bookings without category, which the list cannot select.
json category_link(const BookingListFilter& filter, const std::optional<std::string>& kategorie) {
    // Absent and empty names both give null. The dashboard passes an optional, while the analysis
    // passes a plain string in which empty means no category.
    return kategorie && !kategorie->empty() ? json(booking_list_link(filter, {{"kategorie", *kategorie}})) : json(nullptr);
}

json icon_map_of(const std::map<std::string, std::string>& icons) {
    json map = json::object();
    for (const auto& [name, icon] : icons) map[name] = icon;
    return map;
}

}  // namespace

// Total income and expenses are added up from the category sums, whereas the overall balance, the
// investment total and the system-wide count come from the ledger overview. The two groups have
// different sources, so cashflow and overall balance need not agree.
json dashboard_view(const DashboardResults& results) {
    const services::FilterParams& params = results.params;
    const services::BookingPage& list = results.list;
    const auto& icons = results.icons;
    const auto& unterkategorien = results.overview.unterkategorien;

    const BookingListFilter list_filter = list_filter_of(params);
    // These arrays run in parallel: entry i of labels, values and links describes the same
    // category. Each pass of the loop must therefore push exactly one element to each of them,
    // null included.
    json labels_cat = json::array(), values_haben = json::array(), values_soll = json::array(), categories = json::array(), links_cat = json::array();
    double total_haben = 0, total_soll = 0;
    for (const services::CategorySum& sum : results.sums.categories) {
        // The row shows "Ohne Kategorie" for a missing category, while the chart label for the
        // same entry stays null.
        const std::string name = sum.kategorie.value_or("Ohne Kategorie");
        labels_cat.push_back(sum.kategorie ? json(*sum.kategorie) : json(nullptr));
        links_cat.push_back(category_link(list_filter, sum.kategorie));
        values_haben.push_back(sum.haben);
        values_soll.push_back(sum.soll);
        total_haben += sum.haben;
        total_soll += sum.soll;
        // A missing category goes straight to end(), because dereferencing the empty optional for
        // the lookup would be undefined. The row then gets an empty icon, as does a category that
        // has no icon assigned.
        const auto icon = sum.kategorie ? icons.find(*sum.kategorie) : icons.end();
        categories.push_back({{"name", name},
                              {"icon", icon == icons.end() ? "" : icon->second},
                              {"haben_text", util::fmt_eur(sum.haben)},
                              {"soll_text", util::fmt_eur(sum.soll)},
                              {"saldo_text", util::fmt_eur(sum.haben - sum.soll)},
                              {"negative", sum.haben - sum.soll < 0},
                              {"href", links_cat.back()}});
    }
    json labels_ts = json::array(), values_ts = json::array(), links_ts = json::array();
    for (const services::MonthBalance& month : results.sums.months) {
        labels_ts.push_back(month.period);
        values_ts.push_back(month.saldo);
        // The link needs year and month as separate values, so the period has to parse as an ISO
        // date. 2024-03-01 yields year "2024" and month "3"; a period that does not parse keeps
        // its place in the chart with a null link.
        const auto first = util::parse_iso_date(month.period);
        links_ts.push_back(first ? json(booking_list_link(list_filter, month_selection(std::to_string(static_cast<int>(first->year())),
                                                                                          static_cast<int>(static_cast<unsigned>(first->month())))))
                                 : json(nullptr));
    }
    json labels_iban = json::array(), values_iban = json::array(), links_iban = json::array();
    for (const services::Deposit& deposit : results.sums.deposits) {
        labels_iban.push_back(deposit.iban);
        values_iban.push_back(deposit.betrag);
        // The list's search finds the counter IBAN.
        links_iban.push_back(deposit.iban.empty() ? json(nullptr) : json(booking_list_link(list_filter, {{"q", deposit.iban}})));
    }
    // Income of 100 and expenses of 130 give a cashflow of -30, which also sets
    // "cashflow_negative" further down.
    const double cashflow = total_haben - total_soll;
    const services::LedgerTotals& totals = results.overview.totals;
    const double total_saldo = totals.saldo;
    const double investment_total = totals.investment;
    // The query holds the filter for the pagination and the export link. Only "return_query" has
    // the current page appended, so that a return leads to the same page of the list.
    const std::string query = web::filter_query(params);

    json view = selected_filters(params);
    // The label and value arrays appear both as plain values and inside "chart_data". The link
    // arrays are passed only in "chart_data", next to the labels whose order they share.
    view.update(json{{"title", "Dashboard"},
                     {"category_icons", icon_map_of(icons)},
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
                     {"kategorien", results.data.kategorien},
                     {"konten", accounts_json(results.data.konten)},
                     {"alle_unterkategorien", unterkategorien},
                     {"total_haben", total_haben},
                     {"total_soll", total_soll},
                     {"total_saldo", total_saldo},
                     {"cashflow", cashflow},
                     {"total_count_system", totals.count},
                     {"total_buchungen_filter", list.count},
                     {"investment_total", investment_total},
                     // display forms
                     {"filter", web::filter_form(params, results.data, results.overview.years, unterkategorien)},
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
                                                      {"links_cat", links_cat},
                                                      {"labels_ts", labels_ts},
                                                      {"values_ts", values_ts},
                                                      {"links_ts", links_ts},
                                                      {"labels_iban", labels_iban},
                                                      {"values_iban", values_iban},
                                                      {"links_iban", links_iban}})}});
    view.update(account_balances_view(results.accounts));
    view["kpi_waehrung"] = results.currency.waehrung == "EUR" ? std::string("€") : results.currency.waehrung;
    view["category_list"] = web::script_json(results.data.kategorien);
    // Has to come after the account balances are merged in, since it copies their "konten_ohne".
    // When the figures are not limited to euros, the key "summen_ohne" is absent, not null.
    if (results.currency.euro_only) view["summen_ohne"] = view["konten_ohne"];
    return view;
}

// Joins the selected months with hyphens: year 2024 with months 1 and 2 gives
// "buchungen_2024_1-2.csv". Without a month the part after the second underscore is empty, as in
// "buchungen_2024_.csv".
std::string export_file_name(const services::FilterParams& params) {
    std::string months;
    for (const std::string& month : params.month) months += (months.empty() ? "" : "-") + month;
    return fmt::format("buchungen_{}_{}.csv", util::secure_filename(params.year), months);
}

json buchungen_view(const services::FilterData& data, const services::LedgerOverview& overview, const std::string& year, const std::string& konto) {
    // Up to a few thousand bookings the browser holds the whole list and sorts and sums it
    // itself; above that it asks the server for the page in view.
    constexpr std::int64_t PAGED_FROM = 2000;
    json view = reference_values(data, overview.years);
    // "alle" is a value of this page's address only. The filter form gets an empty year instead,
    // while the view keeps the original word under "year" and adds a flag.
    const bool all_years = year == "alle";
    services::FilterParams shown;
    shown.year = all_years ? std::string() : year;
    shown.konto = konto;
    // Built only for its three option lists, which is why the subcategories may be empty here. The
    // object is const, and operator[] on a const json requires the key to exist, so filter_form
    // must supply all three.
    const json form = web::filter_form(shown, data, overview.years, {});
    // "seitenweise" depends on the count in the ledger totals, not on the chosen year or account.
    // Exactly 2000 bookings are still handled in the browser; from 2001 on the page asks the
    // server.
    view.update(json{{"title", "Buchungen"},
                     {"year", year},
                     {"alle_jahre", all_years},
                     {"konto", konto},
                     {"alle_unterkategorien", overview.unterkategorien},
                     {"year_options", form["year_options"]},
                     {"month_options", form["month_options"]},
                     {"konto_options", form["konto_options"]},
                     {"grid_data", web::script_json({{"kategorien", data.kategorien}, {"seitenweise", overview.totals.count > PAGED_FROM}})}});
    return view;
}

// Passes the categories twice, as a list under "kategorien" and prepared for a script under
// "category_list".
json api_page_view(const std::string& title, const services::FilterData& data, const std::vector<std::string>& years) {
    json view = reference_values(data, years);
    view["title"] = title;
    view["category_list"] = web::script_json(data.kategorien);
    return view;
}

json budget_view(const services::FilterData& data, const std::vector<std::string>& years, const MonthPageArguments& arguments) {
    json view = reference_values(data, years);
    view.update(json{{"title", "Budget"},
                     {"year", arguments.year},
                     {"month", arguments.month},
                     {"konto", arguments.konto},
                     {"monatsnamen", web::month_names()},
                     {"month_options", month_choice(arguments.month)},
                     {"category_list", web::script_json(data.kategorien)}});
    return view;
}

// Leaves out the categories, so it builds its object directly and does not start from
// reference_values.
json kalender_view(const services::FilterData& data, const std::vector<std::string>& years, const MonthPageArguments& arguments) {
    return json{{"title", "Kalender"},
                {"year", arguments.year},
                {"month", arguments.month},
                {"konto", arguments.konto},
                {"konten", accounts_json(data.konten)},
                {"available_years", years},
                {"month_options", month_choice(arguments.month)}};
}

namespace {

// A number with one decimal and a decimal comma, "+" before gains when `signed_form`.
std::string one_decimal(double value, bool signed_form = false) {
    // 12.34 becomes "12,3", or "+12,3" in the signed form, and zero in the signed form becomes
    // "+0,0". A leading hyphen is replaced by the typographic minus. The search result is checked
    // because infinity and NaN are formatted without a dot.
    std::string text = signed_form ? fmt::format("{:+.1f}", value) : fmt::format("{:.1f}", value);
    if (const auto dot = text.find('.'); dot != std::string::npos) text[dot] = ',';
    if (text.starts_with('-')) text.replace(0, 1, util::MINUS_SIGN);
    return text;
}

std::string percent_text(double value) { return one_decimal(value, true) + " %"; }

// Below this base a relative change says little ("+59.900 %" from a single euro), and beyond
// this many percent no one reads the figure as a share any more: the change is told in euros.
constexpr double PERCENT_BASE = 50.0;
constexpr double PERCENT_LIMIT = 500.0;

// Words the change between two periods as a percentage, as an amount in euros or as a single word.
// The zero base is handled first, since no percentage can be formed from it: 0 to 0 reads
// "unverändert", 0 to any other amount "neu".
std::string change_text(double current, double previous, double percent) {
    if (previous == 0.0) return current == 0.0 ? "unverändert" : "neu";
    // Either condition is enough. From 40 to 60 the base is below 50, so the text tells the
    // difference of 20 euros; from 100 to 700 the 600 percent exceed the limit, so it tells 600
    // euros. From 200 to 300 it stays "+50,0 %". A base of exactly 50 and a change of exactly 500
    // percent still count as percentages.
    if (std::fabs(previous) < PERCENT_BASE || std::fabs(percent) > PERCENT_LIMIT) {
        const double difference = current - previous;
        return (difference > 0 ? "+" : "") + util::fmt_eur(difference) + " €";
    }
    return percent_text(percent);
}

// Clamping keeps the index within the twelve names: 0 reads as the first month and 13 as the last.
std::string month_name(int month) { return web::month_names()[static_cast<std::size_t>(std::clamp(month, 1, 12) - 1)]; }

// One side of the analysis; `filter` is the page's filter with the side's year, for the links
// of its categories and months.
json analysis_side(const services::AnalysisSide& side, const BookingListFilter& filter) {
    json categories = json::array();
    for (const services::AnalysisCategory& category : side.categories) {
        categories.push_back({{"kategorie", category.kategorie},
                              {"name", category.kategorie.empty() ? "Ohne Kategorie" : category.kategorie},
                              {"haben", category.haben},
                              {"soll", category.soll},
                              {"haben_text", util::fmt_eur(category.haben)},
                              {"soll_text", util::fmt_eur(category.soll)},
                              {"href", category_link(filter, category.kategorie)}});
    }
    // The month links need one year, taken from the front of the filter. An empty list and an
    // empty first entry both leave the year empty, and then every month gets a null link.
    const std::string year = filter.years.empty() ? std::string() : filter.years.front();
    json months = json::array();
    for (const services::AnalysisMonth& month : side.timeseries) {
        months.push_back({{"month", month.month},
                          {"name", month_name(month.month)},
                          {"haben", month.haben},
                          {"soll", month.soll},
                          {"cashflow", month.cashflow},
                          {"haben_text", util::fmt_eur(month.haben)},
                          {"soll_text", util::fmt_eur(month.soll)},
                          {"cashflow_text", util::fmt_eur(month.cashflow)},
                          {"negative", month.cashflow < 0},
                          {"href", year.empty() ? json(nullptr) : json(booking_list_link(filter, month_selection(year, month.month)))}});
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

// Used for the absolute differences as well as for the percentages, so both have the same keys.
json analysis_change(const services::AnalysisChange& change) {
    return json{{"haben", change.haben}, {"soll", change.soll}, {"cashflow", change.cashflow}, {"sparquote", change.sparquote}};
}

// Rows of both sides side by side, by the key `key` ("kategorie", "month"), in the key's order:
// what only the comparison side has gets a row of its own.
json side_by_side(const json& current, const json& previous, const char* key) {
    // Works in three steps: every current row with its counterpart, then the rows found only in
    // the comparison, then a sort by key. With months 1 and 2 now and 1 to 3 before, month 3
    // becomes a row with zero amounts whose "previous" holds the old figures.
    json rows = json::array();
    // Returns a pointer into the searched array, valid as long as that array is not changed; both
    // inputs are const here. The cast on the last return gives the lambda a single return type,
    // which a bare nullptr would not. The search is linear, once per row.
    const auto find = [&](const json& list, const json& value) {
        for (const json& row : list) {
            if (row[key] == value) return &row;
        }
        return static_cast<const json*>(nullptr);
    };
    for (const json& row : current) {
        json joined = row;
        // Null rather than absent: the template would find the comparison side's totals instead.
        const json* other = find(previous, row[key]);
        joined["previous"] = other ? *other : json(nullptr);
        rows.push_back(joined);
    }
    for (const json& row : previous) {
        if (find(current, row[key])) continue;
        // The current side has no row to copy, so key and name come from the comparison row and
        // the amounts are written as zero texts. Raw numbers are not set, and the link is null
        // because the row stands for the current period, which has nothing to list.
        json joined{{key, row[key]}, {"name", row["name"]}, {"href", nullptr}, {"haben_text", util::fmt_eur(0)}, {"soll_text", util::fmt_eur(0)},
                    {"cashflow_text", util::fmt_eur(0)}, {"previous", row}};
        rows.push_back(joined);
    }
    // Months are JSON numbers and compare numerically, so 2 comes before 10. Category names
    // compare byte by byte, which puts the empty name first and names starting with an umlaut
    // after those starting with Z.
    std::stable_sort(rows.begin(), rows.end(), [&](const json& a, const json& b) { return a[key] < b[key]; });
    return rows;
}

}  // namespace

// Builds both sides with the same function, then pairs their rows and words the changes. The
// nested "analysis_data" is the source of the paired rows and of the chart, so it has to be
// complete before either is made.
json analysis_view(const AnalysisResults& results) {
    const services::AnalysisData& analysis = results.analysis;
    const auto& years = results.overview.years;
    const auto& unterkategorien = results.overview.unterkategorien;
    const BookingListFilter current_filter = list_filter_of(results.params);
    BookingListFilter previous_filter = current_filter;
    // The comparison side keeps the whole filter except the year, so its links lead to the same
    // selection in the other year. An empty comparison text yields one empty entry, which
    // analysis_side treats as no year for its month links.
    previous_filter.years = {results.compare_text};
    json analysis_data{{"current", analysis_side(analysis.current, current_filter)},
                       {"previous", analysis_side(analysis.previous, previous_filter)},
                       {"deltas", analysis_change(analysis.deltas)},
                       {"deltas_pct", analysis_change(analysis.deltas_pct)}};
    json view = selected_filters(results.params);
    json compare_options = json::array();
    for (const std::string& year : years) compare_options.push_back({{"value", year}, {"selected", year == results.compare_text}});
    // The comparison fields exist only on this page, so they are added to the shared form here.
    // This must happen before the view takes its copy of the form.
    json filter = web::filter_form(results.params, results.data, years, unterkategorien);
    filter["with_compare"] = true;
    filter["compare_options"] = compare_options;
    // A copy, so that the two years are added for the chart alone. Its "compare_year" is null
    // unless a comparison is active, while the page's own "compare_year" follows the text and may
    // be set even then.
    json chart_data = analysis_data;
    chart_data["year"] = results.params.year;
    chart_data["compare_year"] = results.comparing ? json(results.compare_text) : json(nullptr);
    const services::AnalysisSide& now = analysis.current;
    const services::AnalysisSide& before = analysis.previous;
    // Three of the changes go through change_text. The savings rate is itself a percentage, so its
    // change is given in points from the absolute delta: 5 reads "+5,0 Pp.".
    view.update(json{{"title", "Analyse"},
                     {"alle_unterkategorien", unterkategorien},
                     {"kategorien", results.data.kategorien},
                     {"konten", accounts_json(results.data.konten)},
                     {"compare_year", results.compare_text.empty() ? json(nullptr) : json(results.compare_text)},
                     {"available_years", years},
                     {"analysis_data", analysis_data},
                     {"category_icons", icon_map_of(results.icons)},
                     {"filter", filter},
                     {"comparing", results.comparing},
                     {"compare_options", compare_options},
                     {"category_rows", side_by_side(analysis_data["current"]["categories"], analysis_data["previous"]["categories"], "kategorie")},
                     {"month_rows", side_by_side(analysis_data["current"]["timeseries"], analysis_data["previous"]["timeseries"], "month")},
                     {"delta_haben_text", change_text(now.haben, before.haben, analysis.deltas_pct.haben)},
                     {"delta_soll_text", change_text(now.soll, before.soll, analysis.deltas_pct.soll)},
                     {"delta_cashflow_text", change_text(now.cashflow, before.cashflow, analysis.deltas_pct.cashflow)},
                     {"delta_sparquote_text", one_decimal(analysis.deltas.sparquote, true) + " Pp."},
                     {"category_list", web::script_json(results.data.kategorien)},
                     {"chart_data", web::script_json(chart_data)}});
    return view;
}

// Uses two sets of parameters: `params` supplies the echoed year, months, account and page, while
// `narrowed` feeds the filter form and the query of the pagination links.
json business_view(const BusinessResults& results) {
    const services::FilterParams& params = results.params;
    const services::BookingPage& list = results.list;
    json category_summary = json::array();
    // The totals are added up from the category summary, not from the listed bookings, which are
    // only the page in view. Income of 1200 and expenses of 800 give a balance of 400.
    double total_ausgaben = 0, total_einnahmen = 0;
    for (const services::BusinessCategory& category : results.summary) {
        category_summary.push_back({{"kategorie", category.kategorie},
                                    {"ausgaben", category.ausgaben},
                                    {"einnahmen", category.einnahmen},
                                    {"anzahl", category.anzahl},
                                    {"ausgaben_text", util::fmt_eur(category.ausgaben)},
                                    {"einnahmen_text", util::fmt_eur(category.einnahmen)}});
        total_ausgaben += category.ausgaben;
        total_einnahmen += category.einnahmen;
    }
    // The three arrays share their index, one entry per month in the order of the results. A month
    // outside 1 to 12 is labelled with the nearest valid one, so the lookup stays in range.
    json labels = json::array(), ausgaben = json::array(), einnahmen = json::array();
    for (const services::BusinessMonth& month : results.monthly) {
        labels.push_back(web::short_month_names()[static_cast<std::size_t>(std::clamp(month.monat, 1, 12) - 1)]);
        ausgaben.push_back(month.ausgaben);
        einnahmen.push_back(month.einnahmen);
    }
    const std::string query = web::filter_query(results.narrowed);
    return json{{"title", "Geschäftlich"},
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
                {"kategorien", results.data.kategorien},
                {"konten", accounts_json(results.data.konten)},
                {"available_years", results.years},
                {"filter", web::filter_form(results.narrowed, results.data, results.years, {})},
                {"business_filter", true},
                {"total_ausgaben_text", util::fmt_eur(total_ausgaben)},
                {"total_einnahmen_text", util::fmt_eur(total_einnahmen)},
                {"total_saldo_text", util::fmt_eur(total_einnahmen - total_ausgaben)},
                {"pagination", web::pagination(params.page, list.pages, "/business", query)},
                {"chart_data", web::script_json({{"labels", labels}, {"ausgaben", ausgaben}, {"einnahmen", einnahmen}})}};
}

}  // namespace zentavo::routes
