/*
 * Checks how the filter of a bookings page travels from request parameters to SQL.
 * parse_filter_params turns name and value pairs into texts with defaults, where_filter turns
 * those texts into numbers, and build_where turns the numbers into conditions with positional
 * parameters. The first tests compare these results directly; the fixture tests run the clauses
 * against a temporary ledger and compare booking ids. build_indexed_where must select the same
 * bookings as build_where, so the two are run side by side on dates chosen for their edges.
 */
#include <gtest/gtest.h>

#include "db/db.h"
#include "services/filters.h"
#include "support/temp_ledger.h"

namespace zentavo::services {
namespace {

using namespace std::chrono;
// A fixed day keeps the expected defaults, year "2026" and month "12", independent of the clock.
const util::Date TODAY{year{2026}, December, day{15}};

TEST(FilterParams, DefaultsAndValidation) {
    FilterParams params = parse_filter_params({}, TODAY);
    EXPECT_EQ(params.year, "2026");
    EXPECT_EQ(params.month, std::vector<std::string>{"12"});
    EXPECT_EQ(params.page, 1);
    EXPECT_TRUE(params.exclude_kat.empty());

    // Each value here is unusable. With no month left over, the list falls back to the current
    // month instead of staying empty, and the negative page becomes 1.
    params = parse_filter_params({{"year", "20a4"}, {"month", "13"}, {"month", "0"}, {"month", "abc"}, {"month", ""}, {"page", "-3"}}, TODAY);
    EXPECT_EQ(params.year, "2026");
    EXPECT_EQ(params.month, std::vector<std::string>{"12"});
    EXPECT_EQ(params.page, 1);

    // Repeated names collect in the order given. The later page "x" does not disturb the 4 already
    // read, konto keeps its surrounding spaces, and exclude_kat keeps its blank entry where month
    // dropped one above.
    params = parse_filter_params({{"year", "2024"}, {"month", "03"}, {"month", "11"}, {"page", "4"}, {"konto", " DE1 "}, {"exclude_kat", ""},
                                  {"exclude_kat", "Miete"}, {"page", "x"}},
                                 TODAY);
    EXPECT_EQ(params.month, (std::vector<std::string>{"03", "11"}));
    EXPECT_EQ(params.page, 4);
    EXPECT_EQ(params.konto, " DE1 ");
    EXPECT_EQ(params.exclude_kat, (std::vector<std::string>{"", "Miete"}));
    EXPECT_EQ(parse_filter_params({{"page", "zwei"}}, TODAY).page, 1);
    // Of these values just "1" lets transfers in; "ja" counts as no. The check after the loop
    // covers a request that does not name the parameter.
    for (const auto& [value, included] : std::vector<std::pair<std::string, bool>>{{"1", true}, {"0", false}, {"ja", false}, {"", false}}) {
        EXPECT_EQ(parse_filter_params({{"umbuchungen", value}}, TODAY).umbuchungen, included) << value;
    }
    EXPECT_FALSE(params.umbuchungen);
}

// Parameters are bound by position, so a condition that moves must take its values with it. Texts
// and values are therefore compared as whole lists.
TEST(BuildWhere, ConditionTextsAndParameterOrder) {
    WhereFilter filter;
    filter.owner = "anna";
    // The spaces are trimmed before binding: the parameter below is "2025-03-01".
    filter.datum = " 2025-03-01 ";
    filter.year = std::vector<int>{2025, 2026};
    filter.month = std::vector<int>{3};
    filter.konto = "DE1";
    filter.kategorie_filter = "Wohnen";
    filter.kategorie2_filter = "_";
    filter.beschreibung_filter = "rewe";
    filter.geschaeftlich = 0;
    // The condition compares ABS(betrag), so the bound loses its sign as well: -50.0 is bound as
    // 50.0.
    filter.betrag_min = -50.0;
    filter.exclude_kat = std::vector<std::string>{"A", "B"};
    filter.exclude_kat2 = std::vector<std::string>{"x"};
    filter.exclude_beschr = std::vector<std::string>{"y", "z"};
    const WhereClause where = build_where(filter);
    // In SQL, NULL NOT IN (...) is neither true nor false, and such a row would drop out. The
    // category exclusions guard against that with IS NULL; those on beschreibung do not.
    EXPECT_EQ(where.conditions, (std::vector<std::string>{
                                    "user_id = %s", "strftime('%Y-%m-%d', datum) = %s", "strftime('%Y', datum) IN (%s, %s)",
                                    "strftime('%m', datum) IN (%s)",
                                    "(konto = %s OR konto IN (SELECT iban FROM konten WHERE user_id = %s AND iban <> '' AND (iban = %s OR name = %s) "
                                    "UNION SELECT name FROM konten WHERE user_id = %s AND name <> '' AND (iban = %s OR name = %s)))",
                                    "kategorie = %s", "kategorie2 LIKE %s",
                                    "beschreibung LIKE %s", "geschaeftlich = %s", "ABS(betrag) >= %s",
                                    "(kategorie IS NULL OR kategorie NOT IN (%s, %s))", "(kategorie2 IS NULL OR kategorie2 NOT LIKE %s)",
                                    "beschreibung NOT LIKE %s", "beschreibung NOT LIKE %s"}));
    // The account condition alone takes seven values: the account, then owner, account, account
    // for each half of the UNION. With the others that makes 22, one for each %s.
    EXPECT_EQ(where.params, (std::vector<db::Value>{"anna", "2025-03-01", "2025", "2026", "03", "DE1", "anna", "DE1", "DE1", "anna", "DE1", "DE1", "Wohnen", "%_%", "%rewe%", 0, 50.0, "A",
                                                    "B", "%x%", "%y%", "%z%"}));
    // The owner condition is present even for a blank filter, so a forgotten owner selects nothing
    // instead of everybody's bookings.
    EXPECT_EQ(build_where(WhereFilter{}).conditions, std::vector<std::string>{"user_id = %s"});
    WhereFilter single;
    single.year = std::vector<int>{2024};
    // One year is compared with "=", several with IN, while a single month uses IN as well. Index
    // 0 is the owner condition.
    EXPECT_EQ(build_where(single).conditions[1], "strftime('%Y', datum) = %s");
}

// The filter texts of a page become build_where's numbers; a text that is no number gives none.
TEST(WhereFilterOfParams, YearsMonthsAndAmountBoundsAreParsed) {
    // The leading space and zero are dropped, giving 2026. Of the three months just "3" is a
    // number, so the list shrinks to {3}.
    FilterParams params;
    params.year = " 02026";
    params.month = {"3", "", "abc"};
    params.betrag_min = "-50";
    params.betrag_max = "abc";
    const WhereFilter filter = where_filter(params, std::string("anna"));
    EXPECT_EQ(filter.owner, "anna");
    EXPECT_EQ(filter.year, std::vector<int>{2026});
    EXPECT_EQ(filter.month, std::vector<int>{3});
    EXPECT_EQ(filter.betrag_min, 50.0);
    EXPECT_EQ(filter.betrag_max, std::nullopt);
    EXPECT_TRUE(filter.ohne_umbuchungen);  // transfers between own accounts stay out unless asked for
    // An unreadable year means no year condition here; the fallback to the current year belongs to
    // parse_filter_params.
    for (const char* year : {"", "abc"}) {
        params.year = year;
        EXPECT_EQ(where_filter(params, std::string("anna")).year, std::nullopt) << year;
    }
    // When no month can be read the result is nullopt, not an empty list.
    params.month = {"abc", ""};
    params.betrag_min = "";
    params.betrag_max = "1.234,56";
    params.umbuchungen = true;
    const WhereFilter other = where_filter(params, std::string("anna"));
    EXPECT_EQ(other.month, std::nullopt);
    EXPECT_EQ(other.betrag_min, std::nullopt);
    // Stops the test before the next line would dereference an empty optional.
    ASSERT_TRUE(other.betrag_max);
    EXPECT_DOUBLE_EQ(*other.betrag_max, 1234.56);
    // The unreadable filters leave no trace, and asking for transfers removes their condition, so
    // just the owner and the upper bound remain.
    EXPECT_EQ(build_where(other).conditions, (std::vector<std::string>{"user_id = %s", "ABS(betrag) <= %s"}));
}

// Conditions run against a ledger built by the real migrations.
class BuildWhereOnLedger : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so bookings are numbered from 1 in
    // insertion order; the expected ids rely on this.
    test::TempLedger ledger;

