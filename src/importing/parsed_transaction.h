#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "util/dates.h"

namespace zentavo::importing {

// The SEPA references a bank gives with a booking (from its own fields, or split off the
// purpose text); empty where the source has none.
struct BookingReferences {
    std::string end_to_end_id;
    std::string mandatsreferenz;
    std::string glaeubiger_id;

    bool empty() const { return end_to_end_id.empty() && mandatsreferenz.empty() && glaeubiger_id.empty(); }
    bool operator==(const BookingReferences&) const = default;
};

// One transaction as every reader of bank files delivers it.
struct ParsedTransaction {
    util::Date datum;
    std::string art;
    std::string beschreibung;
    double soll = 0.0;   // money going out, never negative
    double haben = 0.0;  // money coming in, never negative
    std::string konto;
    std::string gegen_iban;
    std::string kategorie;
    std::string kategorie2;
    std::string kommentar;
    std::string import_hash;
    bool umbuchung = false;
    BookingReferences referenzen;  // stored beside the booking, not in it

    double betrag() const { return haben - soll; }
};

// A row a parser left out on purpose, with its reason code.
struct SkipDetail {
    std::string grund;
    std::string beschreibung;
};

// What a parser reports next to its transactions; only the keys its format produces are set.
struct ParseStats {
    std::string format;
    std::int64_t total = 0;
    std::optional<std::int64_t> skipped_umbuchung;
    std::optional<std::int64_t> skipped_investment;
    std::optional<std::int64_t> skipped_transfer;
    std::optional<std::vector<SkipDetail>> skipped_detail;
    std::optional<std::string> iban;
    std::optional<std::string> konto;
    std::optional<std::string> error;
    std::optional<std::int64_t> errors;
    // Transactions whose texts were longer than MAX_TEXT_BYTES and were cut.
    std::optional<std::int64_t> shortened_texts;
    // Findings that do not stop the import but that the user must hear of (a statement whose
    // bookings do not add up to its balances).
    std::optional<std::vector<std::string>> warnings;
    // The opening balance of each account's first statement in the file (statement formats),
    // by the account text its bookings carry.
    std::vector<std::pair<std::string, double>> anfangssalden;
};

struct ParseResult {
    std::vector<ParsedTransaction> transactions;
    ParseStats stats;
};

// The most bytes a text of a booking keeps: far beyond any bank's purpose text (MT940 allows
// 390 characters, CAMT 140 per line), and every page of bookings carries it.
inline constexpr std::size_t MAX_TEXT_BYTES = 4096;

// Cuts each text of the transaction (its key excepted) to MAX_TEXT_BYTES at a character
// boundary; true when one was longer.
bool shorten_texts(ParsedTransaction& transaction);

// Notes in the stats (count and warning) that `count` transactions had their texts cut.
void note_shortened_texts(ParseStats& stats, std::int64_t count);

// Rounds to cents the way amounts are stored.
double round_cents(double value);

// Applies the sign convention: below zero is soll, otherwise haben.
void set_signed_amount(ParsedTransaction& transaction, double amount);

nlohmann::ordered_json to_json(const ParsedTransaction& transaction);
nlohmann::ordered_json to_json(const ParseStats& stats);

}  // namespace zentavo::importing
