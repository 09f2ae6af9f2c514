#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "services/filters.h"
#include "services/period_hint.h"

// What a page says above its figures when its period shows no booking (the partial
// period_hint.html draws it).
namespace zentavo::web {

struct HintPage {
    std::string path;        // the page itself, "/dashboard"
    std::string kept_query;  // the page's arguments other than the period, kept by a link to another period
    std::string period_query;  // the period alone: the link that drops the other filters
    // The arguments of "every year"; none where the page shows one year at a time.
    std::optional<std::string> all_years_query;
};

// "im Dezember 2026", "im Jahr 2026", "in den gewählten Monaten von 2026", "am 09.12.2025" …:
// the period of `filter` as a sentence names it.
std::string period_phrase(const services::WhereFilter& filter);

// The hint's text and links; null when the page shows bookings.
nlohmann::json period_hint_view(const services::PeriodHint& hint, const services::WhereFilter& filter, const HintPage& page);

}  // namespace zentavo::web
