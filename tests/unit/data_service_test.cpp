/*
 * Checks the figures, lists and pages that the services read from the bookings table against rows
 * whose results can be added up by hand. The fixture fills a temporary ledger before a test body
 * runs, so expected numbers follow from seven bookings, six of anna and one of ben, unless a test
 * adds or replaces rows. Two tests instead compare two ways of reaching the same figure, bit for
 * bit, and one follows the overview cache across commits. The receipt test at the end needs no
 * ledger, just files on disk.
 */
#include <gtest/gtest.h>

#include "services/settings.h"

#include "services/beleg.h"
#include "services/data_service.h"
#include "services/ledger_overview.h"
#include "support/random_bookings.h"
#include "support/temp_dir.h"
#include "support/temp_ledger.h"

namespace zentavo::services {
namespace {

namespace fs = std::filesystem;

// The rows are chosen to tell cases apart: ben's 999 would show in a sum that lost its owner
// filter, and 2024-12-31 lies one day outside 2025. Changing a row shifts expected numbers in
// several tests.
class DataServiceTest : public ::testing::Test {
protected:
    // Declared first because c refers into it and receipts is computed from it; members are
    // initialised in declaration order.
    test::TempLedger ledger;
    db::Connection& c = ledger.c;
    const fs::path receipts = ledger.paths().receipts_dir();

    void SetUp() override {
        ledger.exec(R"(
            INSERT INTO category (name, icon, user_id) VALUES ('Wohnen', 'house', ''), ('Essen', NULL, ''), ('Privat', 'x', 'anna');
            INSERT INTO buchungen (datum, beschreibung, soll, haben, kategorie, kategorie2, gegen_iban, geschaeftlich, user_id, beleg_pfad) VALUES
              ('2025-03-01', 'Miete', 800, 0, 'Wohnen', NULL, NULL, 0, 'anna', '2025/03/da.pdf'),
              ('2025-03-02', 'Lohn', 0, 3000, 'Einnahmen', NULL, 'DE01', 0, 'anna', '2025/03/weg.pdf'),
              ('2025-03-03', 'Depot', 200, 0, 'Sparen', 'Kapitalanlage', NULL, 1, 'anna', '../../ausserhalb.pdf'),
              ('2025-04-01', 'Laden', 50, 0, NULL, NULL, 'DE02', 1, 'anna', NULL),
              ('2025-04-02', 'Rückzahlung', 0, 20, NULL, NULL, 'DE02', 0, 'anna', NULL),
              ('2024-12-31', 'Alt', 10, 0, 'Sparen', 'ETF', NULL, 0, 'anna', NULL),
              ('2025-03-01', 'Fremd', 999, 0, 'Wohnen', NULL, 'DE03', 1, 'ben', NULL);
        )");
        fs::create_directories(receipts / "2025" / "03");
        // da.pdf and ausserhalb.pdf get real files while weg.pdf gets none, so the stored
        // references cover a receipt that is present, one outside the folder and one that is gone.
        test::write_text(receipts / "2025" / "03" / "da.pdf", "pdf");
        test::write_text(ledger.dir() / "ausserhalb.pdf", "pdf");
    }

