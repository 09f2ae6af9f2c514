// What the backend lets in at all: only requests under its own address, pages under a policy
// that runs nothing but its own scripts, and no endless password guessing.
#include <gtest/gtest.h>

#include <regex>

#include "support/backend_test.h"
#include "support/raw_connection.h"

namespace zentavo::test {
namespace {

// Tests the checks that stand before the pages: which Host values are answered, which headers and
// markup a page may carry, and how many wrong passwords a name gets. Requests with a chosen Host
// go through get_as, or through a raw connection where the header is missing or doubled. Login
// attempts go through attempt, which fetches a new form token each time, so that a refusal is
// about the password or the limit. The two texts here tell those refusals apart.
const std::string WRONG_PASSWORD = "error: Benutzername oder Passwort ist falsch.";
// A regular expression, not plain text: the full stops are escaped and the group captures the
// minutes. It is used both for the flash message and inside the JSON error.
const std::string THROTTLED = R"(Zu viele Anmeldeversuche\. Bitte in (\d+) Minuten erneut versuchen\.)";

class FrontDoorTest : public BackendTest {
protected:
    std::string own(int port) const { return "127.0.0.1:" + std::to_string(port); }

    WebAnswer get_as(int port, const std::string& host, const std::string& path) {
        // A new client for each request, so no cookie from an earlier answer goes along.
        return WebClient(port).get(path, {{"Host", host}});
    }

