#include "importing/occurrence_keys.h"

#include <algorithm>
#include <functional>

#include "importing/format_parsers.h"

namespace zentavo::importing {

std::string repeated_key(const std::string& key, int occurrence) {
    const std::string number = std::to_string(occurrence);
    return sha256_of({std::string_view("wiederholung"), std::string_view(key), std::string_view(number)});
}

void OccurrenceKeys::apply(ParsedTransaction& t) {
    if (t.import_hash.empty()) return;
    auto day = std::find_if(days_.rbegin(), days_.rend(), [&](const Day& d) { return d.datum == t.datum; });
    if (day == days_.rend()) {
        // The oldest date's table makes room for the new one, its buckets kept: a file of one
        // date a row allocates no table per row.
        Day next{t.datum, {}};
        if (days_.size() == DATES_KEPT) {
            next.seen = std::move(days_.front().seen);
            next.seen.clear();
            days_.pop_front();
        }
        days_.push_back(std::move(next));
        day = days_.rbegin();
    }
    const int occurrence = ++day->seen[std::hash<std::string>{}(t.import_hash)];
    if (occurrence > 1) t.import_hash = repeated_key(t.import_hash, occurrence);
}

}  // namespace zentavo::importing
