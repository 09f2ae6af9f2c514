// The request pipeline, sessions, CSRF and access rights over real HTTP.
#include <gtest/gtest.h>

#include <regex>

#include "support/backend_test.h"

namespace zentavo::test {
namespace {

// The tests search for this text inside the body of a refused answer and do not compare the whole
// body, so the markup around the message may change but its wording may not.
const std::string CSRF_TEXT = "CSRF-Token fehlt oder ist ungültig. Bitte lade die Seite neu und versuche es erneut.";

// One WebClient stands for one browser with its own session cookie. Two clients in a test are
// therefore two independent visitors of the same server, unless a test copies the cookie from one
// to the other with set_cookie.
class WebTest : public BackendFixture {
protected:
    // The port is read at the moment of the call. A test that restarts the backend has to ask for
    // a new client afterwards, because an earlier one was built with the port of the old process.
    WebClient client() { return WebClient(backend->port()); }

    // anna (administrator, through the setup page) and ben (through the administration).
    WebClient setup_anna_and_ben() {
        // The order is fixed: the setup page takes the first user and makes that one
        // administrator, and creating ben needs anna's logged-in client. The client handed back is
        // still logged in as anna; tests that need nothing but the two accounts drop it.
        WebClient anna = setup_first_user(backend->port(), "anna", "pw-anna");
        create_user(anna, "ben", "pw-ben");
        return anna;
    }
};

TEST_F(WebTest, EveryAnswerCarriesTheSlidingSessionCookie) {
    WebClient browser = client();
    // The four paths stand for different kinds of answer: a JSON status, a static file, a rendered
    // page and an unknown address. The cookie has to come with each of them, the error included.
    for (const char* path : {"/healthz", "/static/css/app.css", "/setup", "/gibt-es-nicht"}) {
        const WebAnswer answer = browser.get(path);
        const std::string cookie = answer.header("Set-Cookie");
        EXPECT_NE(cookie.find("orvanta_session="), std::string::npos) << path;
        EXPECT_NE(cookie.find("HttpOnly"), std::string::npos) << path;
        EXPECT_NE(cookie.find("SameSite=Lax"), std::string::npos) << path;
        // 86400 seconds are 24 hours. Because the cookie is set again with each of these answers,
        // the day starts over at each request; that is what makes the session slide.
        EXPECT_NE(cookie.find("Max-Age=86400"), std::string::npos) << path;
        // The fixture's server speaks plain HTTP, where a browser would not send a Secure cookie
        // back and each login would be lost. The production test below covers the opposite case.
        EXPECT_EQ(cookie.find("Secure"), std::string::npos) << path;
    }
    EXPECT_EQ(browser.get("/healthz").body, R"({"app":"zentavo","status":"ok"})");
    // The path climbs out of the static folder towards a configuration file. It has to end like a
    // file that does not exist, without a hint whether there is one.
    EXPECT_EQ(browser.get("/static/../config.json").status, 404);
}

// The HTTP library would compress every text, script and JSON answer for a client that accepts
// it, with brotli at its slowest setting: on the loopback that only costs time (minutes for the
// grid's answer of a large ledger).
TEST_F(WebTest, AnswersGoOutUncompressedWhateverTheClientAccepts) {
    WebClient browser = client();
    for (const char* path : {"/healthz", "/static/css/app.css", "/static/js/grid.js", "/setup"}) {
        const WebAnswer answer = browser.get(path, {{"Accept-Encoding", "gzip, deflate, br"}});
        EXPECT_EQ(answer.status, 200) << path;
        EXPECT_EQ(answer.header("Content-Encoding"), "") << path;
        // Content-Length has to equal the number of bytes received. This also catches an answer
        // sent in chunks, which would carry no such header.
        EXPECT_EQ(answer.header("Content-Length"), std::to_string(answer.body.size())) << path;
    }
}

TEST_F(WebTest, ProductionSwitchMakesTheCookieSecure) {
    // The fixture's own server is not needed here and is released first. Below, the folder is
    // declared before the process: locals are destroyed in reverse order, so the process ends
    // before its data folder is removed.
    backend.reset();
    TempDir other;
    BackendProcess production(other.path(), {{"ZENTAVO_ENV", "production"}});
    ASSERT_TRUE(production.wait_until_serving());
    // The search text includes the separator, so it matches the cookie attribute and not the same
    // letters inside the session value.
    EXPECT_NE(WebClient(production.port()).get("/healthz").header("Set-Cookie").find("; Secure"), std::string::npos);
}

TEST_F(WebTest, WithoutUsersEverythingLeadsToSetup) {
    WebClient browser = client();
    EXPECT_EQ(browser.get("/buchungen").header("Location"), "/setup");
    // A page is answered with a redirect, an address under /api with status 401 and an error code,
    // because a script could do nothing useful with the HTML of the setup page.
    const WebAnswer api = browser.get("/api/kategorien");
    EXPECT_TRUE(refused_with_error(api, 401, "setup_required"));
    EXPECT_EQ(browser.get("/login").header("Location"), "/setup");
    // Once users exist, this address is a 404 without the debug switch (see the last test). Here
    // it still leads to setup, so the check for users comes before the question whether the route
    // exists.
    EXPECT_EQ(browser.get("/debug/csrf").header("Location"), "/setup");

    // Mismatched passwords win over an invalid name, and nothing is created.
    std::string token = browser.fresh_token("/setup");
    WebAnswer page = browser.post_form("/setup", {{"username", "a b"}, {"password", "x"}, {"password2", "y"}, {"csrf_token", token}});
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.flashes(), std::vector<std::string>{"error: Die Passwörter stimmen nicht überein."});
    page = browser.post_form("/setup", {{"username", "a b"}, {"password", "x"}, {"password2", "x"}, {"csrf_token", token}});
    EXPECT_EQ(page.flashes(), std::vector<std::string>{"error: Ungültiger Benutzername (erlaubt: Buchstaben, Ziffern, . _ -)."});

