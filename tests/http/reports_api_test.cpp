// The budget, onboarding, chart, pivot and calendar endpoints of the JSON API over real HTTP:
// answers, refusals, guards and the active owner's scope.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "db/db.h"
#include "support/backend_test.h"

namespace zentavo::test {
namespace {

using nlohmann::json;

// The fixture adds a CSRF token and a fixed set of bookings to BackendTest. The expected figures
// of the tests are sums over these rows, so a changed or added row shifts results in several tests
// at once.
class ReportsApiTest : public BackendTest {
protected:
    std::string token;

    // The base class sets up the backend and anna's session, which the token and the inserts need.
    // After a fatal failure there, neither may be touched.
    void SetUp() override {
        BackendTest::SetUp();
        if (HasFatalFailure()) return;
        token = anna->get("/dashboard").csrf_token();
        // Anna's debits in February 2024 are 10 + 5 + 7 + 3 + 1 = 26, of which 15 are for Essen.
        // The rows cover a NULL and an empty category, a missing account, a leap day and a credit
        // in a spending category. Ben's 500 must not appear in any figure of anna's.
        sql("INSERT INTO buchungen (datum, soll, haben, kategorie, kategorie2, konto, user_id) VALUES "
            "('2024-02-29', 10, 0, 'Essen', 'Markt', 'Giro', 'anna'),"
            "('2024-02-29', 5, 0, 'Essen', NULL, 'Giro', 'anna'),"
            "('2024-02-10', 0, 2000, 'Lohn', '', 'Giro', 'anna'),"
            "('2024-02-11', 7, 0, NULL, NULL, NULL, 'anna'),"
            "('2024-02-12', 3, 0, 'Sonstiges', NULL, 'Karte', 'anna'),"
            "('2024-02-13', 1, 0, '', NULL, 'Karte', 'anna'),"
            "('2024-03-01', 40, 0, 'Freizeit', 'Kino', 'Karte', 'anna'),"
            "('2024-03-02', 0, 25, 'Freizeit', NULL, 'Karte', 'anna'),"
            "('2023-05-05', 99, 0, 'Essen', NULL, 'Giro', 'anna'),"
            "('2024-02-29', 500, 0, 'Essen', 'Markt', 'Giro', 'ben')");
    }

