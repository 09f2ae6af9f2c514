// Contracts and the month-end forecast over real HTTP: what the list answers, the choices the
// user makes and how they are refused, and who may make them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <set>

#include "services/contract_detection.h"
#include "support/backend_test.h"
#include "util/dates.h"

namespace zentavo::test {
namespace {

using nlohmann::json;

// Checks contract detection and the forecast against bookings dated relative to today, so that the
// results do not depend on when the tests run. SetUp writes four months of two debits and one
// salary, which the backend groups into three contracts. The tests read them through list and
// named, change them through patch and then read again, since each read is a new request and shows
// the present state. Amounts and counts expected further down follow from this seed.
class ContractsApiTest : public BackendTest {
protected:
    std::string token;

    void SetUp() override {
        BackendTest::SetUp();
        if (HasFatalFailure()) return;
        token = anna->get("/dashboard").csrf_token();
        // Runs from the oldest month to the latest and stops at last month; the current month gets
        // no booking, so a test can add one itself with add_debit(0, ...).
        for (int back = 4; back >= 1; --back) {
            add_debit(back, "Zeitung | Abo", 9.99, "DE00ZZZ00000000001", "Z-1");
            add_debit(back, "Musikdienst | Abo", 7.0, "DE00ZZZ00000000002", "M-1");
            // The salary is income: it fills haben and has a counter account, but no row in
            // buchung_referenzen as the debits do.
            sql("INSERT INTO buchungen (datum, beschreibung, haben, konto, gegen_iban, user_id) VALUES (%s, 'Arbeitgeber | Gehalt', 2500, 'Giro', 'DE44300500000001234567', 'anna')",
                {day(back)});
        }
    }

