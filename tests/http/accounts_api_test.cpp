// Accounts and transfers between them over real HTTP: bank statements of two own accounts
// uploaded, the accounts API, the marks of the grid and the dashboard's figures.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "support/backend_test.h"
#include "support/bank_files.h"

namespace zentavo::test {
namespace {

using nlohmann::json;

// Drives accounts and transfers end to end, from two uploaded statements to JSON answers and
// dashboard HTML. The two accounts name each other as counterparty, so one transfer of 300 euros
// appears once on each side. The tests change accounts with the CSRF token taken in SetUp and read
// the effect back over HTTP. Their expected figures build on the uploaded ones, 1000 + 2500 - 300
// - 80 = 3120 and 5000 + 300 = 5300, so a changed booking shifts sums in several tests.
const std::string GIRO = "DE02120300000000202051";
const std::string TAGESGELD = "DE89370400440532013000";

class AccountsApiTest : public BackendTest {
protected:
    std::string token;

    void SetUp() override {
        BackendTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function; without this check
        // the uploads would go on with a client that may not exist.
        if (HasFatalFailure()) return;
        // The giro statement goes first: tests below expect it as id 1 and as the first entry of
        // the account list.
        upload(camt_statement(GIRO, 1000.0,
                              {{"2025-03-01", 2500.0, "Arbeitgeber GmbH", "DE12500105170648489890", "Lohn", "G1"},
                               {"2025-03-14", -300.0, "Erika Muster", TAGESGELD, "Sparen", "G2"},
                               {"2025-03-20", -80.0, "Stadtwerke", "DE12500105170648489890", "Strom", "G3"}}),
               "giro.xml");
        // The counterpart of G2: opposite sign, same amount, crossed IBANs, booked two days later.
        upload(camt_statement(TAGESGELD, 5000.0, {{"2025-03-16", 300.0, "Erika Muster", GIRO, "Sparen", "T1"}}), "tagesgeld.xml");
        token = anna->get("/dashboard").csrf_token();
    }

    // Takes a fresh token from the upload form, as the shared one is only set after the first
    // uploads. A redirect (302) is the sign of an accepted file.
    void upload(const std::string& content, const std::string& name) {
        const WebAnswer answer = anna->post_multipart("/upload_csv", {{"csrf_token", anna->get("/upload").csrf_token()}}, {{"csv_file", name, content}});
        ASSERT_EQ(answer.status, 302) << answer.body;
    }