    // Reads the database directly, past the API, so rows of all owners count unless the statement
    // filters them. It takes the first column of the first row.
    std::int64_t count(const std::string& statement) {
        return backend->database().with_connection([&](db::Connection& c) { return c.execute(statement).fetchone().value()[0].as_int(); });
    }
    // Parsing runs without exceptions: a body that is not JSON gives a discarded value, and the
    // comparison in the test fails instead of the parser throwing. A wrong status is reported, but
    // the body is still returned.
    json get_json(const std::string& path, int status = 200) {
        const WebAnswer answer = anna->get(path);
        EXPECT_EQ(answer.status, status) << path << " " << answer.body;
        return json::parse(answer.body, nullptr, false);
    }
    // The body is JSON but is sent as text/plain, so the endpoints have to read it without relying
    // on the content type.
    WebAnswer post(const std::string& path, const json& body) {
        return anna->send("POST", path, body.dump(), "text/plain", {{"X-CSRF-Token", token}});
    }
};

TEST_F(ReportsApiTest, BudgetsAreSetReadAndRemoved) {
    struct Case {
        json body;
        int status;
        std::string answer;
    };
    // The cases run in order against one database, and the checks below build on what the accepted
    // ones stored. Names are trimmed, so " Essen " is stored as Essen; "12,50" with a decimal
    // comma becomes 12.5; and a missing month means the default budget. The refused cases must
    // leave nothing behind, or the count of entries below would be off.
    const std::vector<Case> cases{
        {{{"kategorie", " Essen "}, {"budget", "12,50"}}, 200, R"({"ok":true})"},
        {{{"kategorie", "Essen"}, {"monat", "3"}, {"budget", 450}}, 200, R"({"ok":true})"},
        {{{"kategorie", "Essen"}, {"monat", 2.9}, {"budget", "300.5"}}, 200, R"({"ok":true})"},  // month cut to 2
        {{{"kategorie", "Essen"}, {"unterkategorie", "Markt"}, {"budget", 20}}, 200, R"({"ok":true})"},
        {{{"kategorie", "Freizeit"}, {"monat", "Mär"}, {"budget", 80}}, 200, R"({"ok":true})"},  // letters: the default month
        {{{"kategorie", "__GESAMT__"}, {"budget", 100}}, 200, R"({"ok":true})"},
        {{{"kategorie", "Essen"}, {"budget", "viel"}}, 400, R"({"error":"Ungültiger Budgetwert"})"},
        {{{"budget", "viel"}}, 400, R"({"error":"Ungültiger Budgetwert"})"},  // the amount is checked first
        {{{"kategorie", "  "}, {"budget", 5}}, 400, R"({"error":"Kategorie fehlt"})"},
        {{{"kategorie", "Essen"}, {"budget", true}}, 400, R"({"error":"Ungültiger Budgetwert"})"},
        {{{"kategorie", "Essen"}, {"monat", 13}, {"budget", 5}}, 400, R"x({"error":"Ungültiger Monat (erwartet 0 bis 12)"})x"},
    };
    for (const Case& c : cases) {
        const WebAnswer answer = post("/api/budget", c.body);
        EXPECT_EQ(answer.status, c.status) << c.body.dump();
        EXPECT_EQ(answer.body, c.answer) << c.body.dump();
    }
    // The simple mapping holds the categories' default budgets only.
    EXPECT_EQ(get_json("/api/budget"), json({{"Essen", 12.5}, {"Freizeit", 80.0}}));
    // With all=1 the list also holds monthly, subcategory and total budgets. The six accepted
    // cases give six entries: Essen by default, for March and for February, Essen with Markt,
    // Freizeit, and __GESAMT__.
    const json all = get_json("/api/budget?all=1");
    EXPECT_EQ(all.size(), 6u);
    // This entry shows two conversions at once: the month 2.9 was stored as 2, and the text
    // "300.5" came back as a number.
    EXPECT_NE(std::find(all.begin(), all.end(), json({{"kategorie", "Essen"}, {"unterkategorie", ""}, {"monat", 2}, {"budget", 300.5}})), all.end());

    // 0 and the empty text remove a budget; the answer is still ok.
    EXPECT_EQ(post("/api/budget", {{"kategorie", "Essen"}, {"budget", 0}}).body, R"({"ok":true})");
    EXPECT_EQ(post("/api/budget", {{"kategorie", "Freizeit"}, {"budget", ""}}).body, R"({"ok":true})");
    // The mapping is empty although budgets remain, because those left are monthly, for a
    // subcategory or for the total.
    EXPECT_EQ(get_json("/api/budget"), json::object());
    // Of six stored rows, the two default budgets are gone. Removing the default of Essen does not
    // touch its budgets for February and March.
    EXPECT_EQ(count("SELECT COUNT(*) FROM kategorie_budget WHERE user_id = 'anna'"), 4);
}

TEST_F(ReportsApiTest, OverviewTracksBudgetsOfThePeriod) {
    sql("INSERT INTO category (name, icon, user_id) VALUES ('Essen', 'cart', ''), ('Freizeit', NULL, '')");
    sql("INSERT INTO subcategory (kategorie, name, user_id) VALUES ('Essen', 'Markt', ''), ('Essen', 'Bio', ''), ('Freizeit', 'Kino', '')");
    // Essen gets both a default and a February budget, so the overview has to choose between them
    // by period.
    for (const json& body : {json{{"kategorie", "Essen"}, {"budget", 300}}, json{{"kategorie", "Essen"}, {"monat", 2}, {"budget", 450}},
                             json{{"kategorie", "Essen"}, {"unterkategorie", "Bio"}, {"budget", 20}}, json{{"kategorie", "__GESAMT__"}, {"budget", 100}}}) {
        ASSERT_EQ(post("/api/budget", body).status, 200);
    }
    const json february = get_json("/api/budget-overview?year=2024&month=2");
    // February's own 450 replaces the default 300. The total entry counts as an extra 100, which
    // gives 550, while the 20 for the subcategory Bio is not added. Spent is 15 for Essen plus 7 +
    // 3 + 1 for the rest, 26 in all.
    EXPECT_EQ(february["gesamt"], json({{"budget_kategorien", 450.0}, {"budget_extra", 100.0}, {"budget_gesamt", 550.0}, {"spent", 26.0}}));
    const json& essen = february["kategorien"][0];
    EXPECT_EQ(essen["kategorie"], "Essen");
    EXPECT_EQ(essen["icon"], "cart");
    EXPECT_EQ(essen["budget"], 450.0);
    EXPECT_EQ(essen["spent"], 15.0);
    // Bio has a budget but no bookings, Markt has bookings but no budget: the first shows 0.0
    // spent, the second null as its budget. The subcategories come sorted by name, not in the
    // order they were inserted. The 5 booked on Essen without a subcategory is part of the 15
    // above but of no entry here.
    EXPECT_EQ(essen["unter"], json::parse(R"([{"budget":20.0,"name":"Bio","spent":0.0},{"budget":null,"name":"Markt","spent":10.0}])"));
    // A category without a budget reports null, which keeps it apart from a budget of 0.
    EXPECT_EQ(february["kategorien"][1]["budget"], nullptr);
    EXPECT_EQ(february["kategorien"].back()["kategorie"], "Sonstiges");

    // Only the debit of 40 counts as spent; the credit of 25 in the same category is not set
    // against it.
    EXPECT_EQ(get_json("/api/budget-overview?year=2024&month=3&konto=Karte")["gesamt"]["spent"], 40.0);
    // The month arrives as " 03 " and is read as 3. March has no budget of its own here, so the
    // default of 300 applies.
    EXPECT_EQ(get_json("/api/budget-overview?year=2024&month=%2003%20")["kategorien"][0]["budget"], 300.0);
    // Without a month the debits of 2024 add up: 26 in February and 40 in March. The 99 from 2023
    // stays out.
    EXPECT_EQ(get_json("/api/budget-overview?year=2024")["gesamt"]["spent"], 66.0);  // whole year, default budgets
    for (const std::string month : {"13", "0", "abc", "-1"}) {
        EXPECT_EQ(get_json("/api/budget-overview?year=2024&month=" + month, 400)["error"], "Ungültiger Monat (erwartet 1 bis 12)") << month;
    }
}

// With the table gone, each read fails inside the database. An empty mapping with status 200 would
// look to the user like budgets that were never set.
TEST_F(ReportsApiTest, FailedBudgetReadsAnswer500NotAnEmptyResult) {
    sql("DROP TABLE kategorie_budget");
    for (const std::string path : {"/api/budget", "/api/budget?all=1", "/api/budget-overview?year=2024&month=2"}) {
        const WebAnswer answer = anna->get(path);
        EXPECT_EQ(answer.status, 500) << path << " " << answer.body;
        EXPECT_TRUE(json::parse(answer.body).contains("error")) << path;
    }
    EXPECT_EQ(post("/api/budget", {{"kategorie", "Essen"}, {"budget", 5}}).status, 500);
}

TEST_F(ReportsApiTest, MonthlyPivotSumsDebitsPerCategoryAndMonth) {
    // Bookings with a NULL or an empty category fall under Sonstiges: 7 + 3 + 1 = 11. Lohn has
    // credits only and still appears, with a debit sum of 0.0. Months are text keys without a
    // leading zero.
    EXPECT_EQ(get_json("/api/monthly-pivot?year=2024"), json::parse(R"({
        "Essen": {"2": 15.0}, "Freizeit": {"3": 40.0}, "Lohn": {"2": 0.0}, "Sonstiges": {"2": 11.0}})"));
    // The filter drops the 7 booked without an account, so Sonstiges falls to 3 + 1 = 4.
    EXPECT_EQ(get_json("/api/monthly-pivot?year=2024&konto=Karte"), json::parse(R"({"Freizeit": {"3": 40.0}, "Sonstiges": {"2": 4.0}})"));
    // Without a year filter the bookings of 2023 join in. The keys carry the month alone, so
    // months of different years share one key.
    EXPECT_EQ(get_json("/api/monthly-pivot?year=20x4")["Essen"], json::parse(R"({"2": 15.0, "5": 99.0})"));  // year ignored
}

TEST_F(ReportsApiTest, ChartDataForEverySourceAndMetric) {
    struct Case {
        std::string query;
        json labels;
        json values;
    };
    // Without a metric the chart shows debits. Unlike in the pivot, a NULL category joins
    // Sonstiges (7 + 3 = 10) while the empty one keeps its own group with 1. Ordering by spending
    // explains why Lohn with 2000 comes last in the second case. The metric saldo is credit minus
    // debit, so March gives 25 - 40 = -15.
    const std::vector<Case> cases{
        {"year=2024", {"Freizeit", "Essen", "Sonstiges", "", "Lohn"}, {40.0, 15.0, 10.0, 1.0, 0.0}},
        // Ordered by spending whatever the metric; the kategorie argument does not narrow this source.
        {"year=2024&metric=haben&kategorie=Essen", {"Freizeit", "Essen", "Sonstiges", "", "Lohn"}, {25.0, 0.0, 0.0, 0.0, 2000.0}},
        {"year=2024&month=3&metric=saldo", {"Freizeit"}, {-15.0}},
        {"source=unterkategorie&year=2024", {"Kino", "Markt"}, {40.0, 10.0}},
        {"source=unterkategorie&kategorie=Essen", {"Markt"}, {10.0}},
        // Months by year and month, the months between with 0 where the filter allows them.
        {"source=monat&year=2024&year=2023", {"Mai 2023", "Jun 2023", "Jul 2023", "Aug 2023", "Sep 2023", "Okt 2023", "Nov 2023", "Dez 2023", "Jan 2024", "Feb 2024", "Mär 2024"},
         {99.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 26.0, 40.0}},
        {"source=monat&month=2&month=5", {"Mai 2023", "Feb 2024"}, {99.0, 26.0}},
        {"source=konto&year=2024&month=2", {"Giro", "\xE2\x80\x93", "Karte"}, {15.0, 7.0, 4.0}},
        {"source=tag&year=2024&month=03&metric=x", {"01.03.", "02.03."}, {-40.0, 25.0}},
        {"source=tag&year=2024&month=2&month=3&konto=Karte", {"12.02.", "13.02.", "14.02.", "15.02.", "16.02.", "17.02.", "18.02.", "19.02.", "20.02.", "21.02.", "22.02.",
                                                             "23.02.", "24.02.", "25.02.", "26.02.", "27.02.", "28.02.", "29.02.", "01.03.", "02.03."},
         {3.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 40.0, 0.0}},
        {"source=kategorie_monat&kategorie=Essen&month=2&month=5", {"Mai 2023", "Feb 2024"}, {99.0, 15.0}},
        {"source=kategorie&year=abc&konto=%20Giro%20", {"Essen", "Lohn"}, {114.0, 0.0}},  // a year that is no number is dropped
    };
    // On a time axis, gaps are filled with 0 between the first and the last booking. From 12
    // February to 2 March that makes 18 + 2 = 20 days, the last one 0.0 because it holds a credit
    // only. With month=2 and month=5 the months between are filtered out, so just two points
    // remain. The unknown metric "x" gives the same figures as saldo: -40 and 25.
    for (const Case& c : cases) {
        const json answer = get_json("/api/chart-data?" + c.query);
        EXPECT_EQ(answer["labels"], c.labels) << c.query;
        EXPECT_EQ(answer["values"], c.values) << c.query;
    }
    // An empty source is refused as well, although leaving the argument out works, and the names
    // are matched with regard to case.
    for (const std::string source : {"kategorien", "", "Kategorie"}) {
        EXPECT_EQ(anna->get("/api/chart-data?source=" + source).body, R"({"error":"Unbekannte Datenquelle"})") << source;
    }
}

// Each group links to the bookings behind it (the booking list with the chart's filter narrowed
// to the group); a day axis over a long span becomes weeks.
TEST_F(ReportsApiTest, ChartGroupsLinkToTheirBookings) {
    struct Case {
        std::string query;
        // The index of the group whose link is checked, in the order of the chart's labels.
        std::size_t group;
        json link;
        std::string step;
    };
    // A link carries "year=alle" when the query names no year; otherwise the list would not be
    // told to cover all years, as the chart does. In the monthly series of Essen, index 0 is May
    // 2023, so index 9 is February 2024 and index 1 is the empty June. The step names the width of
    // a group on a time axis and is empty for other sources.
    const std::vector<Case> cases{
        {"year=2024&month=2&month=3", 0, "/buchungen?year=2024&month=2&month=3&kategorie=Freizeit", ""},
        {"konto=Karte", 0, "/buchungen?year=alle&kategorie=Freizeit&konto=Karte", ""},
        {"source=unterkategorie&kategorie=Essen", 0, "/buchungen?year=alle&kategorie=Essen&kategorie2=Markt", ""},
        {"source=konto&year=2024&month=2", 0, "/buchungen?year=2024&month=2&konto=Giro", ""},
        {"source=konto&year=2024&month=2", 1, nullptr, ""},  // bookings without account: no list selects them
        {"source=monat&year=2024&year=2023&konto=Giro", 0, "/buchungen?year=2023&month=5&konto=Giro", "monat"},
        {"source=kategorie_monat&kategorie=Essen", 9, "/buchungen?year=2024&month=2&kategorie=Essen", "monat"},
        {"source=kategorie_monat&kategorie=Essen", 1, nullptr, "monat"},  // June 2023: no bookings to open
        {"source=tag&year=2024&month=3", 1, "/buchungen?datum=2024-03-02", "tag"},
        {"source=tag&year=2024", 0, "/buchungen?datum=2024-02-10", "tag"},
        // From Friday 5 May 2023 to 2 March 2024: weeks from Monday to Sunday.
        {"source=tag", 0, "/buchungen?year=alle&von=2023-05-01&bis=2023-05-07", "woche"},
    };
    for (const Case& c : cases) {
        const json answer = get_json("/api/chart-data?" + c.query);
        // The size is asserted first because the next checks index into the list. Links and labels
        // must stay the same length, as a group finds its link by position; a group without a link
        // holds null instead of being left out.
        ASSERT_GT(answer["links"].size(), c.group) << c.query;
        EXPECT_EQ(answer["links"].size(), answer["labels"].size()) << c.query;
        EXPECT_EQ(answer["links"][c.group], c.link) << c.query;
        EXPECT_EQ(answer["step"], c.step) << c.query;
    }
    // The bookings span 302 days, which is shown in weeks, while the three weeks of 2024 in the
    // case above stayed in days. The labels follow ISO weeks: 1 May 2023 begins week 18, and 2
    // March 2024 lies in week 9.
    const json weeks = get_json("/api/chart-data?source=tag");
    EXPECT_EQ(weeks["labels"].front(), "KW 18/2023");
    EXPECT_EQ(weeks["labels"].back(), "KW 9/2024");
}

TEST_F(ReportsApiTest, CalendarMonthAndYearHeatMap) {
    const json february = get_json("/api/calendar-month?year=2024&month=2&konto=Giro");
    EXPECT_EQ(february["days"].size(), 29u);
    // Weekdays count from Monday as 0, so Thursday, 1 February 2024, is 3.
    EXPECT_EQ(february["first_weekday"], 3);  // a Thursday
    // The list starts at 0, so index 28 is the 29th. Its 15 is anna's 10 + 5; ben's 500 on the
    // same day stays out.
    EXPECT_EQ(february["days"][28], json({{"date", "2024-02-29"}, {"tag", 29}, {"einnahmen", 0.0}, {"ausgaben", 15.0}}));
    EXPECT_EQ(february["einnahmen"], 2000.0);
    // The credit of 2000 less the 15 spent from this account.
    EXPECT_EQ(february["gesamt"], 1985.0);
    // A month out of range is replaced rather than refused, and the year is kept. The test
    // therefore checks only that some month came back, while a year out of range is an error.
    const json fallback = get_json("/api/calendar-month?year=2024&month=13");
    EXPECT_EQ(fallback["year"], 2024);
    EXPECT_GE(fallback["month"].get<int>(), 1);
    EXPECT_EQ(get_json("/api/calendar-month?year=0&month=2", 400)["error"], "Ungültiges Jahr (erwartet 1 bis 9999)");

    const json leap = get_json("/api/calendar-data?year=2024");
    EXPECT_EQ(leap["year"], 2024);
    EXPECT_EQ(leap["days"].size(), 366u);
    EXPECT_EQ(leap["days"][0], json({{"date", "2024-01-01"}, {"value", 0.0}, {"count", 0}}));
    // January's 31 days and 28 more come before it, so 29 February has index 59. The value is the
    // sum of the debits, the count the number of bookings.
    EXPECT_EQ(leap["days"][59], json({{"date", "2024-02-29"}, {"value", 15.0}, {"count", 2}}));  // ben's booking is not counted
    // The largest daily debit, 40 on 1 March. The credit of 2000 in February does not count under
    // the default metric.
    EXPECT_EQ(leap["max"], 40.0);
    EXPECT_EQ(get_json("/api/calendar-data?year=2023")["days"].size(), 365u);
    const json balance = get_json("/api/calendar-data?year=2024&metric=netto&konto=Karte");
    EXPECT_EQ(balance["days"][61]["value"], 25.0);  // 2 March: income minus spending
    // The day before has a balance of -40, so the maximum is the highest value and not the largest
    // amount regardless of sign.
    EXPECT_EQ(balance["max"], 25.0);
    // An account without bookings gives a year of zeros instead of an error.
    EXPECT_EQ(get_json("/api/calendar-data?year=2024&konto=Nirgends")["max"], 0.0);
    EXPECT_EQ(get_json("/api/calendar-data?year=99999", 400)["error"], "Ungültiges Jahr (erwartet 1 bis 9999)");
}

TEST_F(ReportsApiTest, GuardsAndTheTourFlag) {
    // No session at all: these paths answer 401 instead of redirecting to the login page as the
    // HTML pages do.
    WebClient stranger(backend->port());
    for (const std::string path : {"/api/budget", "/api/budget-overview", "/api/monthly-pivot", "/api/calendar-month", "/api/chart-data", "/api/calendar-data"}) {
        EXPECT_EQ(stranger.get(path).status, 401) << path;
    }
    for (const std::string path : {"/api/budget", "/api/onboarding/done"}) {
        // Anna is logged in but sends no token header. The helper post() would add it, so the
        // request is sent directly.
        const WebAnswer refused = anna->send("POST", path, R"({"kategorie":"Essen","budget":5})", "application/json");
        EXPECT_TRUE(refused_with_error(refused, 403, "CSRF-Token ungültig")) << path;
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM kategorie_budget"), 0);

    // Ben reads anna's data without the write right: no budget change, but his own tour flag.
    create_user(*anna, "ben", "pw-ben");
    sql("INSERT INTO data_shares (owner_id, grantee_id, can_write) VALUES ('anna', 'ben', 0)");
    WebClient ben(backend->port());
    ASSERT_TRUE(ben.login("ben", "pw-ben"));
    // The switch makes anna the active owner in ben's session, and the requests below act within
    // her data.
    ben.post_form("/context/switch", {{"owner_id", "anna"}, {"csrf_token", ben.get("/dashboard").csrf_token()}});
    const std::string ben_token = ben.get("/budget").csrf_token();
    // The token is valid, so only the missing write right can be the reason for the 403.
    const WebAnswer refused = ben.send("POST", "/api/budget", R"({"kategorie":"Essen","budget":5})", "application/json", {{"X-CSRF-Token", ben_token}});
    EXPECT_TRUE(refused_with_error(refused, 403, "Kein Schreibrecht im aktuellen Datenbereich"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM kategorie_budget"), 0);
    // The first value is anna's largest category, Freizeit with 40. Ben's own data would put 500
    // for Essen there.
    EXPECT_EQ(json::parse(ben.get("/api/chart-data?year=2024").body)["values"][0], 40.0);  // anna's bookings, not his own

    // Read before the request so that it can be compared afterwards, whatever the setup left in
    // it. IFNULL makes an unset flag comparable as 0.
    const std::int64_t anna_done = count("SELECT IFNULL(onboarding_done, 0) FROM users WHERE id = 'anna'");
    // The tour flag belongs to the person logged in and not to the active owner, so it needs no
    // write right and must leave anna's row alone.
    const WebAnswer done = ben.send("POST", "/api/onboarding/done", "", "application/json", {{"X-CSRF-Token", ben_token}});
    EXPECT_EQ(done.status, 200);
    EXPECT_EQ(done.body, R"({"ok":true})");
    EXPECT_EQ(count("SELECT onboarding_done FROM users WHERE id = 'ben'"), 1);
    EXPECT_EQ(count("SELECT IFNULL(onboarding_done, 0) FROM users WHERE id = 'anna'"), anna_done);
}

}  // namespace
}  // namespace zentavo::test