    // The same day of the month as today, `back` months ago (at most the 28th: every month has it).
    static std::string day(int back) {
        const util::Date today = util::local_now().date;
        // The cap keeps the day valid in the target month: on 31 March, day(1) is 28 February.
        return util::format_date(services::month_slot(today, -back, std::min(28u, static_cast<unsigned>(today.day()))));
    }
    void add_debit(int back, const std::string& text, double amount, const std::string& creditor, const std::string& mandate) {
        sql("INSERT INTO buchungen (datum, beschreibung, soll, kategorie, konto, user_id) VALUES (%s, %s, %s, 'Medien', 'Giro', 'anna')", {day(back), text, amount});
        // Finds the booking just written by the highest id, so no other insert may come between
        // the two statements.
        sql("INSERT INTO buchung_referenzen (buchung_id, mandatsreferenz, glaeubiger_id) VALUES ((SELECT MAX(id) FROM buchungen), %s, %s)", {mandate, creditor});
    }
    json list(const std::string& query = "") {
        const WebAnswer answer = anna->get("/api/vertraege" + query);
        // EXPECT and not ASSERT, because the fatal form can only be used in functions that return
        // void.
        EXPECT_EQ(answer.status, 200) << answer.body;
        return json::parse(answer.body);
    }
    // Looks through hidden contracts too, so a test can find one after hiding it. Names must match
    // exactly; without a match the result is a null json, and reading a number from it throws.
    json named(const std::string& name) {
        for (const json& contract : list("?ausgeblendete=1")) {
            if (contract["name"] == name) return contract;
        }
        return json();
    }
    WebAnswer patch(std::int64_t id, const json& body) {
        return anna->send("PATCH", fmt::format("/api/vertraege/{}", id), body.dump(), "application/json", {{"X-CSRF-Token", token}});
    }
};

// Compares the debit contract with the seed, then adds a fifth booking at a higher price and
// expects the same contract to take it in.
TEST_F(ContractsApiTest, ListsTheOwnersContractsWithEveryField) {
    const json contracts = list();
    ASSERT_EQ(contracts.size(), 3u) << contracts.dump();
    const json zeitung = named("Zeitung");
    for (const char* key : {"id", "name", "art", "kategorie", "glaeubiger_id", "mandatsreferenz", "gegen_iban", "rhythmus", "betrag", "jahresbetrag",
                            "erste_buchung", "letzte_buchung", "naechste_faelligkeit", "status", "preisaenderungen", "buchung_ids"}) {
        EXPECT_TRUE(zeitung.contains(key)) << key;
    }
    EXPECT_EQ(zeitung["art"], "ausgabe");
    EXPECT_EQ(zeitung["rhythmus"], "monatlich");
    EXPECT_EQ(zeitung["status"], "aktiv");
    EXPECT_DOUBLE_EQ(zeitung["betrag"].get<double>(), 9.99);
    // Twelve monthly payments: 12 * 9.99 = 119.88.
    EXPECT_DOUBLE_EQ(zeitung["jahresbetrag"].get<double>(), 119.88);
    EXPECT_EQ(zeitung["glaeubiger_id"], "DE00ZZZ00000000001");
    EXPECT_EQ(zeitung["mandatsreferenz"], "Z-1");
    EXPECT_EQ(zeitung["erste_buchung"], day(4));
    EXPECT_EQ(zeitung["buchung_ids"].size(), 4u);
    EXPECT_EQ(named("Arbeitgeber")["art"], "einnahme");

    // A booking written by anyone else (here: straight into the database) is seen at once.
    add_debit(0, "Zeitung | Abo", 10.49, "DE00ZZZ00000000001", "Z-1");
    EXPECT_EQ(named("Zeitung")["buchung_ids"].size(), 5u);
    // The amount is that of the latest booking, not an average over the five.
    EXPECT_DOUBLE_EQ(named("Zeitung")["betrag"].get<double>(), 10.49);

    // Uses the id read before the fifth booking was added, so it also shows that the contract kept
    // its number.
    const WebAnswer lines = anna->get(fmt::format("/api/vertraege/{}/buchungen", zeitung["id"].get<std::int64_t>()));
    ASSERT_EQ(lines.status, 200);
    EXPECT_EQ(json::parse(lines.body).size(), 5u);
    EXPECT_EQ(json::parse(lines.body)[0]["betrag"].get<double>(), -10.49);  // newest first, signed
}

// Makes each choice on the same contract in turn; later counts build on the earlier steps, so
// their order matters.
TEST_F(ContractsApiTest, ChoicesAreKeptAndAnsweredWithTheContract) {
    const std::int64_t zeitung = named("Zeitung")["id"].get<std::int64_t>();
    const std::int64_t musik = named("Musikdienst")["id"].get<std::int64_t>();

    WebAnswer answer = patch(zeitung, {{"name", "  Tageszeitung  "}});
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(json::parse(answer.body)["name"], "Tageszeitung");
    EXPECT_EQ(named("Tageszeitung")["id"], zeitung);

    // The other contract's number goes out as text here, while the refusals below send numbers.
    // The 4 bookings of each group add up to 8.
    answer = patch(zeitung, {{"zusammenfuehren_mit", std::to_string(musik)}});
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(json::parse(answer.body)["buchung_ids"].size(), 8u);
    EXPECT_EQ(list().size(), 2u);  // the merged group is part of the other now

    EXPECT_EQ(json::parse(patch(zeitung, {{"status", "beendet"}}).body)["status"], "beendet");
    EXPECT_EQ(json::parse(patch(zeitung, {{"status", "aktiv"}}).body)["status"], "aktiv");
    EXPECT_EQ(json::parse(patch(zeitung, {{"ausgeblendet", true}}).body)["ausgeblendet"], true);
    // Of the two contracts left after the merge, hiding one leaves only the salary in the plain
    // list.
    EXPECT_EQ(list().size(), 1u);
    EXPECT_EQ(list("?ausgeblendete=1").size(), 2u);

    // Each row has one reason to be refused. The name of 201 characters is one over the limit, and
    // 42 is used as a number that no contract has, once as the target of a merge and once as the
    // contract itself.
    const std::vector<std::tuple<std::int64_t, json, int, std::string>> refusals = {
        {zeitung, json::object(), 400, "Keine Änderung angegeben (name, status, ausgeblendet oder zusammenfuehren_mit)"},
        {zeitung, {{"status", "gekündigt"}}, 400, "Unbekannter Status (erlaubt sind \"aktiv\" und \"beendet\")"},
        {zeitung, {{"ausgeblendet", "ja"}}, 400, "\"ausgeblendet\" muss true oder false sein"},
        {zeitung, {{"name", 5}}, 400, "Der Name muss ein Text sein"},
        {zeitung, {{"name", std::string(201, 'x')}}, 400, "Der Name ist zu lang (höchstens 200 Zeichen)"},
        {zeitung, {{"zusammenfuehren_mit", "x"}}, 400, "Ungültige Vertragsnummer zum Zusammenführen"},
        {zeitung, {{"zusammenfuehren_mit", zeitung}}, 400, "Ein Vertrag kann nicht mit sich selbst zusammengeführt werden"},
        {zeitung, {{"zusammenfuehren_mit", 42}}, 404, "Vertrag nicht gefunden"},
        {42, {{"name", "x"}}, 404, "Vertrag nicht gefunden"},
    };
    for (const auto& [id, body, status, message] : refusals) EXPECT_TRUE(refused_with_error(patch(id, body), status, message)) << body.dump();
    // A refused change left everything as it was.
    const json kept = named("Tageszeitung");
    EXPECT_EQ(kept["buchung_ids"].size(), 8u);
    EXPECT_EQ(kept["ausgeblendet"], true);
}

TEST_F(ContractsApiTest, ReadOnlyGranteesSeeButCannotChange) {
    const std::int64_t zeitung = named("Zeitung")["id"].get<std::int64_t>();
    // Goes past patch, which would add the token. Even the owner is refused without it, and with a
    // different message than a reader without write right.
    EXPECT_TRUE(refused_with_error(anna->send("PATCH", fmt::format("/api/vertraege/{}", zeitung), R"({"name":"x"})", "application/json"), 403,
                                   "CSRF-Token ungültig"));
    create_user(*anna, "ben", "pw-ben");
    sql("INSERT INTO data_shares (owner_id, grantee_id, can_write) VALUES ('anna', 'ben', 0)");
    WebClient ben(backend->port());
    ASSERT_TRUE(ben.login("ben", "pw-ben"));
    EXPECT_EQ(json::parse(ben.get("/api/vertraege").body).size(), 0u);  // his own bookings: none
    ben.post_form("/context/switch", {{"owner_id", "anna"}, {"csrf_token", ben.get("/dashboard").csrf_token()}});
    EXPECT_EQ(json::parse(ben.get("/api/vertraege").body).size(), 3u);
    EXPECT_EQ(ben.get("/api/prognose").status, 200);
    // The token comes from ben's own page and is valid for his session, so the message about write
    // right is the one to expect.
    const WebAnswer refused = ben.send("PATCH", fmt::format("/api/vertraege/{}", zeitung), R"({"name":"Bens"})", "application/json",
                                       {{"X-CSRF-Token", ben.get("/vertraege").csrf_token()}});
    EXPECT_TRUE(refused_with_error(refused, 403, "Kein Schreibrecht im aktuellen Datenbereich"));
    // Finding the contract under its old name proves that the refused rename was not stored.
    EXPECT_EQ(named("Zeitung")["id"], zeitung);
}

TEST_F(ContractsApiTest, ForecastPerAccountAndInTotal) {
    // A second account with a single deposit, so that the total has more than one account to add
    // up.
    sql("INSERT INTO buchungen (datum, beschreibung, haben, konto, user_id) VALUES (%s, 'Einzahlung', 100, 'Spar', 'anna')", {day(4)});
    const WebAnswer answer = anna->get("/api/prognose");
    ASSERT_EQ(answer.status, 200) << answer.body;
    const json forecast = json::parse(answer.body);
    ASSERT_EQ(forecast["konten"].size(), 2u);
    const json& giro = forecast["konten"][0];
    EXPECT_EQ(giro["konto"], "Giro");
    // Four months of salary less both debits: 4 * 2483.01 = 9932.04. The tolerance allows for
    // rounding in the sum of doubles.
    EXPECT_NEAR(giro["saldo_heute"].get<double>(), 4 * (2500 - 9.99 - 7.0), 1e-6);
    for (const char* key : {"saldo_heute", "erwartet_ein", "erwartet_aus", "saldo_monatsende"}) EXPECT_TRUE(forecast["gesamt"].contains(key)) << key;
    EXPECT_DOUBLE_EQ(forecast["gesamt"]["saldo_monatsende"].get<double>(),
                     giro["saldo_monatsende"].get<double>() + forecast["konten"][1]["saldo_monatsende"].get<double>());

    // A month further on expects one more salary and one more of each debit.
    const util::Date today = util::local_now().date;
    // The first seven characters of the date are the year and month in the form the query expects.
    const std::string next_month = util::format_date(services::month_slot(today, 1, 1)).substr(0, 7);
    const json later = json::parse(anna->get("/api/prognose?monat=" + next_month).body);
    // Compares two forecasts and not one fixed amount, because what is still expected this month
    // depends on the day the test runs. The difference is one full month in either case.
    EXPECT_DOUBLE_EQ(later["konten"][0]["erwartet_ein"].get<double>() - giro["erwartet_ein"].get<double>(), 2500.0);
    EXPECT_NEAR(later["konten"][0]["erwartet_aus"].get<double>() - giro["erwartet_aus"].get<double>(), 16.99, 1e-9);

    // Computed from the clock, since a fixed month could not stay the one just before the current
    // month.
    const std::string last_month = util::format_date(services::month_slot(today, -1, 1)).substr(0, 7);
    const std::vector<std::pair<std::string, std::string>> refusals = {
        {"2026-13", "Ungültiger Monat (erwartet JJJJ-MM)"},
        {"2026-1", "Ungültiger Monat (erwartet JJJJ-MM)"},
        {"morgen", "Ungültiger Monat (erwartet JJJJ-MM)"},
        {last_month, "Die Prognose gilt nur für den laufenden oder einen künftigen Monat"},
        {"9999-01", "Die Prognose reicht höchstens zehn Jahre voraus"},
    };
    for (const auto& [monat, message] : refusals) EXPECT_TRUE(refused_with_error(anna->get("/api/prognose?monat=" + monat), 400, message)) << monat;
}

// The card counts costs only: 9.99 + 7.00 = 16.99 from two contracts, with the salary left out.
TEST_F(ContractsApiTest, PagesShowTheContractsAndTheFixedCostCard) {
    const WebAnswer page = anna->get("/vertraege");
    ASSERT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("/static/js/vertraege.js"), std::string::npos);
    EXPECT_NE(page.body.find("href=\"/vertraege\""), std::string::npos);  // the navigation entry
    const WebAnswer dashboard = anna->get("/dashboard");
    ASSERT_EQ(dashboard.status, 200);
    EXPECT_NE(dashboard.body.find("id=\"fixkosten-card\""), std::string::npos);
    EXPECT_NE(dashboard.body.find("16,99 € je Monat aus 2 Verträgen"), std::string::npos);
}

}  // namespace
}  // namespace zentavo::test
