/*
 * Words the notice for a page without bookings to show and picks the links that lead out of that
 * state. period_hint_view switches on the kind of hint, takes the period's wording from
 * period_phrase and assembles the addresses from the query parts the page supplies. The result is
 * a JSON object with kind, text and links, or null when there is nothing to say.
 */
#include "web/period_hint_view.h"

#include <fmt/format.h>

#include <algorithm>

#include "util/dates.h"
#include "util/german.h"
#include "web/page_values.h"

namespace zentavo::web {

using nlohmann::json;

namespace {

// Gives "2023, 2024 und 2025" for three years and just "2023" for one. The order is the caller's,
// so period_phrase sorts first.
std::string joined_years(const std::vector<int>& years) {
    std::string text;
    for (std::size_t i = 0; i < years.size(); ++i) text += (i == 0 ? "" : i + 1 == years.size() ? " und " : ", ") + std::to_string(years[i]);
    return text;
}

// Clamping keeps the index inside the twelve names: a month of 0 reads as January, 13 as December.
std::string month_name(int month) { return month_names()[static_cast<std::size_t>(std::clamp(month, 1, 12) - 1)]; }

std::string link(const std::string& path, const std::string& query, const std::string& kept) {
    std::string all = query;
    if (!kept.empty()) all += (all.empty() ? "" : "&") + kept;
    return all.empty() ? path : path + "?" + all;
}

// Changes ASCII letters only, which is enough because the phrases it gets begin with "am", "im" or
// "in".
std::string capitalised(std::string text) {
    if (!text.empty() && text.front() >= 'a' && text.front() <= 'z') text.front() = static_cast<char>(text.front() - 'a' + 'A');
    return text;
}

}  // namespace

// The most specific setting wins: a single day, then a from/to range, then years and months. A day
// that can't be parsed is shown as given.
std::string period_phrase(const services::WhereFilter& filter) {
    if (filter.datum) {
        const auto day = util::parse_iso_date(*filter.datum);
        return "am " + (day ? util::format_german_date(*day) : *filter.datum);
    }
    if (filter.von || filter.bis) return "im gewählten Zeitraum";
    std::vector<int> years = filter.year.value_or(std::vector<int>{});
    std::vector<int> months = filter.month.value_or(std::vector<int>{});
    // Sorting and removing duplicates makes the sizes below count distinct values: months {3, 3}
    // are one month and read "im März". Twelve distinct months count as the whole year, as does no
    // month at all.
    std::sort(years.begin(), years.end());
    years.erase(std::unique(years.begin(), years.end()), years.end());
    std::sort(months.begin(), months.end());
    months.erase(std::unique(months.begin(), months.end()), months.end());
    const bool whole_year = months.empty() || months.size() >= 12;
    if (years.empty()) return whole_year ? "im gewählten Zeitraum" : months.size() == 1 ? "im " + month_name(months.front()) + " aller Jahre" : "in den gewählten Monaten aller Jahre";
    if (years.size() > 1) return whole_year ? "in den Jahren " + joined_years(years) : "in den gewählten Monaten der Jahre " + joined_years(years);
    const std::string year = std::to_string(years.front());
    if (whole_year) return "im Jahr " + year;
    if (months.size() == 1) return "im " + month_name(months.front()) + " " + year;
    return "in den gewählten Monaten von " + year;
}

json period_hint_view(const services::PeriodHint& hint, const services::WhereFilter& filter, const HintPage& page) {
    using Kind = services::PeriodHint::Kind;
    json links = json::array();
    std::string text;
    switch (hint.kind) {
        case Kind::shown: return nullptr;
        case Kind::no_bookings:
            text = "Noch keine Buchungen – importiere deine Kontoauszüge, dann zeigt diese Seite deine Zahlen.";
            links.push_back({{"href", "/upload"}, {"label", "Kontoauszug importieren"}, {"primary", true}});
            break;
        case Kind::filtered_out:
            text = fmt::format("Der Filter blendet {} {} aus.", util::count_text(hint.hidden, "Buchung", "Buchungen"), period_phrase(filter));
            // Carries only the period, so the other filters fall away while the chosen time stays.
            links.push_back({{"href", link(page.path, page.period_query, "")}, {"label", "Filter zurücksetzen"}, {"primary", true}});
            break;
        case Kind::other_period: {
            text = capitalised(period_phrase(filter)) + " gibt es keine Buchungen.";
            if (hint.latest) {
                const auto month = static_cast<int>(static_cast<unsigned>(hint.latest->month()));
                const auto year = static_cast<int>(hint.latest->year());
                text += " Letzte Buchung: " + util::format_german_date(*hint.latest);
                // The other filters go along only if the hint says the latest booking was found
                // with them; otherwise the linked month could come up empty again.
                const std::string kept = hint.latest_keeps_filters ? page.kept_query : "";
                // The month is written without a leading zero, the form in which filter_form
                // compares it.
                links.push_back({{"href", link(page.path, fmt::format("year={}&month={}", year, month), kept)},
                                 {"label", fmt::format("zum {} {}", month_name(month), year)},
                                 {"primary", true}});
            }
            // This tests whether the page offers such a link at all. An empty string still counts
            // as offered and leads to the bare path, plus any kept filters.
            if (page.all_years_query) {
                links.push_back({{"href", link(page.path, *page.all_years_query, hint.latest_keeps_filters ? page.kept_query : "")}, {"label", "Alle Jahre"}, {"primary", false}});
            }
            break;
        }
    }
    // "zeitraum" stands for other_period alone, as `shown` has already returned.
    const char* kind = hint.kind == Kind::no_bookings ? "leer" : hint.kind == Kind::filtered_out ? "gefiltert" : "zeitraum";
    return json{{"kind", kind}, {"text", text}, {"links", links}};
}

}  // namespace zentavo::web
