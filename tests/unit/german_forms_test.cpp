/*
 * Checks the German wording shown to users and the figures behind it: counts, dates, amounts,
 * period names, the hint for a page without bookings, and which budgets enter the total. The
 * formatting tests are tables of input and expected text. The hint is tested in two steps on a
 * temporary ledger: services::period_hint finds out why nothing is shown, and
 * web::period_hint_view turns that answer into a sentence with links.
 */
#include <gtest/gtest.h>

#include "services/budgets.h"
#include "services/filters.h"
#include "services/period_hint.h"
#include "support/temp_ledger.h"
#include "util/german.h"
#include "util/money.h"
#include "web/period_hint_view.h"

namespace zentavo {
namespace {

// Only 1 takes the singular; 0 takes the plural. Thousands are grouped with dots.
TEST(GermanForms, CountsNameTheirNounInItsNumber) {
    const std::tuple<std::int64_t, const char*> cases[] = {
        {0, "0 Buchungen"}, {1, "1 Buchung"}, {2, "2 Buchungen"}, {1234, "1.234 Buchungen"}, {1000000, "1.000.000 Buchungen"},
    };
    for (const auto& [count, expected] : cases) EXPECT_EQ(util::count_text(count, "Buchung", "Buchungen"), expected) << count;
}

// Seconds, fractions and the UTC offset are cut off without converting the time: 16:45:11+01:00
// stays 16:45. What is no valid date comes back unchanged.
TEST(GermanForms, StoredDatesAndTimesReadAsPeopleWriteThem) {
    const std::pair<const char*, const char*> cases[] = {
        {"2026-12-19", "19.12.2026"},
        {"2026-12-19 16:45:11", "19.12.2026 16:45"},
        {"2026-12-19T07:05:00.123456", "19.12.2026 07:05"},
        {"2026-12-19 16:45:11+01:00", "19.12.2026 16:45"},
        {"  2026-01-02 ", "02.01.2026"},
        {"2026-02-30", "2026-02-30"},  // no such day: shown as stored
        {"gestern", "gestern"},
        {"", ""},
    };
    for (const auto& [stored, shown] : cases) EXPECT_EQ(util::german_date_time(stored), shown) << stored;
}

TEST(GermanForms, ShownAmountsCarryTheRealMinusAndReadBack) {
    const std::pair<double, const char*> shown[] = {{-12.5, "\u221212,50"}, {-1234.5, "\u22121.234,50"}, {12.5, "12,50"}, {-0.004, "0,00"}, {-0.0, "0,00"}};
    for (const auto& [value, text] : shown) EXPECT_EQ(util::fmt_eur(value), text) << value;
    const std::pair<const char*, double> read[] = {{"\u221212,50", -12.5}, {"\u22121.234,50", -1234.5}, {"-3", -3}, {" \u22127.5 ", -7.5}};
    // Both the minus sign and the plain hyphen are read, and the sign is kept, where parse_amount
    // drops it.
    for (const auto& [text, value] : read) EXPECT_EQ(services::read_signed_amount(text), value) << text;
}

TEST(GermanForms, PeriodsAreNamedAsASentenceDoes) {
    // nullopt stands for no restriction on that part of the period.
    const auto period = [](std::optional<std::vector<int>> years, std::optional<std::vector<int>> months) {
        services::WhereFilter filter;
        filter.year = std::move(years);
        filter.month = std::move(months);
        return web::period_phrase(filter);
    };
    EXPECT_EQ(period(std::vector{2026}, std::vector{12}), "im Dezember 2026");
    EXPECT_EQ(period(std::vector{2026}, std::nullopt), "im Jahr 2026");
    // All twelve months read as the whole year, just like no month filter.
    EXPECT_EQ(period(std::vector{2026}, std::vector{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}), "im Jahr 2026");
    EXPECT_EQ(period(std::vector{2026}, std::vector{3, 1}), "in den gewählten Monaten von 2026");
    // The years are put in order for the sentence, whatever order the filter holds them in.
    EXPECT_EQ(period(std::vector{2025, 2024, 2026}, std::nullopt), "in den Jahren 2024, 2025 und 2026");
    EXPECT_EQ(period(std::nullopt, std::vector{5}), "im Mai aller Jahre");
    services::WhereFilter day;
    day.datum = "2025-12-09";
    EXPECT_EQ(web::period_phrase(day), "am 09.12.2025");
}

class PeriodHintTest : public ::testing::Test {
protected:
    test::TempLedger ledger;
    // Refers into ledger, which must therefore be declared first: members are initialised in the
    // order of their declaration.
    db::Connection& c = ledger.c;

