#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <unordered_map>

#include "importing/parsed_transaction.h"

namespace zentavo::importing {

// Two identical purchases on one day (same amount, same texts) are two bookings, not one and a
// duplicate. A file's first transaction with an import key keeps it exactly (so stored ledgers
// and re-imports stay as they are); its n-th repeat within the same file gets a key derived from
// the first and n. Importing the file again finds every one of them; a later export with one more
// such purchase adds exactly that one.
//
// Repeats are looked for among the transactions of the last few booking dates the file named,
// which covers files in date order (every bank's) and keeps the memory small at a million rows.
class OccurrenceKeys {
public:
    // Gives `t` the key of its occurrence; transactions without a key are left alone.
    void apply(ParsedTransaction& t);

    static constexpr std::size_t DATES_KEPT = 64;

private:
    struct Day {
        util::Date datum;
        // The key's hash -> occurrences so far: no copy of the key per row. Two keys of one day
        // with the same hash only number the second one on; its key stays its own either way.
        std::unordered_map<std::size_t, int> seen;
    };
    std::deque<Day> days_;  // the newest date at the back
};

// The key of the n-th (n >= 2) occurrence of a transaction whose first occurrence has `key`.
std::string repeated_key(const std::string& key, int occurrence);

}  // namespace zentavo::importing