    // The blanks around the name are trimmed before the name is checked; a blank inside it, as in
    // "a b" above, stays an error. The start page then opens without a login, so setup also logs
    // the new user in.
    page = browser.post_form("/setup", {{"username", " anna "}, {"password", "x"}, {"password2", "x"}, {"csrf_token", token}});
    EXPECT_EQ(page.header("Location"), "/");
    const WebAnswer start = browser.get("/");
    EXPECT_EQ(start.status, 200);
    EXPECT_NE(start.body.find("href=\"/admin/\""), std::string::npos);  // the first user is administrator
    // With the first user stored the setup page is closed, so nobody can make a second
    // administrator through it.
    EXPECT_EQ(browser.get("/setup").header("Location"), "/login");
}

TEST_F(WebTest, LoginReturnsOnlyToLocalTargets) {
    setup_anna_and_ben();
    WebClient browser = client();
    const WebAnswer asked = browser.get("/buchungen?year=2024");
    // (the HTTP client decodes the Location header; on the wire it is /login?next=/buchungen%3Fyear%3D2024)
    EXPECT_EQ(asked.header("Location"), "/login?next=/buchungen?year=2024");
    // The same missing login as above, but a client that asks for JSON gets an error code in place
    // of the redirect.
    EXPECT_EQ(browser.get("/help", {{"Accept", "application/json"}}).body, R"({"error":"login_required"})");

    // Each pair holds the value as it stands in the query string, still percent-encoded, and the
    // target expected after the login. For example "/%5Cevil.example" decodes to a slash and a
    // backslash, which a browser reads as "//evil.example", another host; so the login must fall
    // back to "/".
    const std::pair<std::string, std::string> targets[] = {
        {"%2Fbuchungen%3Fyear%3D2024", "/buchungen?year=2024"}, {"//evil.example/x", "/"}, {"/%5Cevil.example", "/"},
        {"https://evil.example/", "/"},                         {"", "/"},
        // Browsers drop tabs and line breaks and read a backslash as a slash.
        {"/%09/evil.example", "/"}, {"/%0A/evil.example", "/"}, {"/%0D%0A/evil.example", "/"}, {"/ok%5C..%5Cevil", "/"},
    };
    for (const auto& [next, expected] : targets) {
        // A successful login starts a new session with a new token, so each target needs its own
        // client and token. The blanks around "ben" check in passing that the login trims the name
        // too.
        WebClient fresh = client();
        const std::string token = fresh.fresh_token("/login");
        const WebAnswer answer =
            fresh.post_form("/login?next=" + next, {{"username", "  ben "}, {"password", "pw-ben"}, {"csrf_token", token}});
        EXPECT_EQ(answer.header("Location"), expected) << next;
    }

    WebClient wrong = client();
    const std::string token = wrong.fresh_token("/login");
    // A wrong password and an unknown name give the same message, so the page does not tell which
    // names exist. Both attempts share one token: a failed login keeps the session.
    for (const auto& [user, password] : std::vector<std::pair<std::string, std::string>>{{"ben", "falsch"}, {"niemand", "pw-ben"}}) {
        const WebAnswer page = wrong.post_form("/login", {{"username", user}, {"password", password}, {"csrf_token", token}});
        EXPECT_EQ(page.status, 200);
        EXPECT_EQ(page.flashes(), std::vector<std::string>{"error: Benutzername oder Passwort ist falsch."});
    }
}

TEST_F(WebTest, ChangingRequestsNeedTheSessionsToken) {
    setup_anna_and_ben();
    WebClient browser = client();
    const std::string token = browser.fresh_token("/login");
    std::string wrong = token;
    // The replacement always differs from the original: an 'a' becomes 'b', anything else becomes
    // 'a'. Writing a fixed character would leave the token valid whenever it already ended in that
    // character.
    wrong.back() = wrong.back() == 'a' ? 'b' : 'a';
    const std::vector<std::pair<std::string, std::string>> credentials{{"username", "ben"}, {"password", "pw-ben"}};
    // The fields are taken by value, so appending the token leaves `credentials` as it is for the
    // next attempt.
    auto with = [&](std::vector<std::pair<std::string, std::string>> fields, const std::string& field_token) {
        fields.emplace_back("csrf_token", field_token);
        return fields;
    };

    struct Attempt {
        const char* name;
        WebAnswer answer;
        bool passes;
    };
    // The requests run while the list is filled, on one browser and in this order. The attempt
    // that passes has to stay last, because its login replaces the token the others depend on.
    std::vector<Attempt> attempts;
    attempts.push_back({"no token", browser.post_form("/login", credentials), false});
    attempts.push_back({"last character changed", browser.post_form("/login", with(credentials, wrong)), false});
    // The token is correct but stands in a JSON body, where the check does not look. Scripts have
    // to send it in the X-CSRF-Token header.
    attempts.push_back({"json member only",
                        browser.post_body("/login", R"({"username":"ben","password":"pw-ben","csrf_token":")" + token + "\"}", "application/json"),
                        false});
    // An empty form field does not count as a wrong token; the check goes on to the header, which
    // holds the right one.
    attempts.push_back({"empty field, right header", browser.post_form("/login", with(credentials, ""), {{"X-CSRF-Token", token}}), true});
    for (const Attempt& attempt : attempts) {
        EXPECT_EQ(attempt.answer.status, attempt.passes ? 302 : 403) << attempt.name;
        if (!attempt.passes) {
            EXPECT_NE(attempt.answer.body.find(CSRF_TEXT), std::string::npos) << attempt.name;
        }
    }