    json accounts() {
        const WebAnswer answer = anna->get("/api/konten");
        // EXPECT rather than ASSERT, because a fatal assertion can only stand in a function that
        // returns void.
        EXPECT_EQ(answer.status, 200) << answer.body;
        return json::parse(answer.body);
    }
    std::int64_t account_id(const std::string& iban) {
        for (const json& account : accounts()) {
            if (account["iban"] == iban) return account["id"].get<std::int64_t>();
        }
        // No account has id 0 here, since ids start at 1, so a PATCH built from it cannot change a
        // wrong account.
        return 0;
    }
    // Client and token are parameters so that a test can act as another user or send a wrong
    // token.
    WebAnswer patch(WebClient& client, std::int64_t id, const std::string& body, const std::string& csrf) {
        return client.send("PATCH", "/api/konten/" + std::to_string(id), body, "application/json", {{"X-CSRF-Token", csrf}});
    }
};

// Each uploaded account is an account with the statement's opening balance; the two legs of
// the transfer are marked, carry the transfer category and are each other's partner.
TEST_F(AccountsApiTest, UploadedAccountsHaveBalancesAndTheirTransferIsPaired) {
    // The balance is the opening balance plus the bookings, and anzahl counts the account's
    // bookings. A new account is named after its IBAN.
    EXPECT_EQ(accounts(), json::parse(R"([
        {"id": 1, "iban": "DE02120300000000202051", "name": "DE02120300000000202051", "waehrung": "EUR", "saldo": 3120.0, "anzahl": 3, "anfangssaldo": 1000.0},
        {"id": 2, "iban": "DE89370400440532013000", "name": "DE89370400440532013000", "waehrung": "EUR", "saldo": 5300.0, "anzahl": 1, "anfangssaldo": 5000.0}
    ])"));
    const json rows = json::parse(anna->get("/api/buchungen?year=2025").body);
    std::map<std::string, std::string> seen;
    for (const json& row : rows) {
        // Each booking has a date of its own in this test, so the partner's date is enough to
        // identify it.
        const std::string partner = row["gegenbuchung"].is_null() ? "-" : row["gegenbuchung"]["datum"].get<std::string>();
        seen[row["datum"].get<std::string>()] = fmt::format("{} {} {}", row["umbuchung"].get<bool>(), row["kategorie"].is_null() ? "" : row["kategorie"].get<std::string>(), partner);
    }
    EXPECT_EQ(seen, (std::map<std::string, std::string>{{"2025-03-01", "false Sonstiges -"},
                                                        {"2025-03-14", "true Umbuchung 2025-03-16"},
                                                        {"2025-03-16", "true Umbuchung 2025-03-14"},
                                                        {"2025-03-20", "false Sonstiges -"}}));
}

// Named accounts keep their bookings: the list filters by the new name, the grid shows it.
TEST_F(AccountsApiTest, ANamedAccountIsShownAndFilteredByItsName) {
    // The blanks around the name are cut off before it is stored.
    const WebAnswer named = patch(*anna, account_id(GIRO), R"({"name": " ING Giro "})", token);
    ASSERT_EQ(named.status, 200) << named.body;
    EXPECT_EQ(json::parse(named.body)["name"], "ING Giro");
    const json rows = json::parse(anna->get("/api/buchungen?year=2025&konto=ING%20Giro").body);
    ASSERT_EQ(rows.size(), 3u);
    for (const json& row : rows) {
        EXPECT_EQ(row["konto"], GIRO);
        EXPECT_EQ(row["konto_name"], "ING Giro");
    }
    // The IBAN still works as a filter after the renaming.
    EXPECT_EQ(json::parse(anna->get("/api/buchungen?year=2025&konto=" + GIRO).body).size(), 3u);
    // The opening balance is read in German notation and the saldo follows at once: 1234.50 + 2500
    // - 300 - 80 = 3354.50.
    const WebAnswer opening = patch(*anna, account_id(GIRO), R"({"anfangssaldo": "1.234,50"})", token);
    EXPECT_EQ(json::parse(opening.body)["saldo"], 3354.5);
}

// Income and spending of the dashboard leave the transfer out unless it is asked for; the
// lifetime balance counts it.
TEST_F(AccountsApiTest, TheDashboardLeavesTheTransferOutOfIncomeAndSpending) {
    // Cuts the figure out of the page, from the end of the data-kpi mark to the next euro sign;
    // "?" means that the page has no such tile.
    const auto kpi = [&](const std::string& query, const std::string& name) {
        const std::string body = anna->get("/dashboard?year=2025&month=3" + query).body;
        const std::string mark = "data-kpi=\"" + name + "\">";
        const std::size_t at = body.find(mark);
        return at == std::string::npos ? std::string("?") : body.substr(at + mark.size(), body.find(" €", at) - at - mark.size());
    };
    EXPECT_EQ(kpi("", "haben"), "2.500,00");
    EXPECT_EQ(kpi("", "soll"), "80,00");
    // With transfers counted, each leg adds to its side: 2500 + 300 coming in, 80 + 300 going out.
    EXPECT_EQ(kpi("&umbuchungen=1", "haben"), "2.800,00");
    EXPECT_EQ(kpi("&umbuchungen=1", "soll"), "380,00");
    // All bookings of both accounts: 2500 - 300 - 80 + 300. The opening balances of 1000 and 5000
    // are not part of this figure.
    EXPECT_EQ(kpi("", "saldo"), "2.420,00");
    const std::string page = anna->get("/dashboard?year=2025&month=3&umbuchungen=1").body;
    EXPECT_NE(page.find("Umbuchung</span>"), std::string::npos);
    EXPECT_NE(page.find("id=\"konten-salden\""), std::string::npos);
}

// A franc account: its balance in francs, its bookings outside the euro sums (which say so),
// a transfer into it a transfer without a partner (another amount in another currency). A later
// statement of a known account leaves the opening balance as it was.
TEST_F(AccountsApiTest, AnAccountInAnotherCurrencyStaysOutOfTheEuroSums) {
    const std::string franken = "CH9300762011623852957";
    // Opens with 9999 although the account is known, so the balance shows which opening counts:
    // 1000 + 2120 - 100 = 3020.
    upload(camt_statement(GIRO, 9999.0, {{"2025-03-17", -100.0, "Erika Muster", franken, "Wechsel", "G4"}}), "giro2.xml");
    upload(camt_statement(franken, 0.0,
                          {{"2025-03-18", 95.0, "Erika Muster", GIRO, "Wechsel", "C1"}, {"2025-03-19", -20.0, "Migros", "CH5604835012345678009", "Einkauf", "C2"}},
                          "CHF"),
           "franken.xml");
    std::map<std::string, std::string> seen;
    for (const json& account : accounts()) {
        seen[account["iban"].get<std::string>()] = fmt::format("{} {} {} {}", account["waehrung"].get<std::string>(), account["saldo"].get<double>(),
                                                               account["anzahl"].get<int>(), account["anfangssaldo"].get<double>());
    }
    // An account in francs is listed under its IBAN with the currency appended, and that text is
    // also its filter value below. Its balance is 0 + 95 - 20 = 75.
    EXPECT_EQ(seen, (std::map<std::string, std::string>{
                        {GIRO, "EUR 3020 4 1000"}, {TAGESGELD, "EUR 5300 1 5000"}, {franken + " CHF", "CHF 75 2 0"}}));

    // Reads up to the closing tag here, so the currency sign is compared as well.
    const auto kpi = [&](const std::string& query, const std::string& name) {
        const std::string body = anna->get("/dashboard?year=2025&month=3" + query).body;
        const std::string mark = "data-kpi=\"" + name + "\">";
        const std::size_t at = body.find(mark);
        return at == std::string::npos ? std::string("?") : body.substr(at + mark.size(), body.find("</div>", at) - at - mark.size());
    };
    EXPECT_EQ(kpi("", "soll"), "80,00 €");
    // 80 for electricity, 300 to the savings account and 100 to the franc account; the 20 francs
    // are not added.
    EXPECT_EQ(kpi("&umbuchungen=1", "soll"), "480,00 €");
    EXPECT_EQ(kpi("&umbuchungen=1", "haben"), "2.800,00 €");
    EXPECT_EQ(kpi("&konto=" + franken + "%20CHF", "soll"), "20,00 CHF");
    EXPECT_EQ(kpi("&konto=" + franken + "%20CHF&umbuchungen=1", "haben"), "95,00 CHF");
    // The earlier 2420 less the 100 euros that left for the franc account; the 75 francs there do
    // not count.
    EXPECT_EQ(kpi("", "saldo"), "2.320,00 €");
    const std::string page = anna->get("/dashboard?year=2025&month=3").body;
    EXPECT_NE(page.find("Einnahmen, Ausgaben und Kategorien in Euro, ohne " + franken + " CHF (CHF)."), std::string::npos);
    // The charts add euros only, unless the franc account is the one chosen.
    const auto charted = [&](const std::string& query) {
        // Adds up the slices of the chart, so the test does not depend on how the spending is
        // split into categories.
        double total = 0;
        const json answer = json::parse(anna->get("/api/chart-data?source=kategorie&metric=soll&year=2025" + query).body);
        EXPECT_TRUE(answer.contains("values")) << answer.dump();
        for (const json& value : answer.value("values", json::array())) total += value.get<double>();
        return total;
    };
    EXPECT_DOUBLE_EQ(charted(""), 80.0);
    EXPECT_DOUBLE_EQ(charted("&konto=" + franken + "%20CHF"), 20.0);

    for (const json& row : json::parse(anna->get("/api/buchungen?year=2025").body)) {
        // Only the two legs of the exchange carry this word, 100 euros out and 95 francs in.
        if (row["beschreibung"].get<std::string>().find("Wechsel") == std::string::npos) continue;
        EXPECT_TRUE(row["umbuchung"].get<bool>()) << row.dump();
        EXPECT_TRUE(row["gegenbuchung"].is_null()) << row.dump();
    }
}

// Sends changes that must fail, as anna and then as a user with read access, and reads the account
// at the end to see that none left a trace.
TEST_F(AccountsApiTest, RefusedChangesChangeNothing) {
    const std::int64_t giro = account_id(GIRO);
    // The fourth body pairs a valid name with an unreadable balance: the name must not be stored
    // when the other field is refused.
    const std::vector<std::pair<std::string, std::string>> refusals{
        {R"({})", "Bitte einen Namen (name) oder einen Anfangssaldo (anfangssaldo) angeben."},
        {R"({"name": 5})", "Der Kontoname muss ein Text sein."},
        {R"({"name": "DE89370400440532013000"})", "Ein anderes Konto heißt schon \"DE89370400440532013000\"."},
        {R"({"name": "Neu", "anfangssaldo": "viel"})", "Ungültiger Anfangssaldo: bitte einen Betrag wie 1.234,56 oder -50 angeben."},
        {R"({"anfangssaldo": [1]})", "Ungültiger Anfangssaldo: bitte einen Betrag wie 1.234,56 oder -50 angeben."},
    };
    for (const auto& [body, message] : refusals) EXPECT_TRUE(refused_with_error(patch(*anna, giro, body, token), 400, message)) << body;
    EXPECT_TRUE(refused_with_error(patch(*anna, 999, R"({"name": "X"})", token), 404, "Konto nicht gefunden"));
    // The body is valid, so the token alone is the reason for the refusal.
    EXPECT_TRUE(refused_with_error(patch(*anna, giro, R"({"name": "X"})", "falsch"), 403, "CSRF-Token ungültig"));

    create_user(*anna, "ben", "pw-ben");
    sql("INSERT INTO data_shares (owner_id, grantee_id, can_write) VALUES ('anna', 'ben', 0)");
    WebClient ben(backend->port());
    ASSERT_TRUE(ben.login("ben", "pw-ben"));
    // Ben's own ledger has no such account: 404, not anna's.
    EXPECT_TRUE(refused_with_error(patch(ben, giro, R"({"name": "X"})", ben.get("/dashboard").csrf_token()), 404, "Konto nicht gefunden"));
    // From here on ben works in anna's ledger, so the account is found and the missing write
    // permission decides: 403 instead of 404.
    ben.post_form("/context/switch", {{"owner_id", "anna"}, {"csrf_token", ben.get("/dashboard").csrf_token()}});
    EXPECT_EQ(json::parse(ben.get("/api/konten").body).size(), 2u);  // a reader sees the accounts
    EXPECT_TRUE(refused_with_error(patch(ben, giro, R"({"name": "X"})", ben.get("/dashboard").csrf_token()), 403,
                                   "Kein Schreibrecht im aktuellen Datenbereich"));

    const json giro_now = accounts()[0];
    EXPECT_EQ(giro_now["name"], GIRO);
    EXPECT_EQ(giro_now["anfangssaldo"], 1000.0);
}

}  // namespace
}  // namespace zentavo::test
