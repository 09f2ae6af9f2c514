/*
 * Turns contracts and booked balances into a forecast up to a given day. Due dates from contract
 * detection become single payments, and month_end_forecast adds them to the balances by account
 * name. Sums run unrounded and are brought to cents only at the end, in finish.
 */
#include "services/contract_forecast.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace zentavo::services {

namespace {

double round2(double amount) { return static_cast<double>(std::llround(amount * 100.0)) / 100.0; }

// The parts are rounded before the month-end balance is taken from them, so the four figures
// agree: 100.00 plus 50.00 minus 30.00 gives 120.00.
void finish(AccountForecast& forecast) {
    forecast.saldo_heute = round2(forecast.saldo_heute);
    forecast.erwartet_ein = round2(forecast.erwartet_ein);
    forecast.erwartet_aus = round2(forecast.erwartet_aus);
    forecast.saldo_monatsende = round2(forecast.saldo_heute + forecast.erwartet_ein - forecast.erwartet_aus);
}

}  // namespace

std::vector<ExpectedPayment> expected_payments(const std::vector<Contract>& contracts, util::Date until) {
    std::vector<ExpectedPayment> payments;
    for (const Contract& contract : contracts) {
        if (contract.ausgeblendet) continue;
        for (const util::Date& day : due_dates(contract, until)) payments.push_back({contract.id, contract.name, contract.konto, day, contract.betrag, contract.einnahme});
    }
    // Payments were collected contract by contract; the stable sort keeps that order among
    // payments of one day.
    std::stable_sort(payments.begin(), payments.end(), [](const ExpectedPayment& a, const ExpectedPayment& b) { return a.datum < b.datum; });
    return payments;
}

std::vector<BalanceToday> account_balances(db::Connection& c, const std::string& owner, util::Date today) {
    std::vector<BalanceToday> balances;
    // Bookings dated after `today` stay out, and those without an account are summed under the
    // empty name.
    c.execute("SELECT IFNULL(konto, ''), total(IFNULL(haben, 0) - IFNULL(soll, 0)) FROM buchungen WHERE user_id = %s AND datum <= %s GROUP BY 1 ORDER BY 1",
              {owner, util::format_date(today)})
        .for_each([&](const db::RowView& row) { balances.push_back({std::string(row.text(0).value_or("")), row.number(1).value_or(0.0)}); });
    return balances;
}

Forecast month_end_forecast(const std::vector<Contract>& contracts, const std::vector<BalanceToday>& balances, util::Date month_end) {
    Forecast forecast;
    std::map<std::string, AccountForecast> by_account;
    for (const BalanceToday& balance : balances) {
        AccountForecast& account = by_account[balance.konto];
        account.konto = balance.konto;
        account.saldo_heute += balance.saldo;
    }
    forecast.zahlungen = expected_payments(contracts, month_end);
    for (const ExpectedPayment& payment : forecast.zahlungen) {
        // An account known only from a contract starts here with a balance of 0.
        AccountForecast& account = by_account[payment.konto];
        account.konto = payment.konto;
        (payment.einnahme ? account.erwartet_ein : account.erwartet_aus) += payment.betrag;
    }
    for (auto& [name, account] : by_account) {
        // The total must take the amounts before finish rounds them: two accounts of 0.004 each
        // show 0.00, yet together 0.01.
        forecast.gesamt.saldo_heute += account.saldo_heute;
        forecast.gesamt.erwartet_ein += account.erwartet_ein;
        forecast.gesamt.erwartet_aus += account.erwartet_aus;
        finish(account);
        forecast.konten.push_back(account);
    }
    finish(forecast.gesamt);
    return forecast;
}

util::Date end_of_month(util::Date date) {
    return util::Date(std::chrono::year_month_day_last(date.year(), std::chrono::month_day_last(date.month())));
}

}  // namespace zentavo::services