    // The login started a new session: a form rendered before it is refused now.
    const WebAnswer stale = browser.post_form("/context/switch", {{"owner_id", ""}, {"csrf_token", token}});
    EXPECT_EQ(stale.status, 403);
    const std::string current = browser.get("/help").csrf_token();
    EXPECT_NE(current, token);
    EXPECT_EQ(browser.post_form("/context/switch", {{"owner_id", ""}, {"csrf_token", current}}).status, 302);
}

TEST_F(WebTest, ExpiredOrForgedSessionsAreEmpty) {
    setup_anna_and_ben();
    WebClient browser = client();
    ASSERT_TRUE(browser.login("ben", "pw-ben"));
    EXPECT_EQ(browser.get("/help").status, 200);

    WebClient forged = client();
    std::string cookie = browser.cookie();
    // Changes one character a third of the way into the cookie to a different one. The server must
    // then treat the session as absent: /help redirects as it does for a visitor who is not logged
    // in.
    cookie[cookie.size() / 3] = cookie[cookie.size() / 3] == 'A' ? 'B' : 'A';
    forged.set_cookie(cookie);
    EXPECT_EQ(forged.get("/help").status, 302);

    // A session posted without its token afterwards gets a fresh token in its answer's cookie.
    WebClient empty = client();
    // This client has no session yet, so there is nothing "abc" could match. After the refusal the
    // login page has to give a token that works at once, or a visitor whose session ran out could
    // not log in again.
    const WebAnswer refused = empty.post_form("/login", {{"username", "ben"}, {"password", "pw-ben"}, {"csrf_token", "abc"}});
    EXPECT_EQ(refused.status, 403);
    const std::string token = empty.get("/login").csrf_token();
    EXPECT_EQ(empty.post_form("/login", {{"username", "ben"}, {"password", "pw-ben"}, {"csrf_token", token}}).status, 302);
}

