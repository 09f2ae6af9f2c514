// The wizard's work on the ledger: preview names, importing, comparing and updating bookings.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "importing/import_wizard.h"
#include "support/temp_dir.h"
#include "support/temp_ledger.h"
#include "util/errors.h"

namespace zentavo::importing {
namespace {

namespace fs = std::filesystem;

// Builds a row as a parser would deliver it. The date is dereferenced unchecked, so it must be a
// valid ISO date. A negative betrag is an expense; an empty hash stands for a row without an
// import key. The category stays unset, which the tests below rely on.
ParsedTransaction row(const char* datum, const char* beschreibung, double betrag, const char* hash = "") {
    ParsedTransaction t;
    t.datum = *util::parse_iso_date(datum);
    t.beschreibung = beschreibung;
    set_signed_amount(t, betrag);
    t.import_hash = hash;
    return t;
}

TEST(PreviewFiles, OnlyFreshPreviewNamesInTheUsersOwnFolderAreReached) {
    test::TempDir dir;
    const fs::path anna = preview_dir(dir.path(), "anna");
    const fs::path bert = preview_dir(dir.path(), "bert");
    EXPECT_NE(anna, bert);
    fs::create_directories(anna);
    fs::create_directories(bert);
    const std::string name = new_preview_name(".csv");
    EXPECT_TRUE(is_preview_name(name)) << name;
    test::write_text(anna / name, "x");
    test::write_text(dir / "geheim.csv", "x");
    EXPECT_EQ(existing_preview(anna, name, "weg"), anna / name);

    // Each name breaks the form in a different way: a path out of the folder, a separator inside,
    // a trailing backslash, no prefix, capital letters, another extension, a doubled extension,
    // nothing at all.
    const char* refused[] = {"../geheim.csv", ".preview_../../x.csv", ".preview_0123456789ab/x.csv", ".preview_0123456789ab.csv\\",
                             "geheim.csv", ".preview_0123456789AB.csv", ".preview_0123456789ab.txt", ".preview_0123456789ab.csv.csv", ""};
    for (const char* bad : refused) {
        try {
            existing_preview(anna, bad, "weg");
            // Does not end the test, so the remaining names are still tried.
            ADD_FAILURE() << bad;
        } catch (const ValidationError& e) {
            // The text tells a name refused for its form from a well-formed name whose file is
            // missing, which gives the caller's own message, here "weg".
            EXPECT_STREQ(e.what(), INVALID_PREVIEW_PATH) << bad;
        }
    }
    // Another user's preview is, for this user, a file that does not exist.
    EXPECT_THROW(
        {
            try {
                existing_preview(bert, name, "weg");
            } catch (const ValidationError& e) {
                EXPECT_STREQ(e.what(), "weg");
                // Rethrown so that EXPECT_THROW still sees the exception after its text has been
                // checked.
                throw;
            }
        },
        ValidationError);
    // A link planted under a preview name is not followed.
    const std::string linked = new_preview_name(".csv");
    // The target exists, so the refusal cannot come from a dangling link.
    fs::create_symlink(dir / "geheim.csv", anna / linked);
    EXPECT_THROW(existing_preview(anna, linked, "weg"), ValidationError);
}

class WizardLedger : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so the tests can reuse the same booking ids.
    test::TempLedger ledger;

