/*
 * Shapes contracts and forecasts into JSON for the API and for the dashboard's fixed-cost card.
 * The API converters pass amounts on as numbers, while fixkosten_view formats them as text and
 * adds flags for the template. Month arithmetic runs over one continuous month number, shared by
 * the check of a requested month and by the card's two forecasts. The current date is always
 * passed in, so results depend on the arguments and not on the clock.
 */
#include "routes/contract_views.h"

#include <fmt/format.h>

#include <cmath>

#include "util/errors.h"
#include "util/german.h"
#include "util/money.h"
#include "web/page_values.h"

namespace zentavo::routes {

using nlohmann::json;

namespace {

// Counts months continuously, with January as 0 within its year: March 2024 is 2024 * 12 + 3 - 1 =
// 24290. Differences and steps then work across a change of year.
int month_index(util::Date date) { return static_cast<int>(date.year()) * 12 + static_cast<int>(static_cast<unsigned>(date.month())) - 1; }

// Reverses month_index: 24290 gives year 2024 and remainder 2, so March. One month after December
// 2024 (24299) is 24300, which is January 2025.
util::Date first_of_month_index(int index) {
    return util::Date(std::chrono::year(index / 12), std::chrono::month(static_cast<unsigned>(index % 12 + 1)), std::chrono::day(1));
}

std::string short_date(util::Date date) {
    return fmt::format("{:02}.{:02}.", static_cast<unsigned>(date.day()), static_cast<unsigned>(date.month()));
}

// The sign shown follows `einnahme`: a debit with betrag 50 is formatted from -50, an income from
// 50.
json payment_lines(const std::vector<services::ExpectedPayment>& payments) {
    json lines = json::array();
    for (const auto& payment : payments) {
        lines.push_back({{"datum_text", short_date(payment.datum)},
                         {"datum", util::format_date(payment.datum)},
                         {"name", payment.name},
                         {"konto", payment.konto},
                         {"betrag_text", util::fmt_eur(payment.einnahme ? payment.betrag : -payment.betrag)},
                         {"einnahme", payment.einnahme}});
    }
    return lines;
}

// Used for single accounts and for the total, so both have the same members; forecast_json adds
// `konto` to the accounts only.
json account_json(const services::AccountForecast& account) {
    return {{"saldo_heute", account.saldo_heute},
            {"erwartet_ein", account.erwartet_ein},
            {"erwartet_aus", account.erwartet_aus},
            {"saldo_monatsende", account.saldo_monatsende}};
}

}  // namespace

// Dates leave as formatted text. A contract without a next due date gets null there, so the member
// is present in either case.
json contract_json(const services::Contract& contract) {
    json changes = json::array();
    for (const auto& change : contract.preisaenderungen) changes.push_back({{"ab", util::format_date(change.ab)}, {"alt", change.alt}, {"neu", change.neu}});
    return {{"id", contract.id},
            {"name", contract.name},
            {"art", contract.einnahme ? "einnahme" : "ausgabe"},
            {"kategorie", contract.kategorie},
            {"konto", contract.konto},
            {"glaeubiger_id", contract.glaeubiger_id},
            {"mandatsreferenz", contract.mandatsreferenz},
            {"gegen_iban", contract.gegen_iban},
            {"rhythmus", services::rhythmus_name(contract.rhythmus)},
            {"betrag", contract.betrag},
            {"jahresbetrag", contract.jahresbetrag},
            {"erste_buchung", util::format_date(contract.erste_buchung)},
            {"letzte_buchung", util::format_date(contract.letzte_buchung)},
            {"naechste_faelligkeit", contract.naechste_faelligkeit ? json(util::format_date(*contract.naechste_faelligkeit)) : json(nullptr)},
            {"status", services::status_name(contract.status)},
            {"preisaenderungen", changes},
            {"buchung_ids", contract.buchung_ids},
            {"bestaetigt", contract.bestaetigt},
            {"ausgeblendet", contract.ausgeblendet}};
}

json forecast_json(const services::Forecast& forecast) {
    json accounts = json::array();
    for (const auto& account : forecast.konten) {
        json item = account_json(account);
        item["konto"] = account.konto;
        accounts.push_back(std::move(item));
    }
    return {{"konten", accounts}, {"gesamt", account_json(forecast.gesamt)}};
}

util::Date forecast_month_end(const std::optional<std::string>& monat, util::Date today) {
    if (!monat) return services::end_of_month(today);
    // Adding "-01" lets the ISO date parser check the month: "2025-02" is read as 2025-02-01. The
    // length test below also refuses text that is not exactly seven characters long.
    const auto first = util::parse_iso_date(*monat + "-01");
    if (monat->size() != 7 || !first) throw ValidationError("Ungültiger Monat (erwartet JJJJ-MM)");
    // From any day in November 2024, "2025-02" is 24301 - 24298 = 3 months ahead. The current
    // month gives 0 and 120 is still accepted; 121 is refused.
    const int months_ahead = month_index(*first) - month_index(today);
    if (months_ahead < 0) throw ValidationError("Die Prognose gilt nur für den laufenden oder einen künftigen Monat");
    if (months_ahead > 120) throw ValidationError("Die Prognose reicht höchstens zehn Jahre voraus");
    return services::end_of_month(*first);
}

json fixkosten_view(const std::vector<services::Contract>& contracts, const std::vector<services::BalanceToday>& balances, util::Date today) {
    double monthly = 0.0;
    std::size_t running = 0;
    for (const auto& contract : contracts) {
        // Hidden contracts, income and ended contracts count neither towards the monthly sum nor
        // towards the number shown.
        if (contract.ausgeblendet || contract.einnahme || contract.status == services::VertragStatus::beendet) continue;
        // The yearly amount puts every payment rhythm on one scale: 120 a year adds 10 a month,
        // however often it is debited.
        monthly += contract.jahresbetrag / 12.0;
        ++running;
    }
    // Goes through sys_days because a calendar date has no arithmetic in days. 15 January becomes
    // 14 February.
    const util::Date in_30_days = util::Date(std::chrono::sys_days(today) + std::chrono::days(30));
    std::vector<services::ExpectedPayment> next_debits;
    for (const auto& payment : services::expected_payments(contracts, in_30_days)) {
        if (!payment.einnahme) next_debits.push_back(payment);
    }
    json months = json::array();
    for (int ahead = 0; ahead < 2; ++ahead) {
        // Steps from the first of the month, since adding a month to a date such as 31 January
        // would name a day that does not exist.
        const util::Date first = first_of_month_index(month_index(today) + ahead);
        // Both rounds start from the same balances of today; the second does not build on the
        // result of the first.
        const services::Forecast forecast = services::month_end_forecast(contracts, balances, services::end_of_month(first));
        json accounts = json::array();
        for (const auto& account : forecast.konten) {
            accounts.push_back({{"konto", account.konto.empty() ? "ohne Konto" : account.konto},
                                {"saldo_text", util::fmt_eur(account.saldo_monatsende)},
                                {"negativ", account.saldo_monatsende < 0}});
        }
        months.push_back({{"titel", fmt::format("Ende {}", web::month_names()[static_cast<unsigned>(first.month()) - 1])},
                          {"saldo_text", util::fmt_eur(forecast.gesamt.saldo_monatsende)},
                          {"negativ", forecast.gesamt.saldo_monatsende < 0},
                          {"ein_text", util::fmt_eur(forecast.gesamt.erwartet_ein)},
                          {"aus_text", util::fmt_eur(forecast.gesamt.erwartet_aus)},
                          {"konten", accounts},
                          {"zahlungen", payment_lines(forecast.zahlungen)},
                          {"hat_zahlungen", !forecast.zahlungen.empty()}});
    }
    // The sum is rounded to cents once, at the end, so roundings of single contracts do not add
    // up. `vertraege` counts the running expenses, while `hat_vertraege` is true as soon as the
    // list holds a contract, even a hidden or ended one.
    return {{"monatlich_text", util::fmt_eur(std::round(monthly * 100.0) / 100.0)},
            {"vertraege", running},
            {"vertraege_text", util::count_text(static_cast<std::int64_t>(running), "Vertrag", "Verträgen")},
            {"naechste", payment_lines(next_debits)},
            {"hat_naechste", !next_debits.empty()},
            {"hat_vertraege", !contracts.empty()},
            {"prognose", months}};
}

}  // namespace zentavo::routes
