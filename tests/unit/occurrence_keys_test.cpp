// Repeated identical transactions of one file get keys of their own; the first keeps its key.
#include <gtest/gtest.h>

#include "importing/occurrence_keys.h"

namespace zentavo::importing {
namespace {

ParsedTransaction booking(int day, const std::string& key) {
    ParsedTransaction t;
    t.datum = util::Date{std::chrono::sys_days{util::Date{std::chrono::year{2025}, std::chrono::month{1}, std::chrono::day{1}}} + std::chrono::days{day}};
    t.import_hash = key;
    return t;
}

TEST(OccurrenceKeys, RepeatsOfADayGetKeysOfTheirOwn) {
    OccurrenceKeys keys;
    const std::vector<std::pair<ParsedTransaction, std::string>> cases{
        {booking(0, "a"), "a"},                     // first: unchanged
        {booking(0, "b"), "b"},
        {booking(0, "a"), repeated_key("a", 2)},    // second on the same day
        {booking(1, "a"), "a"},                     // another day: another purchase
        {booking(0, "a"), repeated_key("a", 3)},    // the day comes back: counted on
        {booking(0, ""), ""},                       // no key: nothing to keep apart
        {booking(0, ""), ""},
    };
    for (auto [t, expected] : cases) {
        keys.apply(t);
        EXPECT_EQ(t.import_hash, expected);
    }
    EXPECT_NE(repeated_key("a", 2), repeated_key("a", 3));
    EXPECT_NE(repeated_key("a", 2), "a");
}

TEST(OccurrenceKeys, TheSameFileGivesTheSameKeysAgain) {
    const std::vector<ParsedTransaction> file{booking(0, "x"), booking(0, "x"), booking(2, "y"), booking(0, "x")};
    std::vector<std::string> first, second;
    for (std::vector<std::string>* keys : {&first, &second}) {
        OccurrenceKeys occurrences;
        for (ParsedTransaction t : file) {
            occurrences.apply(t);
            keys->push_back(t.import_hash);
        }
    }
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, (std::vector<std::string>{"x", repeated_key("x", 2), "y", repeated_key("x", 3)}));
}

}  // namespace
}  // namespace zentavo::importing
