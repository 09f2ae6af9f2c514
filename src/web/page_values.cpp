/*
 * Builds the JSON values that page templates read: the filter form, booking rows, paging links and
 * data for scripts. The filter travels as a query string: filter_query writes it, filter_form
 * includes it in its result, and pagination appends a page number to such a string and also splits
 * it back into fields for the page jump. Display texts such as dates, amounts and the currency
 * sign are made here, next to the raw values.
 */
#include "web/page_values.h"

#include <fmt/format.h>

#include <algorithm>

#include "util/money.h"
#include "util/text.h"
#include "web/http.h"

namespace zentavo::web {

using nlohmann::json;

namespace {

bool contains(const std::vector<std::string>& values, const std::string& value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

std::string display_date(const util::Date& date) {
    return fmt::format("{:02d}.{:02d}.{:04d}", static_cast<unsigned>(date.day()), static_cast<unsigned>(date.month()), static_cast<int>(date.year()));
}

// Empty values are left out, so a filter that isn't set leaves no trace in the link. Only the
// value is encoded; `name` must already be fit for a URL.
void add_argument(std::string& query, std::string_view name, const std::string& value) {
    if (value.empty()) return;
    query += (query.empty() ? "" : "&") + std::string(name) + "=" + url_encode(value);
}

}  // namespace

// Index 0 is January, so callers subtract 1 from a month number. The reference stays valid because
// the list is static.
const std::vector<std::string>& month_names() {
    static const std::vector<std::string> NAMES{"Januar", "Februar", "März",      "April",   "Mai",      "Juni",
                                                "Juli",   "August",  "September", "Oktober", "November", "Dezember"};
    return NAMES;
}

const std::vector<std::string>& short_month_names() {
    static const std::vector<std::string> NAMES{"Jan", "Feb", "Mär", "Apr", "Mai", "Jun", "Jul", "Aug", "Sep", "Okt", "Nov", "Dez"};
    return NAMES;
}

std::string filter_query(const services::FilterParams& params) {
    std::string query;
    add_argument(query, "year", params.year);
    // Lists repeat their name, one argument per entry: months 1 and 2 give "month=1&month=2".
    // parse_urlencoded keeps both, as Fields is a multimap.
    for (const std::string& month : params.month) add_argument(query, "month", month);
    add_argument(query, "konto", params.konto);
    add_argument(query, "kategorie_filter", params.kategorie_filter);
    add_argument(query, "kategorie2_filter", params.kategorie2_filter);
    add_argument(query, "beschreibung_filter", params.beschreibung_filter);
    add_argument(query, "betrag_min", params.betrag_min);
    add_argument(query, "betrag_max", params.betrag_max);
    for (const std::string& value : params.exclude_kat) add_argument(query, "exclude_kat", value);
    for (const std::string& value : params.exclude_kat2) add_argument(query, "exclude_kat2", value);
    for (const std::string& value : params.exclude_beschr) add_argument(query, "exclude_beschr", value);
    if (params.umbuchungen) add_argument(query, "umbuchungen", "1");
    return query;
}

json filter_form(const services::FilterParams& params, const services::FilterData& data, const std::vector<std::string>& years,
                 const std::vector<std::string>& unterkategorien) {
    json form = json::object();
    std::vector<std::string> year_values = years;
    const bool all_years = params.year == services::ALL_YEARS;
    // A filtered year that isn't among the offered ones is put in front. Without it no option
    // would be selected, and the form would not show the year that is in effect. The value for all
    // years is no real year and is reported through `all_years` instead.
    if (!params.year.empty() && !all_years && !contains(year_values, params.year)) year_values.insert(year_values.begin(), params.year);
    json year_options = json::array();
    for (const std::string& year : year_values) year_options.push_back({{"value", year}, {"selected", year == params.year}});
    form["year_options"] = year_options;
    form["all_years"] = all_years;

    json months = json::array();
    for (std::size_t i = 0; i < 12; ++i) {
        // Months are compared as text without a leading zero, "1" to "12"; a filter value of "03"
        // would select nothing.
        const std::string value = std::to_string(i + 1);
        months.push_back({{"value", value}, {"name", month_names()[i]}, {"short", short_month_names()[i]}, {"selected", contains(params.month, value)}});
    }
    form["month_options"] = months;

    json konten = json::array();
    for (const services::Account& account : data.konten) {
        konten.push_back({{"value", account.key()},
                          {"label", services::account_caption(account)},
                          {"selected", !params.konto.empty() && (account.key() == params.konto || account.name == params.konto)}});
    }
    form["konto_options"] = konten;

    json kategorien = json::array();
    for (const std::string& name : data.kategorien) {
        kategorien.push_back({{"name", name}, {"selected", name == params.kategorie_filter}, {"excluded", contains(params.exclude_kat, name)}});
    }
    form["kategorie_options"] = kategorien;

    json subs = json::array();
    for (const std::string& name : unterkategorien) subs.push_back({{"name", name}, {"excluded", contains(params.exclude_kat2, name)}});
    form["unterkategorie_options"] = subs;
    form["exclude_beschr_values"] = params.exclude_beschr;
    // The section of amounts and exclusions opens, and its header counts, when any of them is set.
    const std::size_t active = params.exclude_kat.size() + params.exclude_kat2.size() + params.exclude_beschr.size() +
                               (params.betrag_min.empty() ? 0 : 1) + (params.betrag_max.empty() ? 0 : 1);
    form["exclusion_count"] = active;
    form["has_exclusions"] = active > 0;
    form["query"] = filter_query(params);
    form["umbuchungen"] = params.umbuchungen;
    return form;
}

// Every key is present in each row; a missing counter booking or receipt is null rather than left
// out, so a template can test it. An amount of 0 gets an empty display text while the number
// itself stays in `soll` or `haben`.
json booking_row(const services::BookingEntry& entry) {
    return json{{"id", entry.id},
                {"datum", util::format_date(entry.datum)},
                {"datum_text", display_date(entry.datum)},
                {"art", entry.art},
                {"beschreibung", entry.beschreibung},
                {"soll", entry.soll},
                {"haben", entry.haben},
                {"soll_text", entry.soll != 0 ? util::fmt_eur(entry.soll) : ""},
                {"haben_text", entry.haben != 0 ? util::fmt_eur(entry.haben) : ""},
                {"kategorie", entry.kategorie},
                {"kategorie2", entry.kategorie2},
                {"konto", entry.konto},
                {"konto_name", entry.konto_name},
                {"umbuchung", entry.umbuchung},
                {"gegenbuchung", entry.gegenbuchung ? json{{"id", entry.gegenbuchung->id},
                                                           {"konto_name", entry.gegenbuchung->konto_name},
                                                           {"datum_text", util::parse_iso_date(entry.gegenbuchung->datum)
                                                                              ? display_date(*util::parse_iso_date(entry.gegenbuchung->datum))
                                                                              : entry.gegenbuchung->datum}}
                                                     : json(nullptr)},
                {"waehrung", entry.waehrung == "EUR" ? std::string("€") : entry.waehrung},
                {"beleg_pfad", entry.beleg_pfad ? json(*entry.beleg_pfad) : json(nullptr)},
                {"has_beleg", entry.beleg_pfad.has_value()},
                {"geschaeftlich", entry.geschaeftlich},
                {"is_geschaeftlich", entry.geschaeftlich != 0},
                {"kommentar", entry.kommentar}};
}

json booking_rows(const std::vector<services::BookingEntry>& entries) {
    json rows = json::array();
    for (const services::BookingEntry& entry : entries) rows.push_back(booking_row(entry));
    return rows;
}

// Shows up to two pages on either side of the current one: page 5 of 10 lists 3 to 7 and adds
// links to pages 1 and 10. "previous", "next", "first" and "last" exist only where they lead
// somewhere not already covered, so templates must check for them. With a total of 0 the list is
// empty. `query` should carry no page of its own, since link() appends one.
json pagination(std::int64_t current, std::int64_t total, const std::string& base_path, const std::string& query) {
    const auto link = [&](std::int64_t page) { return base_path + "?" + query + (query.empty() ? "" : "&") + "page=" + std::to_string(page); };
    json pages = json::array();
    const std::int64_t first = std::max<std::int64_t>(1, current - 2);
    const std::int64_t last = std::min<std::int64_t>(total, current + 2);
    for (std::int64_t page = first; page <= last; ++page) pages.push_back({{"number", page}, {"href", link(page)}, {"active", page == current}});
    json result{{"pages", pages}, {"current", current}, {"total", total}, {"several", total > 1}};
    if (current > 1) result["previous"] = link(current - 1);
    if (current < total) result["next"] = link(current + 1);
    if (first > 1) result["first"] = link(1);
    if (last < total) result["last"] = link(total);
    // The page jump is a plain form: it carries the list's filters as hidden fields.
    json fields = json::array();
    // The values are decoded here because the browser encodes form fields again when sending them.
    // Repeated names become several hidden fields, and an old page number is dropped so that it
    // can't compete with the one typed in.
    for (const auto& [name, value] : parse_urlencoded(query)) {
        if (name != "page") fields.push_back({{"name", name}, {"value", value}});
    }
    result["jump"] = {{"action", base_path}, {"fields", fields}};
    return result;
}

std::string script_json(const json& value) {
    // With the `replace` handler, invalid UTF-8 becomes the replacement character; the default
    // handler would throw and cost the whole page. The `false` leaves umlauts unescaped.
    std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
    // "</script>" or "<!--" inside a string must not end or change the element.
    text = util::replace_all(text, "<", "\\u003c");
    return text;
}

}  // namespace zentavo::web