TEST_F(WebTest, AdministrationIsForAdministratorsOnly) {
    WebClient anna = setup_anna_and_ben();
    WebClient ben = client();
    ASSERT_TRUE(ben.login("ben", "pw-ben"));
    // The token is ben's own and valid, so the refusals below come from his missing right and not
    // from the CSRF check.
    const std::string token = ben.get("/help").csrf_token();
    for (const char* path : {"/admin/users/create", "/admin/users/password"}) {
        const WebAnswer refused = ben.post_form(path, {{"username", "carl"}, {"password", "x"}, {"csrf_token", token}});
        EXPECT_TRUE(refused_with_page(refused, 403, "Adminrechte erforderlich.")) << path;
    }
    EXPECT_EQ(ben.get("/admin/").status, 403);

    // The administrator check comes before the CSRF check.
    EXPECT_NE(ben.post_form("/admin/users/create", {{"username", "carl"}}).body.find("Adminrechte erforderlich."), std::string::npos);

    const std::string admin_token = anna.get("/admin/").csrf_token();
    // Posts as anna, expects the redirect back to the administration and returns the messages of
    // the page after it. The callers compare with a list of exactly one message, so a message must
    // disappear once it has been shown.
    auto flash_after = [&](const std::string& path, std::vector<std::pair<std::string, std::string>> fields) {
        fields.emplace_back("csrf_token", admin_token);
        EXPECT_EQ(anna.post_form(path, fields).header("Location"), "/admin/");
        return anna.get("/admin/").flashes();
    };
    EXPECT_EQ(flash_after("/admin/users/create", {{"username", "ben"}, {"password", "x"}}),
              std::vector<std::string>{"error: Benutzername ist bereits vergeben."});
    EXPECT_EQ(flash_after("/admin/users/create", {{"username", " carl "}, {"password", "x"}, {"is_admin", "on"}}),
              std::vector<std::string>{"success: Benutzer „carl\" wurde angelegt."});
    EXPECT_EQ(flash_after("/admin/users/password", {{"username", "niemand"}, {"password", "x"}}),
              std::vector<std::string>{"error: Benutzer nicht gefunden."});

    // A user without a password gets one through the reset and can log in.
    sql("INSERT INTO users (id, display_name) VALUES ('dora', 'Dora')");
    EXPECT_FALSE(client().login("dora", ""));
    EXPECT_EQ(flash_after("/admin/users/password", {{"username", "dora"}, {"password", "neu"}}),
              std::vector<std::string>{"success: Passwort für „dora\" wurde aktualisiert."});
    EXPECT_TRUE(client().login("dora", "neu"));
}

