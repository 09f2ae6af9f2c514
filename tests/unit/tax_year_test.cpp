/*
 * Checks the yearly tax evaluation from single bookings to the finished ZIP archive. The fixture
 * fills a fresh ledger with bookings and tax mappings before each test; fetch_tax_year turns them
 * into sums per item and per form, and prepare_tax_bundle and write_tax_bundle turn such a year
 * into a workbook, a summary and receipts. Expected numbers in the fixture's tests rest on the
 * amounts booked in SetUp, so a change there reaches many of them. The bundle tests share that
 * ledger and mostly read the archive back. The item table and the stream writer's handling of a
 * closed sink are checked without a ledger.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>

#include "services/tax_bundle.h"
#include "services/tax_items.h"
#include "services/tax_year.h"
#include "support/temp_dir.h"
#include "support/temp_ledger.h"
#include "util/dates.h"
#include "util/errors.h"
#include "util/files.h"
#include "util/xlsx.h"
#include "util/zip_archive.h"
#include "util/zip_writer.h"

namespace zentavo::services {
namespace {

namespace fs = std::filesystem;

// The directories come first because ofstream does not create them. The stream is a temporary, so
// the file is flushed and closed by the time the function returns.
void write_bytes(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

// Bytes that do not compress, long enough to be deflated in several pieces.
std::string noise(std::size_t size) {
    std::string bytes(size, '\0');
    // The fixed start value gives the same bytes on every run. The multiplication wraps at 32
    // bits, which is well defined for unsigned numbers.
    std::uint32_t state = 12345;
    for (char& byte : bytes) {
        state = state * 1103515245u + 12345u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods.
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

// A small ledger with bookings for several forms: a craftsman's invoice of which 40 % is labour
// (with a receipt), window cleaning paid in cash, chemist's bills (one taken out by hand, one
// whose receipt reference leads out of the receipts folder), a subcategory kept out of its
// category's item, interest, a business booking, last year's invoice and another owner's.
class TaxYearTest : public ::testing::Test {
protected:
    // The ledger has to be declared before receipts, whose initialiser asks it for the path;
    // members are built in the order of their declaration.
    test::TempLedger ledger;
    fs::path receipts = ledger.paths().receipts_dir();
    // 153,600 bytes, more than twice the 64 KiB that a single piece of the archive may have in the
    // piece-by-piece test.
    const std::string invoice = noise(150 * 1024);
    // Booking ids by text. A second booking with the same text would replace the first one's
    // entry, so texts have to differ within a test.
    std::map<std::string, std::int64_t> ids;

    // Money out goes into soll and money in into haben, both as positive numbers. An empty beleg
    // is stored as NULL, not as an empty path.
    std::int64_t book(const std::string& owner, const std::string& datum, const std::string& text, double soll, double haben, const std::string& kategorie,
                      const std::string& kategorie2, const std::string& konto, const std::string& beleg = "", int geschaeftlich = 0) {
        const std::int64_t id = db::transaction(ledger.c, [&](db::Connection& c) {
            return c.execute("INSERT INTO buchungen (datum, beschreibung, soll, haben, kategorie, kategorie2, konto, beleg_pfad, geschaeftlich, user_id) "
                             "VALUES (%s, %s, %s, %s, %s, %s, %s, %s, %s, %s)",
                             {datum, text, soll, haben, kategorie, kategorie2, konto, beleg.empty() ? db::Value() : db::Value(beleg), geschaeftlich, owner})
                .lastrowid();
        });
        ids[text] = id;
        return id;
    }

    void SetUp() override {
        write_bytes(receipts / "2025/03/0b9e_1_rechnung.PDF", invoice);
        // A real file outside the receipts folder, so that refusing the dentist's reference below
        // is not just a matter of a file that does not exist.
        write_bytes(ledger.dir() / "outside.pdf", "not a receipt of the ledger");
        book("anna", "2025-03-05", "Malerei Schulz Rechnung 17", 1000, 0, "Handwerker", "", "Giro", "2025/03/0b9e_1_rechnung.PDF");
        book("anna", "2025-04-10", "Fensterputzer Müller", 120, 0, "Reinigung", "", "Bar");
        book("anna", "2025-05-02", "Apotheke am Markt", 30, 0, "Gesundheit", "Apotheke", "Giro");
        book("anna", "2025-05-20", "Apotheke Kosmetik", 25, 0, "Gesundheit", "Apotheke", "Giro");
        book("anna", "2025-06-11", "Zahnarzt Eigenanteil", 60, 0, "Gesundheit", "Arzt", "Giro", "../outside.pdf");
        book("anna", "2025-07-15", "Fitnessstudio", 40, 0, "Gesundheit", "Fitness", "Giro");
        book("anna", "2025-06-30", "Zinsen Tagesgeld", 0, 80, "Einkommen", "Zinsen", "Tagesgeld");
        // It has the mapped category Handwerker on purpose: only the business flag at the end
        // keeps its 900 out of the item for craftsmen.
        book("anna", "2025-08-01", "Laptop Kundenprojekt", 900, 0, "Handwerker", "", "Giro", "", 1);
        book("anna", "2024-03-01", "Dachrinne 2024", 500, 0, "Handwerker", "", "Giro");
        book("ben", "2025-03-07", "Bens Klempner", 777, 0, "Handwerker", "", "Giro");
        db::transaction(ledger.c, [&](db::Connection& c) {
            // An empty subcategory maps the whole category. A row with a subcategory goes before
            // it, and an empty item there means "counts for nothing", as with Fitness.
            set_category_tax_mapping(c, "anna", "Handwerker", "", "handwerkerleistungen");
            set_category_tax_mapping(c, "anna", "Reinigung", "", "haushaltsnahe_dienstleistungen");
            set_category_tax_mapping(c, "anna", "Gesundheit", "", "krankheitskosten");
            set_category_tax_mapping(c, "anna", "Gesundheit", "Fitness", "");
            set_category_tax_mapping(c, "anna", "Einkommen", "Zinsen", "zinsen");
            // A mapping on the booking itself goes before that of its category. The ids are filled
            // by the book calls above, so these lines must follow them; a missing text would
            // silently give id 0.
            set_booking_tax_mapping(c, "anna", ids["Malerei Schulz Rechnung 17"], "handwerkerleistungen", 40);
            set_booking_tax_mapping(c, "anna", ids["Apotheke Kosmetik"], "", 100);
        });
    }

    // Evaluates the ledger anew on each call, so a test sees what it changed after SetUp.
    TaxYear year(const std::string& owner, int jahr) { return fetch_tax_year(ledger.c, owner, jahr, receipts); }
};

// The reference points into the year passed in. A temporary year therefore serves only within the
// same expression; to keep the item, keep the year in a variable. An unknown item throws, which
// fails the test.
const TaxItemYear& item_of(const TaxYear& year, const std::string& posten) {
    for (const TaxItemYear& item : year.posten) {
        if (item.item->posten == posten) return item;
    }
    throw std::out_of_range(posten);
}

TEST(TaxItemsTest, EveryItemBelongsToAFormAndSaysItIsNoTaxAdvice) {
    ASSERT_FALSE(tax_items().empty());
    for (const TaxItem& item : tax_items()) {
        EXPECT_NE(std::find(tax_forms().begin(), tax_forms().end(), item.formular), tax_forms().end()) << item.posten;
        EXPECT_NE(item.hinweis.find("keine Steuerberatung"), std::string::npos) << item.posten;
        // Addresses are compared, so the lookup must hand out the table's own entry. It also
        // proves the keys unique: of two items with the same key, one would get the other's
        // address.
        EXPECT_EQ(find_tax_item(item.posten), &item);
    }
    // A proposal naming an item that is not in the table could not be evaluated, so each one is
    // looked up.
    for (const CategoryTaxMapping& proposal : proposed_tax_mappings()) EXPECT_NE(find_tax_item(proposal.posten), nullptr) << proposal.kategorie;
    for (const char* cash_only : {"haushaltsnahe_dienstleistungen", "handwerkerleistungen"}) EXPECT_TRUE(find_tax_item(cash_only)->nur_unbar);
}

TEST_F(TaxYearTest, SumsCountsAndMarksPerItem) {
    const TaxYear anna = year("anna", 2025);
    struct Case {
        const char* posten;
        double summe;
        std::int64_t anzahl, ohne_beleg, bar_bezahlt;
    };
    // Labour share 40 % of 1000; cash cleaning above 50 € without receipt; chemist below the
    // threshold, dentist above it with a receipt outside the folder (not honoured); cosmetics
    // taken out by hand, fitness by its subcategory; interest counts as income.
    for (const Case& c : std::vector<Case>{{"handwerkerleistungen", 400, 1, 0, 0},
                                           {"haushaltsnahe_dienstleistungen", 120, 1, 1, 1},
                                           {"krankheitskosten", 90, 2, 1, 0},
                                           {"zinsen", 80, 1, 0, 0},
                                           {"spenden", 0, 0, 0, 0}}) {
        // Items without bookings are part of the year too: spenden is found here with zeros
        // instead of making item_of throw. For krankheitskosten the sum is 30 + 60 = 90, and only
        // the 60 lacks a receipt.
        const TaxItemYear& item = item_of(anna, c.posten);
        EXPECT_DOUBLE_EQ(item.summe, c.summe) << c.posten;
        EXPECT_EQ(item.anzahl, c.anzahl) << c.posten;
        EXPECT_EQ(item.ohne_beleg, c.ohne_beleg) << c.posten;
        EXPECT_EQ(item.bar_bezahlt, c.bar_bezahlt) << c.posten;
    }
    const TaxBooking& labour = item_of(anna, "handwerkerleistungen").buchungen.at(0);
    EXPECT_TRUE(labour.von_hand);
    EXPECT_DOUBLE_EQ(labour.anteil, 40);
    EXPECT_TRUE(labour.beleg.has_value());

    std::map<std::string, std::pair<double, double>> forms;
    // A form missing from the year would read as 0 and 0 through operator[], which neither
    // expected pair below matches.
    for (const TaxFormTotal& form : anna.formulare) forms[form.formular] = {form.einnahmen, form.ausgaben};
    // 400 for labour and 120 for cleaning make 520 on the spending side.
    EXPECT_EQ(forms["Steuerermäßigungen §35a"], std::make_pair(0.0, 520.0));
    EXPECT_EQ(forms["Anlage KAP"], std::make_pair(80.0, 0.0));

    EXPECT_EQ(anna.geschaeftlich.anzahl, 1);
    // The business sum is signed, income minus spending: 0 − 900 = −900. The sums of the items
    // above are positive for spending as well.
    EXPECT_DOUBLE_EQ(anna.geschaeftlich.summe, -900);
    // The previous year holds one booking of anna's, the gutter for 500.
    EXPECT_DOUBLE_EQ(anna.jahresueberblick.previous.soll, 500);

    // Ben's invoice is his alone, and anna's mappings are not his.
    const TaxYear ben = year("ben", 2025);
    EXPECT_EQ(item_of(ben, "handwerkerleistungen").anzahl, 0);
    EXPECT_EQ(item_of(anna, "handwerkerleistungen").buchungen.size(), 1u);
}

TEST_F(TaxYearTest, TheThresholdDecidesWhichBookingsMissAReceipt) {
    db::transaction(ledger.c, [](db::Connection& c) { set_receipt_threshold(c, "anna", 25); });
    // At 25 the chemist's bill of 30 needs a receipt as well as the dentist's of 60. The cosmetics
    // bill of exactly 25 is taken out by hand, so this says nothing about an amount equal to the
    // threshold.
    EXPECT_EQ(item_of(year("anna", 2025), "krankheitskosten").ohne_beleg, 2);
    // The threshold is kept per owner: anna's change leaves ben at the default.
    EXPECT_DOUBLE_EQ(receipt_threshold(ledger.c, "ben"), DEFAULT_RECEIPT_THRESHOLD);
}

TEST_F(TaxYearTest, MappingsThatCannotBeStoredAreRefusedAndChangeNothing) {
    const std::int64_t apotheke = ids["Apotheke am Markt"];
    struct Case {
        const char* owner;
        std::int64_t id;
        const char* posten;
        double anteil;
        bool not_found;
    };
    // NaN needs its own case because it compares false with every number, so a check for "below 0
    // or above 100" alone would let it pass. In the last case the booking exists but is anna's,
    // and for ben that counts as not found.
    for (const Case& c : std::vector<Case>{{"anna", apotheke, "krankheitskosten", -1, false},
                                           {"anna", apotheke, "krankheitskosten", 100.5, false},
                                           {"anna", apotheke, "krankheitskosten", std::nan(""), false},
                                           {"anna", apotheke, "gibt_es_nicht", 50, false},
                                           {"ben", apotheke, "krankheitskosten", 50, true}}) {
        const auto attempt = [&] { set_booking_tax_mapping(ledger.c, c.owner, c.id, std::string(c.posten), c.anteil); };
        if (c.not_found) {
            EXPECT_THROW(attempt(), NotFound) << c.anteil;
        } else {
            EXPECT_THROW(attempt(), ValidationError) << c.posten << " " << c.anteil;
        }
    }
    EXPECT_THROW(set_category_tax_mapping(ledger.c, "anna", "Gesundheit", "", std::string("gibt_es_nicht")), ValidationError);
    EXPECT_THROW(set_receipt_threshold(ledger.c, "anna", -5), ValidationError);
    // Still the two rows from SetUp: no refused call has added, changed into a new row or removed
    // one.
    EXPECT_EQ(fetch_booking_tax_mappings(ledger.c, "anna").size(), 2u);
    EXPECT_EQ(fetch_booking_tax_mappings(ledger.c, "ben").size(), 0u);
}

TEST_F(TaxYearTest, ADeletedBookingTakesItsMappingWithIt) {
    // The row is deleted by plain SQL, without a call to the tax functions, so the mapping has to
    // go along with it on the database's side.
    db::transaction(ledger.c, [&](db::Connection& c) { c.execute("DELETE FROM buchungen WHERE id = %s", {ids["Malerei Schulz Rechnung 17"]}); });
    const auto left = fetch_booking_tax_mappings(ledger.c, "anna");
    ASSERT_EQ(left.size(), 1u);
    // Taking a booking out by hand is a stored row of its own, with an empty item, and is listed
    // like any other mapping.
    EXPECT_EQ(left[0].buchung_id, ids["Apotheke Kosmetik"]);
}

TEST_F(TaxYearTest, TheProposalAddsOnlyWhatIsNotMappedYet) {
    const std::int64_t added = db::transaction(ledger.c, [](db::Connection& c) { return add_proposed_tax_mappings(c, "anna"); });
    // anna's own "Einkommen › Zinsen" stays; every other proposal is new.
    EXPECT_EQ(added, static_cast<std::int64_t>(proposed_tax_mappings().size()) - 1);
    // After the first run every proposal has its row, so the second finds nothing to add.
    EXPECT_EQ(db::transaction(ledger.c, [](db::Connection& c) { return add_proposed_tax_mappings(c, "anna"); }), 0);
    // The whole category Gesundheit goes to Krankheitskosten; its subcategory rows say the same.
    EXPECT_EQ(item_of(year("anna", 2025), "krankheitskosten").anzahl, 2);
}

// The archive written to a file through the stream writer, then read back with the project's
// own readers.
class TaxBundleTest : public TaxYearTest {
protected:
    test::TempDir out;

    // The stream is closed when this function returns, so callers open a complete file. The sink
    // passes a failed write on as false, which tells the writer to stop.
    fs::path write_bundle(const TaxBundle& bundle) {
        const fs::path file = out / bundle.file_name;
        std::ofstream stream(file, std::ios::binary);
        util::zip::StreamWriter zip([&](std::string_view piece) { return static_cast<bool>(stream.write(piece.data(), static_cast<std::streamsize>(piece.size()))); });
        write_tax_bundle(bundle, zip);
        return file;
    }

    static std::string member(const util::zip::Archive& archive, const std::string& name) {
        return util::zip::EntryStream(archive, name, {}).read_all();
    }
};

TEST_F(TaxBundleTest, HoldsTheWorkbookTheSummaryAndTheReceiptsOfTheItems) {
    const TaxBundle bundle = prepare_tax_bundle(year("anna", 2025));
    const util::zip::Archive archive = util::zip::Archive::open(write_bundle(bundle), "ZIP-Datei");
    // The name is made of the item's key as folder, the date, the amount with a decimal comma and
    // no thousands point, and the text with underscores for blanks. The extension .PDF comes out
    // in lower case.
    const std::string receipt = "belege/handwerkerleistungen/2025-03-05_1000,00_Malerei_Schulz_Rechnung_17.pdf";
    // The order counts in this comparison. The dentist's file is not among the entries, as its
    // reference leads out of the receipts folder.
    EXPECT_EQ(archive.file_names(), (std::vector<std::string>{"steuer_2025.xlsx", "zusammenfassung_2025.html", receipt}));
    EXPECT_EQ(member(archive, receipt), invoice);
    const std::string summary = member(archive, "zusammenfassung_2025.html");
    EXPECT_NE(summary.find("keine Steuerberatung"), std::string::npos);
    EXPECT_NE(summary.find("@media print"), std::string::npos);

    const fs::path book_file = out / "steuer.xlsx";
    // The workbook is opened from a path, so the entry is first written out of the archive to a
    // file.
    write_bytes(book_file, member(archive, "steuer_2025.xlsx"));
    const util::xlsx::Workbook book = util::xlsx::Workbook::open(book_file);
    std::vector<std::string> expected_sheets = tax_forms();
    expected_sheets.insert(expected_sheets.end(), {"Buchungen", "Geschäftlich"});
    ASSERT_EQ(book.sheet_names(), expected_sheets);

    const auto sheet = [&](const std::string& name) {
        // The position in the expected list serves as the sheet's index. That holds only because
        // the assertion above has just shown the same names in the same order.
        const auto at = std::find(expected_sheets.begin(), expected_sheets.end(), name) - expected_sheets.begin();
        return book.read_rows(static_cast<std::size_t>(at));
    };
    // Bookings: date, text, amount, item, form, share, counted amount, receipt name.
    std::map<std::string, util::xlsx::Row> bookings;
    // Rows are keyed by the text in their second cell; shorter rows have no such cell and are
    // skipped.
    for (const util::xlsx::Row& row : sheet("Buchungen")) {
        if (row.size() > 1) bookings[util::xlsx::cell_text(row[1])] = row;
    }
    const util::xlsx::Row& labour = bookings.at("Malerei Schulz Rechnung 17");
    // The check has to stop the test here, because std::get on a cell of another type would throw.
    ASSERT_TRUE(std::holds_alternative<util::DateTime>(labour[0]));
    EXPECT_EQ(util::format_date(std::get<util::DateTime>(labour[0]).date), "2025-03-05");
    // The amount keeps its sign as money out, while the counted amount is positive: 40 % of 1000
    // gives 400.
    EXPECT_EQ(std::get<double>(labour[2]), -1000.0);
    EXPECT_EQ(util::xlsx::cell_text(labour[3]), "Handwerkerleistungen (Lohnanteil)");
    EXPECT_EQ(std::get<double>(labour[5]), 40.0);
    EXPECT_EQ(std::get<double>(labour[6]), 400.0);
    EXPECT_EQ(util::xlsx::cell_text(labour[7]), receipt);
    EXPECT_EQ(util::xlsx::cell_text(bookings.at("Fensterputzer Müller")[11]), "Beleg fehlt, bar bezahlt");
    // Neither the business booking nor the one taken out by hand may appear among the bookings
    // that count for an item.
    EXPECT_EQ(bookings.count("Laptop Kundenprojekt"), 0u);
    EXPECT_EQ(bookings.count("Apotheke Kosmetik"), 0u);

    std::map<std::string, double> sums;
    for (const util::xlsx::Row& row : sheet("Steuerermäßigungen §35a")) {
        // Only rows with a number in the third cell are kept, which drops text rows but keeps the
        // total, 120 + 400 = 520.
        if (row.size() > 2 && std::holds_alternative<double>(row[2])) sums[util::xlsx::cell_text(row[1])] = std::get<double>(row[2]);
    }
    EXPECT_EQ(sums, (std::map<std::string, double>{{"Haushaltsnahe Dienstleistungen", 120}, {"Handwerkerleistungen (Lohnanteil)", 400}, {"Summe Ausgaben", 520}}));
    const std::vector<util::xlsx::Row> business = sheet("Geschäftlich");
    // The first booking is expected in the second row, so the sheet needs at least two before
    // business[1] may be read.
    ASSERT_GE(business.size(), 2u);
    EXPECT_EQ(util::xlsx::cell_text(business[1][1]), "Laptop Kundenprojekt");
}

TEST_F(TaxBundleTest, AYearWithoutBookingsGivesTheOverviewAlone) {
    const TaxBundle bundle = prepare_tax_bundle(year("anna", 2030));
    const util::zip::Archive archive = util::zip::Archive::open(write_bundle(bundle), "ZIP-Datei");
    EXPECT_EQ(archive.file_names(), (std::vector<std::string>{"steuer_2030.xlsx", "zusammenfassung_2030.html"}));
}

TEST_F(TaxBundleTest, TheReceiptsGoOutPieceByPiece) {
    // Five copies of the 150 KB invoice: the archive grows, the largest piece handed to the
    // receiver does not.
    for (int n = 0; n < 5; ++n) {
        // The texts differ so that each booking keeps its own entry in ids. All five refer to the
        // same file, yet each gets its own copy in the archive.
        book("anna", "2025-10-0" + std::to_string(n + 1), "Rechnung " + std::to_string(n), 300, 0, "Handwerker", "", "Giro", "2025/03/0b9e_1_rechnung.PDF");
    }
    const TaxBundle bundle = prepare_tax_bundle(year("anna", 2025));
    std::uint64_t total = 0;
    std::size_t largest = 0;
    // This sink only measures and keeps nothing; returning true asks for the next piece.
    util::zip::StreamWriter zip([&](std::string_view piece) {
        total += piece.size();
        largest = std::max(largest, piece.size());
        return true;
    });
    write_tax_bundle(bundle, zip);
    EXPECT_EQ(bundle.receipts.size(), 6u);
    // Six receipts of 153,600 bytes are 921,600 in all. Noise does not shrink, so a smaller total
    // would mean that receipts are missing.
    EXPECT_GT(total, 6 * invoice.size());
    // 65,536 bytes is less than half a receipt, so handing one over whole would fail here.
    EXPECT_LE(largest, 64u * 1024);
}

TEST(ZipStreamWriterTest, StopsWhenTheSinkIsGone) {
    std::size_t taken = 0;
    // The sink answers false as soon as ten bytes have gone through. The 1000 bytes of noise
    // cannot be packed that small, so the refusal comes while the entry is being added.
    util::zip::StreamWriter zip([&](std::string_view piece) {
        taken += piece.size();
        return taken < 10;
    });
    EXPECT_THROW(zip.add("a.txt", noise(1000)), util::zip::SinkClosed);
}

}  // namespace
}  // namespace zentavo::services