    // Builds a filter for one month of anna's bookings; tests add further conditions to it.
    services::WhereFilter month_of(int year, int month) {
        services::WhereFilter filter;
        filter.owner = "anna";
        filter.year = std::vector{year};
        filter.month = std::vector{month};
        return filter;
    }
};

TEST_F(PeriodHintTest, SaysWhetherTheLedgerIsEmptyTheFilterHidesOrTheBookingsLieElsewhere) {
    using Kind = services::PeriodHint::Kind;
    // Must run before the insert below, while the ledger is still empty.
    EXPECT_EQ(services::period_hint(c, month_of(2026, 12)).kind, Kind::no_bookings);
    ledger.exec(R"(
        INSERT INTO buchungen (datum, soll, haben, kategorie, beschreibung, konto, user_id) VALUES
          ('2025-11-03', 40, 0, 'Lebensmittel', 'Markt', 'A', 'anna'),
          ('2025-12-09', 12, 0, 'Freizeit', 'Kino', 'A', 'anna'),
          ('2025-12-01', 30, 0, 'Lebensmittel', 'Markt', 'B', 'anna'),
          ('2026-12-05', 99, 0, 'Lebensmittel', 'Fremd', 'A', 'ben');
    )");
    const services::PeriodHint elsewhere = services::period_hint(c, month_of(2026, 12));
    EXPECT_EQ(elsewhere.kind, Kind::other_period);  // ben's booking is not anna's
    // ben's booking of 2026-12-05 is later and inside the month asked for, but neither ends the
    // search nor counts as the latest.
    EXPECT_EQ(elsewhere.latest, util::Date{std::chrono::year{2025} / 12 / 9});
    EXPECT_TRUE(elsewhere.latest_keeps_filters);

    EXPECT_EQ(services::period_hint(c, month_of(2025, 12)).kind, Kind::shown);

    // The month holds two of anna's bookings, neither in "Wohnen", so the reason is the filter and
    // not the period.
    services::WhereFilter hidden = month_of(2025, 12);
    hidden.kategorie_filter = "Wohnen";
    const services::PeriodHint filtered = services::period_hint(c, hidden);
    EXPECT_EQ(filtered.kind, Kind::filtered_out);
    EXPECT_EQ(filtered.hidden, 2);

    // The latest booking of the other filters, else of the whole ledger with them dropped.
    services::WhereFilter account = month_of(2026, 12);
    account.konto = "B";
    EXPECT_EQ(services::period_hint(c, account).latest, util::Date{std::chrono::year{2025} / 12 / 1});
    // Account "C" has no bookings in any period. The answer falls back to the latest of all
    // accounts, 2025-12-09, and the flag says that the filters had to be dropped for it.
    account.konto = "C";
    const services::PeriodHint unknown = services::period_hint(c, account);
    EXPECT_EQ(unknown.latest, util::Date{std::chrono::year{2025} / 12 / 9});
    EXPECT_FALSE(unknown.latest_keeps_filters);
}

TEST_F(PeriodHintTest, TheHintOffersTheLatestMonthAndEveryYear) {
    ledger.exec("INSERT INTO buchungen (datum, soll, haben, kategorie, konto, user_id) VALUES ('2025-12-09', 12, 0, 'Freizeit', 'A', 'anna')");
    // The queries differ on purpose from what the hint computes, so the links show which part came
    // from the page and which from the ledger.
    const web::HintPage page{.path = "/dashboard", .kept_query = "konto=A", .period_query = "year=2026&month=12", .all_years_query = "year=alle"};
    const services::WhereFilter december = month_of(2026, 12);
    const nlohmann::json hint = web::period_hint_view(services::period_hint(c, december), december, page);
    EXPECT_EQ(hint["text"], "Im Dezember 2026 gibt es keine Buchungen. Letzte Buchung: 09.12.2025");
    ASSERT_EQ(hint["links"].size(), 2u);
    EXPECT_EQ(hint["links"][0]["label"], "zum Dezember 2025");
    // The period is replaced by that of the latest booking, while the page's other filters follow
    // it unchanged.
    EXPECT_EQ(hint["links"][0]["href"], "/dashboard?year=2025&month=12&konto=A");
    EXPECT_EQ(hint["links"][1]["label"], "Alle Jahre");
    EXPECT_EQ(hint["links"][1]["href"], "/dashboard?year=alle&konto=A");

    services::WhereFilter hidden = month_of(2025, 12);
    hidden.kategorie_filter = "Wohnen";
    const nlohmann::json filtered = web::period_hint_view(services::period_hint(c, hidden), hidden, page);
    EXPECT_EQ(filtered["text"], "Der Filter blendet 1 Buchung im Dezember 2025 aus.");
    // This link drops the filters: it uses the page's period_query alone, without konto=A.
    EXPECT_EQ(filtered["links"][0]["href"], "/dashboard?year=2026&month=12");
    // When bookings are shown there is nothing to explain, and the view gives null instead of an
    // empty hint.
    EXPECT_TRUE(web::period_hint_view(services::period_hint(c, month_of(2025, 12)), month_of(2025, 12), page).is_null());
}

// "Einkommen" has an expense of 20 beside its income of 2500, and "Lebensmittel" a credit of 5
// beside expenses of 80, so a single booking the other way must not change how a category counts.
TEST(IncomeCategories, GetNoShareOfTheTotalBudget) {
    test::TempLedger ledger;
    ledger.exec(R"(
        INSERT INTO buchungen (datum, soll, haben, kategorie, konto, user_id) VALUES
          ('2025-03-01', 0, 2500, 'Einkommen', 'A', 'anna'),
          ('2025-03-02', 20, 0, 'Einkommen', 'A', 'anna'),
          ('2025-03-03', 80, 0, 'Lebensmittel', 'A', 'anna'),
          ('2025-03-04', 0, 5, 'Lebensmittel', 'A', 'anna'),
          ('2025-03-05', 0, 900, 'Sonstiges', 'A', 'anna');
    )");
    services::set_budget(ledger.c, "anna", "Einkommen", std::nullopt, 0, 1000);
    services::set_budget(ledger.c, "anna", "Lebensmittel", std::nullopt, 0, 300);
    const services::BudgetOverview overview = services::fetch_budget_overview(ledger.c, "anna", "", 2025, 3, std::nullopt);
    // Just the 300 for "Lebensmittel" counts; adding the 1000 for "Einkommen" would give 1300.
    EXPECT_DOUBLE_EQ(overview.gesamt.budget_kategorien, 300);
    // If "Sonstiges" is listed, it must not be flagged as income, although its one booking is a
    // credit of 900.
    for (const services::BudgetCategoryEntry& entry : overview.kategorien) EXPECT_EQ(entry.einnahmen, entry.kategorie == "Einkommen") << entry.kategorie;
}

}  // namespace
}  // namespace zentavo
