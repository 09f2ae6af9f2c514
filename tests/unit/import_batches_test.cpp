// The import history against a real ledger file: an older ledger moved on to it, and the undo of
// an update whose bookings someone changed since.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/paths.h"
#include "db/db.h"
#include "db/migrate.h"
#include "importing/import_wizard.h"
#include "services/bookings.h"
#include "services/import_batches.h"
#include "support/temp_dir.h"
#include "support/temp_ledger.h"

namespace zentavo::services {
namespace {

namespace fs = std::filesystem;

TEST(ImportBatchesMigration, AnOlderLedgerKeepsItsBookingsAndStartsAnEmptyHistory) {
    test::TempDir dir;
    // The test migrates from its own folder, so it decides at each step which migrations exist:
    // first those before 012, then 012, then the rest.
    const fs::path shipped = base::resource_path("migrations"), folder = dir.path() / "migrations";
    fs::create_directories(folder);
    for (const auto& entry : fs::directory_iterator(shipped)) {
        // Names are compared as text: "011_x.sql" sorts below "012" and is copied, while
        // "012_import_batches.sql" is longer than "012" with the same start, so it sorts above and
        // stays out.
        if (entry.path().filename().string() < "012") fs::copy_file(entry.path(), folder / entry.path().filename());
    }
    const db::Database database(dir.path() / "ledger.db");
    // Called three times on the same folder; each call finds the scripts copied in since the last
    // one. The capture keeps the migration's output out of the test log.
    const auto migrate = [&] {
        ::testing::internal::CaptureStdout();
        db::migrate::run_pending(database, folder);
        ::testing::internal::GetCapturedStdout();
    };
    migrate();
    database.with_connection([](db::Connection& c) {
        // Stored before the history tables exist, with a known id and hash, so that the later
        // checks can tell this very row apart from one written anew.
        c.execute("INSERT INTO buchungen (id, datum, beschreibung, soll, kategorie, import_hash, user_id) VALUES "
                  "(4, '2025-03-01', 'Bäcker', 2.5, 'Essen', 'h1', 'anna')");
    });
    fs::copy_file(shipped / "012_import_batches.sql", folder / "012_import_batches.sql");
    migrate();
    database.with_connection([](db::Connection& c) {
        // One query checks two things: a row comes back only if id 4 still has its hash, and its
        // value is true only if the new edit mark is empty.
        EXPECT_TRUE(c.execute("SELECT bearbeitet_am IS NULL FROM buchungen WHERE id = 4 AND import_hash = 'h1'").fetchone()->at(0).as_int());
        EXPECT_TRUE(list_batches(c, std::string("anna"), 1).empty());
        EXPECT_FALSE(booking_origin(c, std::string("anna"), 4));  // entered before the history began
    });
    // The rest of the migrations, as every start runs them before the ledger is used.
    for (const auto& entry : fs::directory_iterator(shipped)) {
        // Files already there are passed over because copy_file without options fails on an
        // existing target.
        if (!fs::exists(folder / entry.path().filename())) fs::copy_file(entry.path(), folder / entry.path().filename());
    }
    migrate();
    database.with_connection([](db::Connection& c) {
        EXPECT_FALSE(booking_origin(c, std::string("anna"), 4));
        // A booking of the old ledger can be edited, and the edit is marked.
        BookingForm form;
        form.datum = "2025-03-01";
        form.betrag = "2,50";
        form.typ = "Ausgaben";
        form.kategorie = "Brot";
        ASSERT_TRUE(update_booking(c, "anna", 4, form, BelegChange::keep, std::nullopt));
        EXPECT_FALSE(c.execute("SELECT bearbeitet_am FROM buchungen WHERE id = 4").fetchone()->at(0).is_null());
    });
}

// Two bookings updated by one batch; one of them is edited by hand afterwards.
class UpdateUndoTest : public ::testing::Test {
protected:
    test::TempLedger ledger;
    // Set by SetUp; the tests undo or look up this batch.
    std::int64_t batch = 0;

