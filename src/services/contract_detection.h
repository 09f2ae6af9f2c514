#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/dates.h"

// Recurring payments found in an owner's bookings: rent, insurances, subscriptions, the salary.
// Bookings are grouped by the most certain identity they carry (creditor id and mandate, creditor
// id, counter IBAN and payee, payee text), and a group is a contract when its dates keep to one
// cadence. Pure: the caller reads the bookings and the user's choices and hands them in.
namespace zentavo::services {

enum class Rhythmus { woechentlich, monatlich, zweimonatlich, quartalsweise, halbjaehrlich, jaehrlich };
enum class VertragStatus { aktiv, ueberfaellig, beendet };

std::string_view rhythmus_name(Rhythmus rhythmus);
std::string_view status_name(VertragStatus status);

struct ContractBooking {
    std::int64_t id = 0;
    util::Date datum;
    double betrag = 0.0;  // signed: haben - soll
    std::string beschreibung;
    std::string kategorie;
    std::string konto;
    std::string gegen_iban;
    std::string glaeubiger_id;
    std::string mandatsreferenz;
};

// What the user decided about a group, kept under the group's key.
struct ContractChoice {
    std::string schluessel;
    std::optional<std::string> name;
    bool beendet = false;
    bool bestaetigt = false;
    bool ausgeblendet = false;
    std::optional<std::string> zusammengefuehrt_in;  // key of the group that took this one in
};

struct PriceChange {
    util::Date ab;
    double alt = 0.0;
    double neu = 0.0;
};

struct Contract {
    std::int64_t id = 0;     // stable: derived from the key
    std::string schluessel;  // the group's identity, what choices are kept under
    std::string name;
    bool einnahme = false;
    std::string kategorie;
    std::string konto;
    std::string glaeubiger_id;
    std::string mandatsreferenz;
    std::string gegen_iban;
    Rhythmus rhythmus = Rhythmus::monatlich;
    double betrag = 0.0;  // positive euros
    double jahresbetrag = 0.0;
    util::Date erste_buchung;
    util::Date letzte_buchung;
    std::optional<util::Date> naechste_faelligkeit;  // none once ended
    VertragStatus status = VertragStatus::aktiv;
    std::vector<PriceChange> preisaenderungen;
    std::vector<std::int64_t> buchung_ids;  // oldest first
    bool bestaetigt = false;
    bool ausgeblendet = false;
    // The due day behind naechste_faelligkeit before a weekend moved it, and the day of the
    // month debits fall due: where the due days after it lie.
    util::Date termin{};
    unsigned stichtag = 1;
};

// How far a debit may move from its due day (weekends, holidays, month ends).
int tolerance_days(Rhythmus rhythmus);

// Day `day` of the month `months` after the month of `from`, moved back to the last day of a
// shorter month (the 31st gives 30 April, 28 or 29 February).
util::Date month_slot(util::Date from, int months, unsigned day);
// The first day on or after `date` on which SEPA debits are booked: not a Saturday or Sunday,
// nor a closing day of the euro payment system (1 January, Good Friday, Easter Monday, 1 May,
// 25 and 26 December).
util::Date next_banking_day(util::Date date);

// How a row of dates keeps to one cadence: which dates fall on its due days, how many due days
// from the first to the last of them went without one, and the next due day after the last.
struct CadenceFit {
    Rhythmus rhythmus = Rhythmus::monatlich;
    std::vector<bool> matched;     // per date: on a due day of its own
    std::size_t matched_count = 0;
    std::size_t slots = 0;         // due days from the first matched date to the last
    util::Date last_slot{};        // the due day of the last matched date
    unsigned anchor_day = 1;       // month cadences: the day of the month debits are due
    double score() const;
};
// The fit of sorted `dates` to `rhythmus`.
CadenceFit fit_cadence(const std::vector<util::Date>& dates, Rhythmus rhythmus);
// The due day `steps` cadences after the due day `slot` of a fit.
util::Date slot_after(const CadenceFit& fit, util::Date slot, int steps);
// The cadence the dates keep to, when they make a contract: enough dates (three, two for
// half-yearly and yearly), nearly all of them on due days, nearly no due day missed.
std::optional<CadenceFit> detect_cadence(const std::vector<util::Date>& dates);

// The payee of a bank text, without dates, reference and card numbers, lower case: what tells
// one shop or company from another across its bookings.
std::string normalised_counterparty(std::string_view beschreibung);

// The contracts among `bookings` (in any order), with the user's choices applied; hidden ones
// are kept with their flag. Oldest contracts first.
std::vector<Contract> detect_contracts(std::vector<ContractBooking> bookings, const std::vector<ContractChoice>& choices, util::Date today);

// The days a contract that has not ended is expected to be booked, from its next one (also when
// that has passed) up to `until`.
std::vector<util::Date> due_dates(const Contract& contract, util::Date until);

// The id under which a key is shown and addressed (a positive number JavaScript keeps exact).
std::int64_t contract_id(std::string_view schluessel);

}  // namespace zentavo::services
