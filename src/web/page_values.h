#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "services/data_service.h"
#include "services/filters.h"

// Values that several pages hand to their templates: the filter form's choices with what is
// selected, booking rows with their German display forms, paging links.
namespace zentavo::web {

// German month names, January first.
const std::vector<std::string>& month_names();
const std::vector<std::string>& short_month_names();

// The filter form of a page: years, months, accounts, categories, subcategories and the
// exclusion lists, each with its selection; `query` repeats the filter as URL arguments
// (without page) for links that keep it.
nlohmann::json filter_form(const services::FilterParams& params, const services::FilterData& data, const std::vector<std::string>& years,
                           const std::vector<std::string>& unterkategorien);

// The filter as URL arguments (a=1&b=2), page left out.
std::string filter_query(const services::FilterParams& params);

// One booking of a list: the stored values and their display forms (dates as dd.mm.yyyy,
// amounts as 1.234,50).
nlohmann::json booking_row(const services::BookingEntry& entry);
nlohmann::json booking_rows(const std::vector<services::BookingEntry>& entries);

// Links to the neighbouring pages of a list, keeping `query`.
nlohmann::json pagination(std::int64_t current, std::int64_t total, const std::string& base_path, const std::string& query);

// JSON that can stand inside a <script> element.
std::string script_json(const nlohmann::json& value);

}  // namespace zentavo::web
