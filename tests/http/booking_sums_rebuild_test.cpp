// The start option that makes the kept sums of the bookings anew, on a ledger whose sums were
// changed behind the triggers' back.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "db/db.h"
#include "support/backend_process.h"
#include "support/temp_dir.h"

namespace zentavo::test {
namespace {

namespace fs = std::filesystem;

std::int64_t kept_count(const fs::path& database) {
    return db::Database(database).with_connection(
        [](db::Connection& c) { return c.execute("SELECT IFNULL(SUM(anzahl), 0) FROM buchung_summen WHERE user_id = 'anna'").fetchone()->at(0).as_int(); });
}

TEST(BookingSumsRebuild, TheStartOptionMendsTheSumsAndNamesWhatWasWrong) {
    TempDir dir;
    const fs::path database = dir / "data" / "zentavo.db";
    {
        BackendProcess first(dir.path());
        ASSERT_TRUE(first.wait_until_serving()) << first.stderr_text();
    }
    db::Database(database).with_connection([](db::Connection& c) {
        c.execute("INSERT INTO buchungen (datum, soll, kategorie, user_id) VALUES ('2025-03-01', 4.5, 'Brot', 'anna'), ('2025-03-02', 1.25, 'Brot', 'anna')");
        // A program without the triggers' care: the sums no longer tell the bookings.
        c.execute("UPDATE buchung_summen SET anzahl = anzahl + 5, soll_mikro = 0 WHERE user_id = 'anna'");
    });
    ASSERT_EQ(kept_count(database), 7);
    {
        BackendProcess mended(dir.path(), {}, {"--rebuild-sums"});
        ASSERT_TRUE(mended.wait_until_serving()) << mended.stderr_text();
        const std::string log = read_text(dir / "data" / "logs" / "desktop.log");
        EXPECT_NE(log.find("Gespeicherte Summe wich ab: buchung_summen: anna | 2025-03-01 | Brot | – | –"), std::string::npos) << log;
        EXPECT_NE(log.find("Summen der Buchungen neu berechnet: 1 Gruppe(n) wichen ab."), std::string::npos) << log;
    }
    EXPECT_EQ(kept_count(database), 2);
    const std::int64_t debit = db::Database(database).with_connection(
        [](db::Connection& c) { return c.execute("SELECT soll_mikro FROM buchung_summen WHERE user_id = 'anna'").fetchone()->at(0).as_int(); });
    EXPECT_EQ(debit, 5750000);
}

}  // namespace
}  // namespace zentavo::test
