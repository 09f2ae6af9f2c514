/*
 * Turns the filter of a page into the address of the booking list. The two list_filter_of
 * overloads bring different filter types into one BookingListFilter, and booking_list_link merges
 * that with the arguments of the chosen group, whose values take precedence.
 */
#include "routes/booking_links.h"

#include "web/http.h"

namespace zentavo::routes {

namespace {

// An empty value adds nothing, so an unset filter leaves no argument behind. Adding konto "Giro"
// and then q "Miete" to an empty query gives `konto=Giro&q=Miete`.
void add(std::string& query, const char* name, const std::string& value) {
    if (value.empty()) return;
    query += (query.empty() ? "" : "&") + std::string(name) + "=" + web::url_encode(value);
}

// An entry the group holds but leaves empty still replaces the fallback, and add() then drops the
// argument.
std::string member(const services::GroupSelection& group, const char* name, const std::string& fallback) {
    const auto found = group.find(name);
    return found == group.end() ? fallback : found->second;
}

}  // namespace

BookingListFilter list_filter_of(const services::FilterParams& params) {
    BookingListFilter filter;
    if (!params.year.empty()) filter.years = {params.year};
    filter.months = params.month;
    filter.konto = params.konto;
    filter.kategorie = params.kategorie_filter;
    filter.kategorie2 = params.kategorie2_filter;
    filter.q = params.beschreibung_filter;
    filter.betrag_min = params.betrag_min;
    filter.betrag_max = params.betrag_max;
    return filter;
}

BookingListFilter list_filter_of(const services::ChartQuery& query) {
    BookingListFilter filter;
    // Numbers become plain text without padding: month 3 is sent as "3".
    for (const int year : query.years) filter.years.push_back(std::to_string(year));
    for (const int month : query.months) filter.months.push_back(std::to_string(month));
    filter.konto = query.konto.value_or("");
    return filter;
}

std::string booking_list_link(const BookingListFilter& filter, const services::GroupSelection& group) {
    std::string query;
    const auto day = group.find("datum");
    // The narrowest period wins: a day excludes years and months, and a group's year brings only
    // the group's own month. For year 2024 and month 3 the link has `year=2024&month=3`, whatever
    // years the filter holds.
    if (day != group.end()) {
        add(query, "datum", day->second);
    } else if (const auto year = group.find("year"); year != group.end()) {
        add(query, "year", year->second);
        add(query, "month", member(group, "month", ""));
    } else {
        // The list's own default is the current year: every year has to be asked for.
        if (filter.years.empty()) add(query, "year", "alle");
        for (const std::string& each : filter.years) add(query, "year", each);
        for (const std::string& each : filter.months) add(query, "month", each);
    }
    add(query, "von", member(group, "von", ""));
    add(query, "bis", member(group, "bis", ""));
    add(query, "kategorie", member(group, "kategorie", filter.kategorie));
    add(query, "kategorie2", member(group, "kategorie2", filter.kategorie2));
    add(query, "konto", member(group, "konto", filter.konto));
    add(query, "q", member(group, "q", filter.q));
    add(query, "betrag_min", filter.betrag_min);
    add(query, "betrag_max", filter.betrag_max);
    return "/buchungen?" + query;
}

}  // namespace zentavo::routes
