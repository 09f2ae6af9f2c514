#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "db/db.h"
#include "util/dates.h"

// Transfers between a data owner's own accounts: a booking whose counter IBAN is one of the
// owner's accounts. Its two legs (out of one own account, into another, the same amount in the
// same currency, within MAX_PAIR_DAYS days) are shown as a pair.
namespace zentavo::services {

inline constexpr int MAX_PAIR_DAYS = 5;

struct TransferLeg {
    std::int64_t id = 0;
    util::Date datum;
    std::int64_t cents = 0;             // signed: below zero out of the account
    std::int64_t konto_id = 0;          // the account of the booking (0: none known)
    std::int64_t gegen_konto_id = 0;    // the own account its counter IBAN names
    std::string waehrung = "EUR";
};

struct TransferPair {
    std::int64_t out_id = 0;
    std::int64_t in_id = 0;
};

// Each out-leg takes the in-leg closest in date (then the lower id) that went into the account
// it names, from the account it left, with the same amount and currency; a leg pairs once.
std::vector<TransferPair> pair_transfers(std::vector<TransferLeg> legs);

// What a booking shows of its other leg.
struct TransferPartner {
    std::int64_t id = 0;
    std::string datum;  // YYYY-MM-DD
    std::string konto_name;
};

// Every transfer of the owner read as legs, paired; by booking id, both legs of each pair.
std::map<std::int64_t, TransferPartner> fetch_transfer_partners(db::Connection& c, const std::string& owner);

}  // namespace zentavo::services