    void SetUp() override {
        ledger.exec("INSERT INTO buchungen (id, datum, beschreibung, soll, kategorie, kategorie2, user_id) VALUES "
                    "(1, '2025-01-02', 'Kino', 9, 'Freizeit', NULL, 'anna'), (2, '2025-01-03', 'Zoo', 20, 'Freizeit', 'Ausflug', 'anna')");
        const BatchOrigin origin{BatchKind::wizard_update, "anna", {"liste.csv", "Import-Assistent", 0, ""}, std::nullopt};
        // Booking 1 gets a new kategorie only, booking 2 both: 1 goes from Freizeit and NULL to
        // Kultur and NULL, 2 from Freizeit/Ausflug to Kultur/Tiere.
        const importing::UpdateCounts counts =
            importing::apply_updates(ledger.c, "anna", {{1, {{"kategorie", "Kultur"}}}, {2, {{"kategorie", "Kultur"}, {"kategorie2", "Tiere"}}}}, &origin);
        ASSERT_EQ(counts.updated, 2);
        // The ledger is new, so the one entry asked for is the batch just written; at() throws if
        // nothing was recorded.
        batch = list_batches(ledger.c, std::string("anna"), 1).at(0).id;
        // The form repeats what booking 2 already holds except for kategorie2, so the edit by hand
        // differs from the batch's values in that one place.
        BookingForm form;
        form.datum = "2025-01-03";
        form.betrag = "20,00";
        form.typ = "Ausgaben";
        form.kategorie = "Kultur";
        form.kategorie2 = "Zoo von Hand";
        form.beschreibung = "Zoo";
        ASSERT_TRUE(update_booking(ledger.c, "anna", 2, form, BelegChange::keep, std::nullopt));
    }

    // Gives "kategorie/kategorie2" with NULL as empty text, so booking 1 reads "Freizeit/" before
    // the batch. The row must exist, as value() throws without one.
    std::string category_of(std::int64_t id) {
        const db::Row row = ledger.c.execute("SELECT kategorie, IFNULL(kategorie2, '') FROM buchungen WHERE id = %s", {id}).fetchone().value();
        return row[0].as_text() + "/" + row[1].as_text();
    }
};

TEST_F(UpdateUndoTest, TheEditedBookingKeepsItsHandValuesUnlessTicked) {
    struct Case {
        bool also_edited;
        std::int64_t restored, kept;
        const char* second;
    };
    // Unticked, only booking 1 goes back and booking 2 keeps the hand value; ticked, both go back,
    // and booking 2 loses the edit as well as the batch's values.
    for (const Case& c : {Case{false, 1, 1, "Kultur/Zoo von Hand"}, Case{true, 2, 0, "Freizeit/Ausflug"}}) {
        SCOPED_TRACE(c.also_edited);
        const std::optional<BatchDetail> detail = find_batch(ledger.c, std::string("anna"), batch);
        ASSERT_TRUE(detail);
        ASSERT_EQ(detail->edited.size(), 1u);
        EXPECT_EQ(detail->edited[0].id, 2);
        const UndoResult result = undo_batch(ledger.c, std::string("anna"), batch, UndoChoice{c.also_edited, false});
        // For an update batch nothing is deleted: removed counts the bookings set back to their
        // old values.
        EXPECT_EQ(result.removed, c.restored);
        EXPECT_EQ(result.kept, c.kept);
        EXPECT_EQ(category_of(1), "Freizeit/");
        EXPECT_EQ(category_of(2), c.second);
        // A batch can be undone once, which is why the flag has to be cleared below before the
        // next case can run.
        EXPECT_THROW(undo_batch(ledger.c, std::string("anna"), batch, UndoChoice{}), UserError);
        // Back to before the undo for the next case.
        ledger.c.execute("UPDATE import_batches SET rueckgaengig = 0 WHERE id = %s", {batch});
        // Written as plain SQL and not through update_booking; the next round still expects
        // booking 2 alone among the edited ones.
        ledger.c.execute("UPDATE buchungen SET kategorie = 'Kultur', kategorie2 = NULL WHERE id = 1");
        ledger.c.execute("UPDATE buchungen SET kategorie = 'Kultur', kategorie2 = 'Zoo von Hand' WHERE id = 2");
        ledger.c.commit();
    }
}

TEST_F(UpdateUndoTest, AnotherOwnersBatchIsNotFound) {
    EXPECT_THROW(undo_batch(ledger.c, std::string("ben"), batch, UndoChoice{}), NotFound);
    EXPECT_FALSE(find_batch(ledger.c, std::string("ben"), batch));
    // Still the batch's value, so the refused undo changed nothing.
    EXPECT_EQ(category_of(1), "Kultur/");
}

}  // namespace
}  // namespace zentavo::services