    // One login attempt through the form, as a browser sends it.
    WebAnswer attempt(WebClient& browser, const std::string& username, const std::string& password,
                      const std::map<std::string, std::string>& headers = {}) {
        // The token is fetched with the same client that posts the form, because it has to fit
        // that client's session.
        const std::string token = browser.fresh_token("/login");
        return browser.post_form("/login", {{"username", username}, {"password", password}, {"csrf_token", token}}, headers);
    }
};

TEST_F(FrontDoorTest, OnlyTheOwnAddressIsAnswered) {
    const int port = backend->port();
    const std::string p = std::to_string(port);
    const std::string other_port = std::to_string(port + 1);
    // Covers the right name with a missing or wrong port, the own address as the beginning or end
    // of a longer name, other spellings of the IPv6 loopback address, and an empty value.
    const std::vector<std::string> foreign{
        "evil.example", "evil.example:" + p, "127.0.0.1:" + other_port, "127.0.0.1", "localhost",
        "localhost.evil.example:" + p, "127.0.0.1.evil.example:" + p, "127.0.0.1:" + p + ".evil.example", "evil.example#127.0.0.1:" + p,
        "[::1]", "::1:" + p, "[::1]:" + other_port, "[0:0:0:0:0:0:0:1]:" + p, "[::ffff:127.0.0.1]:" + p, "",
    };
    // Pages, the health check and a static file are all tried, since the rule must hold for each
    // kind of path.
    for (const char* path : {"/", "/login", "/setup", "/healthz", "/static/js/app.js"}) {
        for (const std::string& host : foreign) {
            const WebAnswer answer = get_as(port, host, path);
            EXPECT_TRUE(refused_with_page(answer, 421, "eigenen Adresse")) << host << " " << path;
            // A refused request must not start a session either.
            EXPECT_EQ(answer.header("Set-Cookie"), "") << host << " " << path;
        }
    }
    // A form sent under a foreign name is refused before its body is read.
    WebClient stranger(port);
    const WebAnswer form = stranger.post_form("/login", {{"username", "anna"}, {"password", "pw"}}, {{"Host", "evil.example"}});
    EXPECT_EQ(form.status, 421);

    // The loopback names count as own only with the port in use, and upper or lower case makes no
    // difference.
    for (const std::string& host : {"127.0.0.1:" + p, "localhost:" + p, "[::1]:" + p, "LocalHost:" + p}) {
        EXPECT_EQ(get_as(port, host, "/healthz").status, 200) << host;
        EXPECT_EQ(get_as(port, host, "/login").status, 200) << host;
    }
    EXPECT_EQ(anna->get("/", {{"Host", "localhost:" + p}}).status, 200);

    // Clients the HTTP library would never be: no Host at all, or two of them.
    for (const std::string& hosts : {std::string(), "Host: " + own(port) + "\r\nHost: evil.example\r\n",
                                     "Host: evil.example\r\nHost: " + own(port) + "\r\n"}) {
        RawConnection raw(port);
        ASSERT_TRUE(raw.connected());
        raw.send("GET /healthz HTTP/1.1\r\n" + hosts + "Connection: close\r\n\r\n");
        EXPECT_EQ(status_of(raw.receive(std::chrono::seconds(5))), 421) << hosts;
    }
}

TEST_F(FrontDoorTest, ConfiguredNamesAndThePortFoundAtStartAreOwn) {
    // The first backend holds the port the second one is asked for: the second listens elsewhere.
    const int taken = backend->port();
    TempDir other;
    // The list of names contains blanks and an empty entry on purpose; both have to be tolerated.
    BackendProcess second(other.path(), {{"ZENTAVO_PORT", std::to_string(taken)}, {"ZENTAVO_ALLOWED_HOSTS", " zentavo.lan, ,ledger.home:8443 "}});
    ASSERT_TRUE(second.wait_until_serving()) << second.stderr_text();
    const int port = second.port();
    // The checks below need two different ports: the one asked for and the one found.
    ASSERT_NE(port, taken);
    const std::string p = std::to_string(port);

    // A configured name without a port is accepted bare and with the port in use, whereas one with
    // a port is accepted only with exactly that port.
    for (const std::string& host : std::vector<std::string>{own(port), "zentavo.lan", "zentavo.lan:" + p, "ZENTAVO.lan:" + p, "ledger.home:8443"}) {
        EXPECT_EQ(get_as(port, host, "/healthz").status, 200) << host;
    }
    // The first value is the port that was asked for but not obtained, so it is foreign to this
    // backend.
    for (const std::string& host : std::vector<std::string>{own(taken), "ledger.home", "ledger.home:" + p, "zentavo.lan:8443", "other.lan:" + p, "zentavo.lan.evil.example:" + p}) {
        EXPECT_EQ(get_as(port, host, "/healthz").status, 421) << host;
    }
}

TEST_F(FrontDoorTest, PagesRunOnlyTheBackendsOwnScriptsAndStyles) {
    WebClient stranger(backend->port());
    std::vector<std::pair<std::string, WebAnswer>> pages;
    for (const char* path : {"/", "/buchungen", "/dashboard", "/analysis", "/business", "/charts", "/berichte", "/kalender", "/budget",
                             "/settings", "/admin/", "/help", "/upload", "/upload/wizard", "/paperless",
                             "/gibt-es-nicht", "/edit/999" /* the error boundary's page */}) {
        pages.emplace_back(path, anna->get(path));
    }
    // Fetched without a session, as a user sees it before logging in.
    pages.emplace_back("/login", stranger.get("/login"));

    // Executable scripts come from files (the JSON data blocks are data), and no markup carries
    // an event handler or a style attribute: the policy would refuse them.
    const std::regex inline_script(R"(<script(?![^>]*\bsrc=)(?![^>]*type="application/json")[^>]*>)");
    // The blank required before the name keeps attributes such as data-style from matching.
    const std::regex handler_or_style(R"(<[^>]+\s(on[a-z]+|style)\s*=)", std::regex::icase);
    for (const auto& [path, page] : pages) {
        ASSERT_NE(page.status, 0) << path;
        // rfind with position 0 tests only the beginning, so a charset may follow the type.
        EXPECT_EQ(page.header("Content-Type").rfind("text/html", 0), 0u) << path;
        const std::string policy = page.header("Content-Security-Policy");
        for (const char* part : {"default-src 'self'", "script-src 'self';", "style-src 'self';", "img-src 'self' data:", "frame-ancestors 'none'"}) {
            EXPECT_NE(policy.find(part), std::string::npos) << path << ": " << part;
        }
        // Rules out both 'unsafe-inline' and 'unsafe-eval', in whichever directive they might
        // stand.
        EXPECT_EQ(policy.find("unsafe"), std::string::npos) << path;
        EXPECT_EQ(page.header("Referrer-Policy"), "same-origin") << path;
        EXPECT_EQ(page.header("X-Content-Type-Options"), "nosniff") << path;
        EXPECT_EQ(page.header("X-Frame-Options"), "DENY") << path;
        EXPECT_FALSE(std::regex_search(page.body, inline_script)) << path;
        EXPECT_FALSE(std::regex_search(page.body, handler_or_style)) << path;
    }
    for (const char* path : {"/healthz", "/static/css/app.css", "/api/kategorien"}) {
        const WebAnswer answer = anna->get(path);
        EXPECT_EQ(answer.header("X-Content-Type-Options"), "nosniff") << path;
        EXPECT_EQ(answer.header("Referrer-Policy"), "same-origin") << path;
    }
}

TEST_F(FrontDoorTest, GuessingOneNameIsStoppedWhileOthersLogIn) {
    create_user(*anna, "ben", "pw-ben");
    WebClient guesser(backend->port());
    // Five wrong passwords are still answered normally, with the form and the usual message; the
    // refusal starts with the sixth attempt.
    for (int i = 0; i < 5; ++i) {
        const WebAnswer answer = attempt(guesser, "anna", "rate-" + std::to_string(i));
        EXPECT_EQ(answer.status, 200) << i;
        EXPECT_EQ(answer.flashes(), std::vector<std::string>{WRONG_PASSWORD}) << i;
    }
    // Now even the right password is refused, in any letter case of the name, for pages and for
    // JSON clients.
    for (const char* name : {"anna", "ANNA"}) {
        const WebAnswer page = attempt(guesser, name, "pw");
        EXPECT_EQ(page.status, 429) << name;
        ASSERT_EQ(page.flashes().size(), 1u) << name;
        std::smatch minutes;
        // The match results point into this string, so it needs a name and must live as long as
        // minutes is read.
        const std::string flash = page.flashes()[0];
        ASSERT_TRUE(std::regex_match(flash, minutes, std::regex("error: " + THROTTLED))) << flash;
        EXPECT_GE(std::stoi(minutes[1]), 1);
        EXPECT_LE(std::stoi(minutes[1]), 15);
        EXPECT_NE(page.body.find("name=\"password\""), std::string::npos) << "the login form is shown again";
    }
    const WebAnswer json = attempt(guesser, "anna", "pw", {{"Accept", "application/json"}});
    EXPECT_EQ(json.status, 429);
    EXPECT_TRUE(std::regex_search(json.body, std::regex(R"(^\{"error":")" + THROTTLED + R"("\}$)"))) << json.body;
    // A new client without cookies is refused as well: the limit belongs to the name and not to
    // the guesser's session.
    EXPECT_FALSE(WebClient(backend->port()).login("anna", "pw"));

    // Another name is not affected, and a session from before stays.
    WebClient ben(backend->port());
    EXPECT_TRUE(ben.login("ben", "pw-ben"));
    EXPECT_EQ(anna->get("/admin/").status, 200);
}

TEST_F(FrontDoorTest, ASuccessBeforeTheLimitStartsTheCountAfresh) {
    WebClient browser(backend->port());
    // Two rounds of four failures make eight, more than the five allowed. If the login between
    // them did not reset the count, the first failure of round two would be the fifth and the next
    // attempt would be throttled.
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 4; ++i) EXPECT_EQ(attempt(browser, "anna", "falsch").flashes(), std::vector<std::string>{WRONG_PASSWORD}) << round;
        EXPECT_TRUE(browser.login("anna", "pw")) << round;
    }
}

}  // namespace
}  // namespace zentavo::test
