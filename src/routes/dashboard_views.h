#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

#include "services/accounts.h"
#include "services/bookings.h"
#include "services/data_service.h"
#include "services/filters.h"
#include "services/ledger_overview.h"
#include "services/period_analysis.h"
#include "util/dates.h"

// The values the ledger's page templates get, made from what the services read. Nothing here
// reads a request or the database, so each page's values can be checked on a hand-made result.
namespace zentavo::routes {

nlohmann::json accounts_json(const std::vector<services::Account>& konten);

// The filter arguments as the templates name them.
nlohmann::json selected_filters(const services::FilterParams& params);

// The twelve months as choices, `month` ("1".."12") selected.
nlohmann::json month_choice(const std::string& month);

// Category names, accounts and available years of the pages whose data comes from the API.
nlohmann::json reference_values(const services::FilterData& data, const std::vector<std::string>& years);

// A refused entry: what was sent, the field at fault and the name of a receipt the browser
// cannot choose again by itself.
struct RefusedEntry {
    services::BookingForm form;
    std::optional<services::FormProblem> problem;
    std::string receipt_name;
};
nlohmann::json entry_form_view(const std::vector<std::string>& kategorien, const std::vector<services::Account>& konten, const util::Date& today,
                               const std::optional<RefusedEntry>& refused = std::nullopt);

// The fields of a form marked invalid, {field: message}, for Bootstrap's is-invalid.
nlohmann::json invalid_fields(const std::optional<services::FormProblem>& problem);

struct DashboardResults {
    const services::FilterParams& params;
    const services::DashboardSums& sums;
    const services::BookingPage& list;
    const services::FilterData& data;
    const services::LedgerOverview& overview;
    const std::map<std::string, std::string>& icons;
    const std::vector<services::AccountBalance>& accounts;
    services::SumsCurrency currency = {};  // of the sums
};
// The accounts with their balances, each in its currency, and the euro total of the EUR accounts
// naming the accounts it leaves out.
nlohmann::json account_balances_view(const std::vector<services::AccountBalance>& accounts);
nlohmann::json dashboard_view(const DashboardResults& results);

// The export's file name: buchungen_<year>_<months joined by "-">.csv.
std::string export_file_name(const services::FilterParams& params);

// The booking grid's page: `year` and `konto` as asked for.
nlohmann::json buchungen_view(const services::FilterData& data, const services::LedgerOverview& overview, const std::string& year, const std::string& konto);

// Charts and reports: the reference values under a title.
nlohmann::json api_page_view(const std::string& title, const services::FilterData& data, const std::vector<std::string>& years);

struct MonthPageArguments {
    std::string year;
    std::string month;
    std::string konto;
};
nlohmann::json budget_view(const services::FilterData& data, const std::vector<std::string>& years, const MonthPageArguments& arguments);
nlohmann::json kalender_view(const services::FilterData& data, const std::vector<std::string>& years, const MonthPageArguments& arguments);

struct AnalysisResults {
    const services::FilterParams& params;
    const std::string& compare_text;  // the comparison year as asked for, possibly empty
    bool comparing;
    const services::AnalysisData& analysis;
    const services::FilterData& data;
    const services::LedgerOverview& overview;
    const std::map<std::string, std::string>& icons;
};
nlohmann::json analysis_view(const AnalysisResults& results);

struct BusinessResults {
    const services::FilterParams& params;    // as asked for (page included)
    const services::FilterParams& narrowed;  // year, months and account only
    const services::BookingPage& list;
    const std::vector<services::BusinessCategory>& summary;
    const std::vector<services::BusinessMonth>& monthly;
    const services::FilterData& data;
    const std::vector<std::string>& years;
};
nlohmann::json business_view(const BusinessResults& results);

}  // namespace zentavo::routes
