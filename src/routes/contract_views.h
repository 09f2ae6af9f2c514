#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "services/contract_detection.h"
#include "services/contract_forecast.h"

// What the contract API answers and what the dashboard's fixed-cost card shows, made from the
// services' results (tested without a server).
namespace zentavo::routes {

nlohmann::json contract_json(const services::Contract& contract);
nlohmann::json forecast_json(const services::Forecast& forecast);

// The last day of the month `monat` names ("YYYY-MM"), of the current month when absent. A
// month before today's, or more than ten years ahead, is refused (ValidationError).
util::Date forecast_month_end(const std::optional<std::string>& monat, util::Date today);

// The card "Fixkosten": fixed costs per month, the debits of the next 30 days, and the balances
// expected at the end of this month and the next with the payments they rest on.
nlohmann::json fixkosten_view(const std::vector<services::Contract>& contracts, const std::vector<services::BalanceToday>& balances, util::Date today);

}  // namespace zentavo::routes
