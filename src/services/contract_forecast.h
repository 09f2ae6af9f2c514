#pragma once

#include <string>
#include <vector>

#include "db/db.h"
#include "services/contract_detection.h"

// What the contracts let one expect: the payments due in a span of days and the balances at a
// month's end, per account and in total.
namespace zentavo::services {

struct ExpectedPayment {
    std::int64_t vertrag_id = 0;
    std::string name;
    std::string konto;
    util::Date datum;
    double betrag = 0.0;  // positive euros
    bool einnahme = false;
};

// The payments of contracts that have not ended and are not hidden, due up to `until` (a
// missed one counts: it is still to come), by date.
std::vector<ExpectedPayment> expected_payments(const std::vector<Contract>& contracts, util::Date until);

struct BalanceToday {
    std::string konto;
    double saldo = 0.0;
};

// The balance of each account of the owner's bookings up to `today`, by account name.
std::vector<BalanceToday> account_balances(db::Connection& c, const std::string& owner, util::Date today);

struct AccountForecast {
    std::string konto;
    double saldo_heute = 0.0;
    double erwartet_ein = 0.0;
    double erwartet_aus = 0.0;
    double saldo_monatsende = 0.0;
};

struct Forecast {
    std::vector<AccountForecast> konten;
    AccountForecast gesamt;
    std::vector<ExpectedPayment> zahlungen;  // what it rests on
};

// Today's balances plus the expected incomes minus the expected debits up to `month_end`.
Forecast month_end_forecast(const std::vector<Contract>& contracts, const std::vector<BalanceToday>& balances, util::Date month_end);

// The last day of the month of `date`.
util::Date end_of_month(util::Date date);

}  // namespace zentavo::services