    // Runs the clause as a query of its own. Sorting by id lets results be compared as plain
    // lists.
    std::vector<std::int64_t> ids(const WhereClause& where) {
        std::vector<std::int64_t> found;
        for (const auto& row : ledger.c.execute("SELECT id FROM buchungen WHERE " + where.text() + " ORDER BY id", where.params).fetchall()) {
            found.push_back(row[0].as_int());
        }
        return found;
    }
    std::vector<std::int64_t> ids(const WhereFilter& filter) { return ids(build_where(filter)); }
};

TEST_F(BuildWhereOnLedger, SelectsTheRightBookings) {
    // Ids 1 to 3 are anna's and 4 is ben's, a copy of REWE that must never show up. Booking 2 has
    // NULL for both description and category, which the exclusions below depend on.
    ledger.exec(
        "INSERT INTO buchungen (datum, beschreibung, soll, haben, kategorie, kategorie2, geschaeftlich, user_id) VALUES "
        "('2025-03-01', 'REWE', 60, 0, 'Essen', NULL, 0, 'anna'),"
        "('2025-03-02', NULL, 0, 70, NULL, '', 1, 'anna'),"
        "('2025-04-01', 'Bahn', 10, 0, 'Reise', 'Zug', 0, 'anna'),"
        "('2025-03-05', 'REWE', 60, 0, 'Essen', NULL, 0, 'ben')");
    WhereFilter march;
    march.owner = "anna";
    march.year = std::vector<int>{2025};
    march.month = std::vector<int>{3};
    EXPECT_EQ(ids(march), (std::vector<std::int64_t>{1, 2}));
    // Without the month, April's booking 3 is kept out by its amount alone: 60 and 70 reach the
    // bound of 50, 10 does not.
    WhereFilter bound = march;
    bound.betrag_min = -50.0;
    bound.month.reset();
    EXPECT_EQ(ids(bound), (std::vector<std::int64_t>{1, 2}));
    WhereFilter excluded = march;
    excluded.exclude_kat = std::vector<std::string>{"Essen"};
    EXPECT_EQ(ids(excluded), std::vector<std::int64_t>{2});  // no category stays
    excluded.exclude_kat.reset();
    // No description contains "zzz", yet booking 2 goes, since NULL NOT LIKE is not true.
    excluded.exclude_beschr = std::vector<std::string>{"zzz"};
    EXPECT_EQ(ids(excluded), std::vector<std::int64_t>{1});  // no description drops out
    WhereFilter empty_sub;
    empty_sub.owner = "anna";
    // Just the booking whose kategorie2 is NULL survives, through the IS NULL guard.
    empty_sub.exclude_kat2 = std::vector<std::string>{""};
    EXPECT_EQ(ids(empty_sub), std::vector<std::int64_t>{1});
    WhereFilter business = march;
    // Zero is a real condition, distinct from an unset optional: it removes booking 2, which is
    // marked 1.
    business.geschaeftlich = 0;
    EXPECT_EQ(ids(business), std::vector<std::int64_t>{1});
    EXPECT_TRUE(ids(WhereFilter{}).empty());  // no owner, no bookings
}

// All twelve months beside a year or a day select what the year or day alone selects, dates that
// strftime() reads differently from their text or not at all included; without either they
// still leave out the dates it cannot read.
TEST_F(BuildWhereOnLedger, AllTwelveMonthsAddNothingToAYearOrDay) {
    db::transaction(ledger.c, [](db::Connection& c) {
        for (const char* datum : {"2024-01-01", "2024-02-30", "2024-12-31 23:59:59", "2024-13-01", "2024-12-32", "2024", "kein Datum", "2025-06-01"}) {
            c.execute("INSERT INTO buchungen (datum, soll, user_id) VALUES (%s, 1, 'anna')", {datum});
        }
    });
    const auto with_months = [](WhereFilter filter, std::vector<int> months) {
        filter.month = months;
        return filter;
    };
    // December comes first to show that order does not matter, and the second list adds 13, which
    // is no month but must not hide that the twelve are complete.
    const std::vector<int> all{12, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, all_and_more{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    WhereFilter year;
    year.owner = "anna";
    year.year = std::vector<int>{2024};
    WhereFilter day;
    day.owner = "anna";
    day.datum = "2024-02-30";  // read by strftime(), though no real day
    WhereFilter none;
    none.owner = "anna";
    for (const std::vector<int>& months : {all, all_and_more}) {
        for (const WhereFilter& filter : {year, day}) {
            const WhereClause fewer = build_where(with_months(filter, months));
            // The month condition is dropped, not merely harmless: the condition texts are equal
            // too.
            EXPECT_EQ(fewer.conditions, build_where(filter).conditions);
            EXPECT_EQ(ids(fewer), ids(filter));
            EXPECT_EQ(ids(build_indexed_where(with_months(filter, months))), ids(build_indexed_where(filter)));
        }
        const WhereFilter months_only = with_months(none, months);
        // One or two placeholders plus the eleven that follow make 12 or 13, matching the list.
        EXPECT_EQ(build_where(months_only).conditions.back(), "strftime('%m', datum) IN (" + std::string(months.size() == 12 ? "%s, " : "%s, %s, ") +
                                                                   "%s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s)");
        // Eight rows minus the three strftime() gives NULL for: "2024-13-01", "2024-12-32" and
        // "kein Datum". The bare "2024" is read as a Julian day number, so it has a month but is
        // not in the year 2024.
        EXPECT_EQ(ids(months_only).size(), 5u);
    }
    EXPECT_EQ(ids(year), (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(ids(day), std::vector<std::int64_t>{2});
    // Eleven months keep their condition.
    EXPECT_EQ(ids(with_months(year, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11})), (std::vector<std::int64_t>{1, 2}));
}

TEST_F(BuildWhereOnLedger, IndexedClauseSelectsTheSameBookings) {
    db::transaction(ledger.c, [](db::Connection& c) {
        for (const char* datum : {"2023-12-31", "2024-01-01", "2024-02-29", "2024-03-01", "2024-03-31 23:59:59", "2024-04-01", "2024-09-30",
                                  "2024-10-01", "2024-12-31", "2025-01-01", "2025-03-15", "2026-03-01"}) {
            c.execute("INSERT INTO buchungen (datum, soll, user_id) VALUES (%s, 1, 'anna')", {datum});
        }
    });
    using Values = std::vector<int>;
    // The period bounds come last with defaults, so cases without them can stop at the expected
    // count.
    struct Case {
        std::optional<Values> year, month;
        std::optional<std::string> datum;
        std::size_t expected;
        std::optional<std::string> von = std::nullopt, bis = std::nullopt;
    };
    // Counts follow from the twelve dates above. Years {2023, 2025} with months {12, 3} give 2:
    // 2023-12-31 and 2025-03-15. An unreadable period bound restricts nothing (12), whereas an
    // unreadable datum matches nothing (0).
    const Case cases[] = {
        {Values{2024}, std::nullopt, std::nullopt, 8},
        {Values{2024}, Values{3}, std::nullopt, 2},
        {Values{2024}, Values{3, 10}, std::nullopt, 3},
        {Values{2024}, Values{12, 1}, std::nullopt, 2},
        {Values{2023, 2025}, Values{12, 3}, std::nullopt, 2},
        {Values{2024}, Values{13}, std::nullopt, 0},
        {Values{0}, std::nullopt, std::nullopt, 0},
        {std::nullopt, Values{3}, std::nullopt, 4},
        {std::nullopt, std::nullopt, std::string(" 2024-03-31 "), 1},
        {std::nullopt, std::nullopt, std::string("31.03.2024"), 0},
        // A period over the years, its last day included whatever time of day it holds.
        {std::nullopt, std::nullopt, std::nullopt, 6, "2024-02-29", "2024-10-01"},
        {std::nullopt, std::nullopt, std::nullopt, 4, "2024-12-31", std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt, 2, std::nullopt, "2024-01-01"},
        {Values{2024}, std::nullopt, std::nullopt, 2, "2024-03-31", "2024-04-01"},
        {std::nullopt, std::nullopt, std::nullopt, 12, "kein Datum", ""},
    };
    for (const Case& item : cases) {
        WhereFilter filter;
        filter.owner = "anna";
        filter.year = item.year;
        filter.month = item.month;
        filter.datum = item.datum;
        filter.von = item.von;
        filter.bis = item.bis;
        // The plain clause is held to a fixed count first, so agreement between the two clauses
        // cannot come from both being wrong alike.
        const auto plain = ids(build_where(filter));
        EXPECT_EQ(plain.size(), item.expected) << item.von.value_or("") << " " << item.bis.value_or("");
        EXPECT_EQ(ids(build_indexed_where(filter)), plain);
    }
    WhereFilter march;
    march.owner = "anna";
    march.year = Values{2024};
    march.month = Values{3};
    const WhereClause narrowed = build_indexed_where(march);
    // The range ends before the first day of the next month. "2024-03-31 23:59:59" sorts below
    // "2024-04-01" but above "2024-03-31", so an inclusive end on the last day would lose it.
    EXPECT_EQ(narrowed.conditions.back(), "datum < %s");
    EXPECT_EQ(narrowed.params.back().as_text(), "2024-04-01");
}

// With a comma present, dots are dropped and the comma is the decimal point, hence "1,234.56" is
// 1.23456. Without one, a dot before three digits groups thousands ("1.234" is 1234) and otherwise
// marks decimals ("1.5"). The sign is dropped.
TEST(FilterAmount, FormAndFieldAmounts) {
    const std::pair<const char*, double> cases[] = {{"12,5", 12.5}, {"1.234,56", 1234.56}, {"1.234", 1234}, {"1.5", 1.5},
                                                    {"-20", 20},    {"1,234.56", 1.23456}, {"12.", 12},    {" 1.234.567 ", 1234567}};
    for (const auto& [text, expected] : cases) EXPECT_DOUBLE_EQ(parse_amount(text), expected) << text;
    // Uneven groups are refused, not guessed at, and "nan" is refused although common number
    // parsers accept it.
    for (const char* text : {"1.234.56", "abc", "", "nan"}) EXPECT_THROW(parse_amount(text), std::invalid_argument) << text;
}

}  // namespace
}  // namespace zentavo::services