    static WhereFilter year_2025() {
        WhereFilter filter;
        filter.owner = "anna";
        filter.year = std::vector<int>{2025};
        return filter;
    }
};

// The second argument picks the category set, the third the owner whose bookings add further
// names. Carl has no bookings, so his calls show the bare set plus the closing "Sonstiges".
TEST_F(DataServiceTest, ReferenceData) {
    // The set's rows, and the categories of the data owner's bookings beside them.
    EXPECT_EQ(fetch_categories(c, "", std::string("carl")), (std::vector<std::string>{"Essen", "Wohnen", "Sonstiges"}));
    EXPECT_EQ(fetch_categories(c, "anna", std::string("carl")), (std::vector<std::string>{"Privat", "Sonstiges"}));
    // Einnahmen and Sparen come from anna's bookings, not from the category table. Wohnen is in
    // both and appears once.
    EXPECT_EQ(fetch_categories(c, "", std::string("anna")), (std::vector<std::string>{"Einnahmen", "Essen", "Sparen", "Wohnen", "Sonstiges"}));
    // Essen has a NULL icon and is left out of this map, whereas the master list reports a missing
    // icon as an empty string.
    EXPECT_EQ(fetch_category_icons(c, ""), (std::map<std::string, std::string>{{"Wohnen", "house"}}));
    EXPECT_EQ(fetch_category_master(c, "", std::string("carl"))[0].icon, "");
    EXPECT_EQ(fetch_available_years(c, std::string("anna")), (std::vector<std::string>{"2025", "2024"}));
    EXPECT_EQ(fetch_total_count(c, std::string("anna")), 6);
    // No owner means no rows, not the seven of the whole table.
    EXPECT_EQ(fetch_total_count(c, std::nullopt), 0);
    EXPECT_EQ(fetch_distinct_unterkategorien(c, std::string("anna")), (std::vector<std::string>{"ETF", "Kapitalanlage"}));
    EXPECT_DOUBLE_EQ(fetch_total_saldo(c, std::string("anna")), 3000 + 20 - 800 - 200 - 50 - 10);

    ledger.exec("INSERT INTO konten (name, user_id) VALUES ('Giro', 'anna')");
    EXPECT_EQ(load_filter_data(c, "", std::string("anna")).konten.at(0).name, "Giro");
    ledger.exec("DROP TABLE konten");
    const FilterData data = load_filter_data(c, "", std::string("anna"));  // accounts unreadable: the form still shows
    EXPECT_EQ(data.kategorien.size(), 5u);
    EXPECT_TRUE(data.konten.empty());
    // Stops the test when there is no error text, because the next line dereferences the optional.
    ASSERT_TRUE(data.konten_error);
    EXPECT_NE(data.konten_error->find("konten"), std::string::npos);
}

TEST_F(DataServiceTest, InvestmentTotalFollowsItsSetting) {
    const auto anna = std::optional<std::string>("anna");
    EXPECT_DOUBLE_EQ(fetch_investment_total(c, anna), 200);  // default pair Sparen / Kapitalanlage
    services::set_setting(c, "investment_filters", "[]");
    // An empty list falls back to the default pair, so the total is Depot's 200 and not 0.
    EXPECT_DOUBLE_EQ(fetch_investment_total(c, anna), 200);
    services::set_setting(c, "investment_filters", R"([{"kategorie": "Sparen", "kategorie2": ""}])");
    // An empty kategorie2 takes the category whatever its subcategory: Depot 200 plus Alt 10 gives
    // 210.
    EXPECT_DOUBLE_EQ(fetch_investment_total(c, anna), 210);
    services::set_setting(c, "investment_filters", R"([{"kategorie": " ", "kategorie2": "ETF"}])");
    // A blank kategorie is no wildcard. Alt carries ETF and still adds nothing, and the default
    // pair does not step in either, or this would be 200.
    EXPECT_DOUBLE_EQ(fetch_investment_total(c, anna), 0);
}

// The one-pass totals are the three totals, sums to the last bit, under every investment setting.
TEST_F(DataServiceTest, LedgerTotalsAreTheSeparateTotals) {
    // 0.1, 0.2 and 1e-9 have no exact binary form, so adding in another order can change the last
    // bit. The row with NULL amounts checks that both ways treat gaps alike.
    ledger.exec("INSERT INTO buchungen (datum, soll, haben, kategorie, kategorie2, user_id) VALUES "
                "('2025-05-01', 0.1, 0, 'Sparen', 'Kapitalanlage', 'anna'), ('2025-05-02', 0.2, 0.7, 'Sparen', NULL, 'anna'), "
                "('2025-05-03', NULL, NULL, 'Sparen', 'Kapitalanlage', 'anna'), ('2025-05-04', 1e-9, 0.3, 'Sparen', 'ETF', 'anna')");
    for (const char* setting : {"", "[]", R"([{"kategorie": "Sparen", "kategorie2": ""}])",
                                R"([{"kategorie": "Sparen", "kategorie2": "ETF"}, {"kategorie": "Wohnen", "kategorie2": ""}])",
                                R"([{"kategorie": " ", "kategorie2": "ETF"}])"}) {
        // The empty string skips the write, so the first round runs with no setting stored. It has
        // to stay first: later rounds overwrite the setting but do not remove it.
        if (*setting) services::set_setting(c, "investment_filters", setting);
        for (const auto& owner : {std::optional<std::string>("anna"), std::optional<std::string>("ben"), std::optional<std::string>()}) {
            const LedgerTotals totals = fetch_ledger_totals(c, owner);
            EXPECT_EQ(totals.count, fetch_total_count(c, owner));
            // Exact comparison on purpose; EXPECT_DOUBLE_EQ would accept a difference of up to
            // four units in the last place.
            EXPECT_EQ(totals.saldo, fetch_total_saldo(c, owner)) << setting;
            EXPECT_EQ(totals.investment, fetch_investment_total(c, owner)) << setting;
        }
    }
}

// The whole-ledger figures are kept between requests and read again after every commit, whoever
// made it: a booking, a change of the investment setting, a booking of another process's
// connection.
TEST_F(DataServiceTest, TheOverviewFollowsEveryCommit) {
    LedgerOverviewCache& cache = ledger.ledger().overview;
    const auto anna = std::optional<std::string>("anna");
    // These reads load the figures before anything changes. Without them the later checks would
    // see a first read and say nothing about refreshing.
    EXPECT_EQ(cache.get(anna).totals.count, 6);
    EXPECT_EQ(cache.get(anna).years, (std::vector<std::string>{"2025", "2024"}));
    EXPECT_EQ(cache.get(std::optional<std::string>("ben")).totals.count, 1);

    WhereFilter march = year_2025();
    march.month = std::vector<int>{3};
    EXPECT_EQ(cache.dashboard_sums(year_2025()).count, 5);
    EXPECT_EQ(cache.dashboard_sums(march).count, 3);

    // The 2019 row brings a new year and subcategory but stays outside both filters; the March row
    // raises both filtered counts by one.
    ledger.exec("INSERT INTO buchungen (datum, soll, haben, kategorie2, user_id) VALUES ('2019-01-01', 1, 0, 'Bahn', 'anna'), ('2025-03-09', 7, 0, NULL, 'anna')");
    EXPECT_EQ(cache.dashboard_sums(year_2025()).count, 6);
    EXPECT_EQ(cache.dashboard_sums(march).count, 4);
    EXPECT_EQ(cache.dashboard_sums(march).categories.front().soll, 7);  // the booking without category
    const LedgerOverview after = cache.get(anna);
    EXPECT_EQ(after.totals.count, 8);
    EXPECT_EQ(after.years.back(), "2019");
    EXPECT_EQ(after.unterkategorien, (std::vector<std::string>{"Bahn", "ETF", "Kapitalanlage"}));

    services::set_setting(c, "investment_filters", R"([{"kategorie": "Sparen", "kategorie2": ""}])");
    // No booking changed here, only the setting. Alt now matches beside Depot, and the two rows
    // added above have no kategorie, so 200 becomes 210.
    EXPECT_DOUBLE_EQ(cache.get(anna).totals.investment, 210);
    // The block commits when it returns, so the next get has to notice a write that did not go
    // through c.
    ledger.database().with_connection([](db::Connection& other) { other.execute("DELETE FROM buchungen WHERE user_id = 'anna'"); });
    EXPECT_EQ(cache.get(anna).totals.count, 0);
    EXPECT_TRUE(cache.get(anna).years.empty());
}

TEST_F(DataServiceTest, SummariesFollowTheFilters) {
    const auto sums = fetch_category_summary(c, year_2025());
    // The 2025 groups are NULL, Einnahmen, Sparen and Wohnen. The NULL group joins Laden (soll 50)
    // and Rückzahlung (haben 20).
    ASSERT_EQ(sums.size(), 4u);
    EXPECT_FALSE(sums[0].kategorie.has_value());  // bookings without category come first
    EXPECT_DOUBLE_EQ(sums[0].soll, 50);
    EXPECT_DOUBLE_EQ(sums[0].haben, 20);
    const auto series = fetch_time_series(c, year_2025());
    ASSERT_EQ(series.size(), 2u);
    EXPECT_EQ(series[0].period, "2025-03-01");
    // A period is named by the first day of its month. March gives 3000 - 800 - 200 = 2000; April
    // is the second entry.
    EXPECT_DOUBLE_EQ(series[0].saldo, 2000);
    const auto deposits = fetch_einzahlungen_by_iban(c, year_2025());
    ASSERT_EQ(deposits.size(), 2u);
    EXPECT_EQ(deposits[0].iban, "DE01");
    EXPECT_DOUBLE_EQ(deposits[1].betrag, 20);
}

// The dashboard's one pass against the grouped statements it replaces, on bookings whose sums
// depend on the order of adding, with gaps, equal deposit sums and odd dates.
TEST_F(DataServiceTest, DashboardSumsAreTheGroupedStatements) {
    ledger.exec("DELETE FROM buchungen");
    test::insert_random_bookings(c, "anna", 3000);
    // Two IBANs with the same sum, among the largest.
    ledger.exec("INSERT INTO buchungen (datum, haben, gegen_iban, user_id) VALUES ('2025-06-01', 1e6, 'DE98', 'anna'), ('2025-06-01', 1e6, 'DE97', 'anna')");

    std::vector<WhereFilter> filters(6, year_2025());
    filters[1].month = std::vector<int>{3};
    filters[2].month = std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    filters[3].konto = "Giro";
    filters[3].exclude_kat = std::vector<std::string>{"K1"};
    filters[4].year = std::vector<int>{2024, 2025};
    filters[4].month = std::vector<int>{2, 3};
    filters[5].datum = " 2025-03-15";
    for (const WhereFilter& filter : filters) {
        // The expected side takes its clause from the same filter, so the comparison covers
        // grouping and adding, not whether the clause itself selects the right rows.
        const WhereClause where = build_indexed_where(filter);
        const DashboardSums sums = fetch_dashboard_sums(c, filter);
        // The rest is appended directly to the WHERE text, so it must be empty or start with a
        // space.
        const auto grouped = [&](const std::string& select, const std::string& rest) {
            return c.execute("SELECT " + select + " FROM buchungen WHERE " + where.text() + rest, where.params).fetchall();
        };
        const auto categories = grouped("kategorie, SUM(haben), SUM(soll)", " GROUP BY kategorie ORDER BY kategorie");
        ASSERT_EQ(sums.categories.size(), categories.size());
        for (std::size_t i = 0; i < categories.size(); ++i) {
            EXPECT_EQ(sums.categories[i].kategorie, categories[i][0].text_or_null());
            // SUM yields NULL for a group without a single number; as_double(0.0) turns that into
            // the zero the one-pass sums report.
            EXPECT_EQ(sums.categories[i].haben, categories[i][1].as_double(0.0));
            EXPECT_EQ(sums.categories[i].soll, categories[i][2].as_double(0.0));
        }
        // haben - soll is NULL as soon as one side is NULL, so such a row drops out of the month's
        // sum although its other amount still counts in the category sums.
        const auto months = grouped("strftime('%Y-%m-01', datum) AS period, SUM(haben - soll)", " GROUP BY period ORDER BY period");
        ASSERT_EQ(sums.months.size(), months.size());
        for (std::size_t i = 0; i < months.size(); ++i) {
            EXPECT_EQ(sums.months[i].period, months[i][0].as_text());
            EXPECT_EQ(sums.months[i].saldo, months[i][1].as_double(0.0));
        }
        // The sort names betrag alone, so the one pass must put the equal DE97 and DE98 in the
        // order this statement yields.
        const auto deposits = grouped("gegen_iban, SUM(haben) AS betrag",
                                      " AND haben > 0 AND gegen_iban IS NOT NULL AND gegen_iban <> '' GROUP BY gegen_iban ORDER BY betrag DESC LIMIT 20");
        ASSERT_EQ(sums.deposits.size(), deposits.size());
        for (std::size_t i = 0; i < deposits.size(); ++i) {
            EXPECT_EQ(sums.deposits[i].iban, deposits[i][0].as_text());
            EXPECT_EQ(sums.deposits[i].betrag, deposits[i][1].as_double(0.0));
        }
        EXPECT_EQ(sums.count, grouped("COUNT(*)", "")[0][0].as_int());
    }
}

TEST_F(DataServiceTest, BookingPagesAndReceipts) {
    // Newest first, the five rows are Rückzahlung, Laden, Depot, Lohn, Miete. Pages of two make
    // three pages, the last holding Miete alone.
    const BookingPage first = fetch_buchungen(c, receipts, year_2025(), 1, 2);
    EXPECT_EQ(first.count, 5);
    EXPECT_EQ(first.pages, 3);
    ASSERT_EQ(first.entries.size(), 2u);
    EXPECT_EQ(first.entries[0].beschreibung, "Rückzahlung");  // newest first
    const BookingPage march = fetch_buchungen(c, receipts, year_2025(), 2, 2);
    ASSERT_EQ(march.entries.size(), 2u);
    EXPECT_EQ(march.entries[0].beschreibung, "Depot");
    EXPECT_FALSE(march.entries[0].beleg_pfad.has_value());  // outside the receipts folder
    EXPECT_EQ(march.entries[0].geschaeftlich, 1);
    const BookingPage last = fetch_buchungen(c, receipts, year_2025(), 3, 2);
    ASSERT_EQ(last.entries.size(), 1u);
    EXPECT_EQ(last.entries[0].beleg_pfad, "2025/03/da.pdf");
    EXPECT_EQ(fetch_buchungen(c, receipts, year_2025(), 2, 30).entries.size(), 0u);  // beyond the last page
    WhereFilter nothing = year_2025();
    nothing.konto = "gibt es nicht";
    // A filter without hits still reports one page, not zero.
    EXPECT_EQ(fetch_buchungen(c, receipts, nothing).pages, 1);
    // A removed receipt shows as none; the stored reference stays.
    const BookingPage lohn = fetch_buchungen(c, receipts, year_2025(), 2, 2);
    EXPECT_FALSE(lohn.entries[1].beleg_pfad.has_value());
}

TEST_F(DataServiceTest, BusinessReport) {
    const auto year = std::optional<std::vector<int>>(std::vector<int>{2025});
    const auto summary = fetch_business_summary(c, std::string("anna"), year, std::vector<int>{4}, std::nullopt);
    ASSERT_EQ(summary.size(), 1u);
    // Laden is anna's business booking in April; its NULL category is reported under this name.
    EXPECT_EQ(summary[0].kategorie, "Sonstiges");
    EXPECT_EQ(summary[0].anzahl, 1);
    const auto months = fetch_business_monthly(c, std::string("anna"), year, std::nullopt);
    ASSERT_EQ(months.size(), 2u);
    EXPECT_EQ(months[0].monat, 3);
    // Depot alone makes up March. Ben's 999 is a business booking of the same month and would
    // raise this to 1199.
    EXPECT_DOUBLE_EQ(months[0].ausgaben, 200);
}

TEST(Receipts, PathsStayInsideTheReceiptsFolder) {
    test::TempDir dir;
    const fs::path receipts = dir / "belege";
    fs::create_directories(dir / "belege" / "2025");
    // The neighbour's name begins with "belege" too, so comparing the paths as plain string
    // prefixes would wrongly let it in.
    fs::create_directories(dir / "belege-nachbar");
    test::write_text(dir / "belege" / "2025" / "a.pdf", "x");
    test::write_text(dir / "belege-nachbar" / "b.pdf", "x");
    EXPECT_TRUE(get_beleg_path(receipts, "2025/a.pdf").has_value());
    EXPECT_TRUE(get_beleg_path(receipts, (dir / "belege" / "2025" / "a.pdf").string()).has_value());
    for (const std::string& outside : {std::string("../belege-nachbar/b.pdf"), (dir / "belege-nachbar" / "b.pdf").string(), std::string("2025/fehlt.pdf"),
                                       std::string(""), std::string("/etc/passwd")}) {
        EXPECT_FALSE(get_beleg_path(receipts, outside).has_value()) << outside;
    }
    // link/b.pdf names an existing file and contains no "..", so the link has to be resolved
    // before the location is judged.
    fs::create_symlink(dir / "belege-nachbar", dir / "belege" / "link");
    EXPECT_FALSE(get_beleg_path(receipts, "link/b.pdf").has_value());
}

}  // namespace
}  // namespace zentavo::services
