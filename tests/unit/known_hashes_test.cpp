#include <gtest/gtest.h>

#include <string>

#include "importing/booking_store.h"
#include "support/temp_ledger.h"

namespace zentavo::importing {
namespace {

// The owner's hashes read into memory answer as the look-up in the ledger does: 64 lower-case
// hex digits are kept as their bytes, any other spelling as its text, and neither stands for
// the other.
TEST(KnownHashesTest, HashesReadInAnswerAsTheLedgerDoes) {
    test::TempLedger ledger;
    const std::string lower(64, 'a');
    const std::string upper(64, 'B');
    const std::string digits = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    const std::string almost = std::string(63, 'c') + "g";
    for (const std::string& stored : {lower, upper, digits, almost, std::string("kurz")}) {
        ledger.c.execute("INSERT INTO buchungen (datum, soll, user_id, import_hash) VALUES ('2024-01-01', 1, 'anna', %s)", {stored});
    }
    ledger.c.commit();
    const std::optional<std::string> owner("anna");
    BookingStore store(ledger.c, probe_booking_columns(ledger.c), owner);
    const struct {
        std::string hash;
        bool known;
    } cases[] = {
        {lower, true},
        {upper, true},
        {digits, true},
        {almost, true},
        {"kurz", true},
        {std::string(64, 'A'), false},  // the stored lower-case one in capitals
        {std::string(64, 'b'), false},  // the stored capitals in lower case
        {std::string(63, 'c') + "f", false},
        {std::string(63, 'a') + "b", false},
        {std::string(64, '0'), false},
    };
    for (const bool in_memory : {false, true}) {
        if (in_memory) {
            ASSERT_TRUE(store.load_hashes(100));
        }
        for (const auto& c : cases) {
            ParsedTransaction t;
            t.import_hash = c.hash;
            EXPECT_EQ(store.has(t), c.known) << c.hash << (in_memory ? " (in memory)" : " (in the ledger)");
        }
    }
}

}  // namespace
}  // namespace zentavo::importing
