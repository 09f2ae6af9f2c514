#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"
#include "services/contract_detection.h"
#include "services/contract_forecast.h"

// The contracts of an owner as the pages and the API show them: found in the stored bookings
// with their SEPA references, with the user's choices applied, and kept until a change of the
// bookings or the choices (the stamp the database keeps per owner) makes them stale.
namespace zentavo::services {

using Contracts = std::shared_ptr<const std::vector<Contract>>;
using Balances = std::shared_ptr<const std::vector<BalanceToday>>;

std::vector<ContractBooking> fetch_contract_bookings(db::Connection& c, const std::string& owner);
std::vector<ContractChoice> fetch_contract_choices(db::Connection& c, const std::string& owner);
// Moves on with every change of the owner's bookings, references or choices.
std::int64_t contract_stamp(db::Connection& c, const std::string& owner);
// Reads and detects, without the cache.
std::vector<Contract> find_contracts(db::Connection& c, const std::string& owner, util::Date today);

class ContractCache {
public:
    // The owner's contracts as of the stamp the connection sees (and of today).
    Contracts get(db::Connection& c, const std::string& owner, util::Date today);
    // The owner's account balances up to today (account_balances), kept the same way: they
    // change with exactly the bookings' changes that move the stamp.
    Balances balances(db::Connection& c, const std::string& owner, util::Date today);

private:
    struct Entry {
        std::int64_t stamp = -1;
        util::Date today;
        Contracts contracts;
        Balances balances;
    };
    std::mutex mutex_;
    std::map<std::string, Entry> entries_;

    // The owner's entry, emptied when the stamp or the day moved on.
    Entry& current(db::Connection& c, const std::string& owner, util::Date today);
};

// What the user asks to change about one contract; every member left empty stays as it is.
struct ContractChange {
    std::optional<std::string> name;  // empty: the found name again
    std::optional<bool> beendet;      // false: confirmed as running
    std::optional<bool> ausgeblendet;
    std::optional<std::int64_t> zusammenfuehren_mit;  // that contract joins this one
};

// Applies `change` to the contract `id` among `current` (the owner's contracts before the
// change). NotFound for an id that is none of them; ValidationError for a merge with itself.
void change_contract(db::Connection& c, const std::string& owner, const std::vector<Contract>& current, std::int64_t id, const ContractChange& change);

// The contract `id` among `contracts`, or NotFound.
const Contract& contract_by_id(const std::vector<Contract>& contracts, std::int64_t id);

// What the owner's contracts (the hidden ones left out) took and brought in one year: the sums
// of their bookings dated in it, as positive euros.
struct ContractYear {
    double ausgaben = 0.0;
    double einnahmen = 0.0;
};
ContractYear contract_year(db::Connection& c, const std::string& owner, const std::vector<Contract>& contracts, int year);

}  // namespace zentavo::services

namespace zentavo::services {

// One booking of a contract as its list shows it.
struct ContractBookingLine {
    std::int64_t id = 0;
    std::string datum;
    std::string beschreibung;
    double betrag = 0.0;  // signed
    std::string konto;
};

// The owner's bookings among `ids`, newest first.
std::vector<ContractBookingLine> fetch_booking_lines(db::Connection& c, const std::string& owner, const std::vector<std::int64_t>& ids);

}  // namespace zentavo::services