    // The condition is pasted into the SQL as it stands, so pass only literals written in the
    // tests. COUNT(*) yields a row even when nothing matches, so fetchone() can be dereferenced.
    std::int64_t count(const std::string& where) {
        return ledger.c.execute("SELECT COUNT(*) FROM buchungen WHERE " + where).fetchone()->at(0).as_int();
    }
};

TEST_F(WizardLedger, ImportSkipsWhatTheOwnerHasAndOnlyThat) {
    // The third row repeats h2 within one batch, hence 3 imported and 1 skipped. On the second run
    // all 4 are skipped, including the row without a hash, so a missing key must not make a row
    // count as new.
    const std::vector<ParsedTransaction> rows{row("2024-03-01", "Kino", -9.0, "h1"), row("2024-03-02", "Lohn", 2000.0, "h2"),
                                              row("2024-03-02", "Lohn", 2000.0, "h2"), row("2024-03-03", "ohne Schlüssel", -1.0)};
    const WizardImportCounts first = import_transactions(ledger.c, "anna", rows);
    EXPECT_EQ(first.imported, 3);
    EXPECT_EQ(first.skipped, 1);
    EXPECT_EQ(first.errors, 0);
    EXPECT_EQ(count("user_id = 'anna' AND kategorie = 'Sonstiges'"), 3);

    const WizardImportCounts again = import_transactions(ledger.c, "anna", rows);
    EXPECT_EQ(again.imported, 0);
    EXPECT_EQ(again.skipped, 4);
    // Another owner's identical rows are that owner's own bookings.
    EXPECT_EQ(import_transactions(ledger.c, "bert", rows).imported, 3);
}

TEST_F(WizardLedger, DiffProposesOnlyNonEmptyChangesAndMatchesByHashOrContent) {
    ledger.exec(R"(
        INSERT INTO buchungen (id, datum, beschreibung, soll, haben, kategorie, kategorie2, konto, import_hash, user_id) VALUES
          (1, '2024-03-01', 'Kino', 12.50, 0, 'Sonstiges', NULL, 'DE01', 'h1', 'anna'),
          (2, '2024-03-02', 'Markt', 5.00, 0, 'Essen', 'Supermarkt', '', 'h2', 'anna'),
          (3, '2024-03-01', 'Kino fremd', 12.50, 0, 'Sonstiges', NULL, '', 'h9', 'bert');
    )");
    // Date, text and amount all differ from booking 1, so only the hash h1 can match it.
    ParsedTransaction by_hash = row("2024-03-09", "anders", -1.0, "h1");
    by_hash.kategorie = "Freizeit";
    // Finds booking 2, but its empty category must not overwrite 'Essen', so it counts under
    // no_change.
    ParsedTransaction empty_category = row("2024-03-02", "Markt", -5.0, "h2");
    // Booking 1 holds 12.50: a cent away still matches by content, two cents away (12.52) does
    // not.
    ParsedTransaction near = row("2024-03-01", "Kino", -12.51);
    near.kategorie = "Kultur";
    ParsedTransaction too_far = row("2024-03-01", "Kino", -12.52);
    too_far.kategorie = "Kultur";

    struct Case {
        const char* match_by;
        std::vector<ParsedTransaction> rows;
        std::size_t matched;
        std::int64_t no_change;
        std::size_t unmatched;
    };
    // Expected counts are matched, no_change, unmatched. With "hash_or_content" both rows land on
    // booking 1, one by hash and one by content, and each counts. An unknown mode matches nothing
    // and raises no error.
    const Case cases[] = {
        {"hash", {by_hash, empty_category}, 1, 1, 0},
        {"content", {by_hash, near, too_far}, 1, 0, 2},
        {"hash_or_content", {by_hash, near}, 2, 0, 0},
        {"irgendwas", {by_hash, near}, 0, 0, 2},
    };
    for (const Case& c : cases) {
        // Of the three requested fields one remains: the repeated "kategorie" is merged and
        // "betrag" is not accepted for updating.
        const auto diff = diff_transactions(ledger.c, "anna", c.rows, {"kategorie", "betrag", "kategorie"}, c.match_by);
        EXPECT_EQ(diff["matched"].size(), c.matched) << c.match_by;
        EXPECT_EQ(diff["no_change"], c.no_change) << c.match_by;
        EXPECT_EQ(diff["unmatched"].size(), c.unmatched) << c.match_by;
        EXPECT_EQ(diff["update_fields_meta"].size(), 1u);
    }
    const auto diff = diff_transactions(ledger.c, "anna", {by_hash}, {"kategorie"}, "hash");
    EXPECT_EQ(diff["matched"][0]["buchung_id"], 1);
    // Date and amount are those of the stored booking, not the row's 2024-03-09 and -1.0.
    EXPECT_EQ(diff["matched"][0]["datum"], "2024-03-01");
    EXPECT_EQ(diff["matched"][0]["betrag"], -12.5);
    EXPECT_EQ(diff["matched"][0]["changes"][0]["old"], "Sonstiges");
    EXPECT_EQ(diff["matched"][0]["changes"][0]["new"], "Freizeit");
}

TEST_F(WizardLedger, UpdatesChangeOnlyTheOwnersBookingsAndCountOnlyThose) {
    ledger.exec(R"(
        INSERT INTO buchungen (id, datum, beschreibung, soll, haben, kategorie, user_id, manually_edit) VALUES
          (1, '2024-03-01', 'Kino', 9, 0, 'Sonstiges', 'anna', 0),
          (2, '2024-03-01', 'Fremd', 9, 0, 'Sonstiges', 'bert', 0);
    )");
    // Only the first entry takes effect, and its soll and user_id are dropped. The others name
    // bert's booking, ids that are not in the ledger, or only an unknown field; they count neither
    // as updated nor as errors.
    const std::vector<BookingUpdate> updates{
        {1, {{"kategorie", "Freizeit"}, {"kommentar", "Film"}, {"soll", "0"}, {"user_id", "bert"}}},
        {2, {{"kategorie", "Gekapert"}}},
        {0, {{"kategorie", "niemand"}}},
        {99, {{"kategorie", "fehlt"}}},
        {1, {{"unbekannt", "x"}}},
    };
    const UpdateCounts counts = apply_updates(ledger.c, "anna", updates);
    EXPECT_EQ(counts.updated, 1);
    EXPECT_EQ(counts.errors, 0);
    // The booking was inserted with manually_edit = 0, so the 1 comes from the update itself.
    EXPECT_EQ(count("id = 1 AND kategorie = 'Freizeit' AND kommentar = 'Film' AND soll = 9 AND user_id = 'anna' AND manually_edit = 1"), 1);
    EXPECT_EQ(count("id = 2 AND kategorie = 'Sonstiges' AND manually_edit = 0"), 1);
}

}  // namespace
}  // namespace zentavo::importing
