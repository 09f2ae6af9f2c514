#pragma once

#include <string>
#include <vector>

#include "services/charts.h"
#include "services/filters.h"

// Links from a figure to the bookings behind it: the booking list's address (`/buchungen?`)
// with the page's filter narrowed to one bar, slice, day or row.
namespace zentavo::routes {

// A page's filter in the booking list's terms. Exclusions have no term there and stay out.
struct BookingListFilter {
    std::vector<std::string> years;  // none: every year
    std::vector<std::string> months;
    std::string konto;
    std::string kategorie;
    std::string kategorie2;
    std::string q;
    std::string betrag_min;
    std::string betrag_max;
};

BookingListFilter list_filter_of(const services::FilterParams& params);
BookingListFilter list_filter_of(const services::ChartQuery& query);

// The filter with the group's arguments in place of its own ("kategorie", "kategorie2", "konto",
// "q", "von", "bis"); a group's year (with its month) or day ("datum") stands for the filter's
// years and months.
std::string booking_list_link(const BookingListFilter& filter, const services::GroupSelection& group);

}  // namespace zentavo::routes