TEST_F(WebTest, GrantsDecideWhoseDataAUserMaySeeAndChange) {
    WebClient anna = setup_anna_and_ben();
    WebClient ben = client();
    ASSERT_TRUE(ben.login("ben", "pw-ben"));
    std::string token = ben.get("/help").csrf_token();

    // No grant: switching to anna's data is refused.
    WebAnswer refused = ben.post_form("/context/switch", {{"owner_id", "anna"}, {"csrf_token", token}});
    EXPECT_TRUE(refused_with_page(refused, 403, "Kein Zugriff auf diesen Datenbereich."));

    // A read grant: ben may look, not write.
    sql("INSERT INTO data_shares (owner_id, grantee_id, can_write) VALUES ('anna', 'ben', 0)");
    // The form names no `next`, so the Referer decides where ben returns to. It is accepted here
    // because its host and port are the server's own.
    const WebAnswer switched = ben.post_form("/context/switch", {{"owner_id", "anna"}, {"csrf_token", token}},
                                             {{"Referer", "http://127.0.0.1:" + std::to_string(backend->port()) + "/help"}});
    EXPECT_EQ(switched.header("Location"), "http://127.0.0.1:" + std::to_string(backend->port()) + "/help");
    WebAnswer page = ben.get("/help");
    EXPECT_NE(page.body.find("Nur Lesezugriff"), std::string::npos);
    EXPECT_NE(page.body.find("<option value=\"anna\" selected>anna</option>"), std::string::npos);

    // Write access follows the grant at the next request.
    sql("UPDATE data_shares SET can_write = 1");
    // The grant was changed behind the server's back, and ben did not switch again. The right to
    // write must therefore be read anew with each request and not be kept in the session.
    EXPECT_EQ(ben.get("/help").body.find("Nur Lesezugriff"), std::string::npos);

    // A withdrawn grant returns ben to his own data without a message.
    sql("DELETE FROM data_shares");
    page = ben.get("/help");
    EXPECT_EQ(page.body.find("value=\"anna\""), std::string::npos);
    EXPECT_NE(page.body.find(">ben<"), std::string::npos);

    // Sharing switched off for ben: grants no longer count.
    sql("INSERT INTO data_shares (owner_id, grantee_id, can_write) VALUES ('anna', 'ben', 1)");
    // The switch is off on ben's side, the one who receives the grant. It has to outweigh a grant
    // that includes writing.
    sql("UPDATE users SET sharing_enabled = 0 WHERE id = 'ben'");
    token = ben.get("/help").csrf_token();
    EXPECT_EQ(ben.post_form("/context/switch", {{"owner_id", "anna"}, {"csrf_token", token}}).status, 403);

    // Referers of other origins never become redirect targets.
    EXPECT_EQ(ben.post_form("/context/switch", {{"owner_id", ""}, {"csrf_token", token}}, {{"Referer", "http://evil.example/"}})
                  .header("Location"),
              "/");
    EXPECT_EQ(ben.post_form("/context/switch", {{"owner_id", "ben"}, {"next", "//evil.example"}, {"csrf_token", token}}).header("Location"),
              "/");
}

TEST_F(WebTest, ARemovedUserIsLoggedOut) {
    setup_anna_and_ben();
    WebClient ben = client();
    ASSERT_TRUE(ben.login("ben", "pw-ben"));
    sql("DELETE FROM users WHERE id = 'ben'");
    // The first request still carries a session that names ben, and gets the plain login address.
    // The second arrives as an anonymous visitor and gets the usual return target.
    EXPECT_EQ(ben.get("/help").header("Location"), "/login");
    EXPECT_EQ(ben.get("/help").header("Location"), "/login?next=/help");  // the session was cleared
}

TEST_F(WebTest, DebugRouteExistsOnlyWithTheDebugSwitch) {
    WebClient anna = setup_anna_and_ben();
    EXPECT_EQ(anna.get("/debug/csrf").status, 404);
    backend.reset();
    // The new process uses the same data folder, so anna is still there and can log in without
    // another setup. The old server has to be gone before the new one opens that folder.
    start({{"ZENTAVO_DEBUG", "1"}, {"ZENTAVO_DATA_DIR", (dir / "data").string()}});
    WebClient debug = client();
    ASSERT_TRUE(debug.login("anna", "pw-anna"));
    const WebAnswer page = debug.get("/debug/csrf");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("CSRF Debug Information"), std::string::npos);
    EXPECT_NE(page.body.find("Test POST"), std::string::npos);
    // The debug page is no way around the CSRF check: a post without a token is refused there as
    // well.
    EXPECT_EQ(debug.post_form("/debug/csrf", {{"x", "1"}}).status, 403);
}

}  // namespace
}  // namespace zentavo::test
