/*
 * Checks the small parts the web layer is built from: money formatting, the signed session cookie,
 * the reading of requests, login names, and users with their shares. The request tests fill a
 * Request by hand and call the helpers directly, so no server runs. The user tests work on a fresh
 * ledger each and change it step by step, so the order of their statements matters. In the sharing
 * test, a stored user row goes into build_user_context, which settles whose data is shown and what
 * may be done with it.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "services/settings.h"

#include "services/users.h"
#include "support/temp_ledger.h"
#include "util/errors.h"
#include "util/money.h"
#include "web/auth.h"
#include "web/pipeline.h"
#include "web/request_helpers.h"
#include "web/session.h"

namespace zentavo::web {
namespace {

using namespace std::chrono_literals;

TEST(MoneyFilter, GermanFormWithTwoDecimals) {
    // The expected minus is the typographic sign U+2212, not the hyphen of the keyboard. 999.999
    // shows that rounding comes before grouping: it becomes 1000.00 and only then gets its
    // thousands point.
    const std::pair<double, const char*> numbers[] = {
        {1234.5, "1.234,50"}, {-0.5, "−0,50"}, {1234567, "1.234.567,00"}, {999.999, "1.000,00"}, {-1234.567, "−1.234,57"}, {0, "0,00"},
    };
    for (const auto& [value, expected] : numbers) EXPECT_EQ(util::fmt_eur(value), expected) << value;
    EXPECT_EQ(util::fmt_eur(std::optional<double>{}), "0,00");
    // Text is read with a decimal point. "1.234,56" is already in German form and therefore no
    // number here, so it gives zero like any other unreadable text.
    const std::pair<const char*, const char*> texts[] = {{"12.5", "12,50"}, {"1.234,56", "0,00"}, {"", "0,00"}, {"abc", "0,00"}};
    for (const auto& [text, expected] : texts) EXPECT_EQ(util::fmt_eur_text(text), expected) << text;
}

TEST(SessionCookie, SignedExpiringAndTamperProof) {
    const SessionCodec codec("schluessel");
    Session session;
    session.set("username", "anna");
    session.flash("success", "Gespeichert – äöü");
    const auto now = std::chrono::system_clock::now();
    // The expiry goes into the cookie, and decode is told the current time, so the test can step
    // past 24 hours without waiting.
    const std::string cookie = codec.encode(session, now + 24h);

    // The flashes are read twice below, which relies on flashes() leaving them in the session.
    Session read = codec.decode(cookie, now + 23h);
    EXPECT_EQ(read.get("username"), "anna");
    ASSERT_EQ(read.flashes().size(), 1u);
    EXPECT_EQ(read.flashes()[0].message, "Gespeichert – äöü");

    // A cookie that is refused gives a session without a user name, not an exception; the same
    // holds for the cases below.
    EXPECT_FALSE(codec.decode(cookie, now + 25h).get("username"));                    // expired
    EXPECT_FALSE(SessionCodec("anderer").decode(cookie, now).get("username"));         // other key
    std::string altered = cookie;
    // Picks a letter that differs from whatever stood there. The length stays the same, so only
    // the content has changed.
    altered[5] = altered[5] == 'a' ? 'b' : 'a';
    EXPECT_FALSE(codec.decode(altered, now).get("username"));
    EXPECT_FALSE(codec.decode("kein.cookie", now).get("username"));
    EXPECT_FALSE(codec.decode("", now).get("username"));
}

TEST(RequestRules, JsonWishesAndLocalTargets) {
    Request request;
    request.path = "/help";
    EXPECT_FALSE(wants_json(request));
    request.headers.emplace("Accept", "text/html;q=0.9, application/json");
    EXPECT_TRUE(wants_json(request));
    // The old header must go first, or the request would still carry the Accept value that asks
    // for JSON.
    request.headers.clear();
    request.headers.emplace("accept", "text/html,application/xhtml+xml,*/*;q=0.8");
    EXPECT_FALSE(wants_json(request));
    // The Accept header is still the browser-like one, so the path alone turns the answer to JSON.
    request.path = "/api/x";
    EXPECT_TRUE(wants_json(request));

    request.headers.emplace("Host", "127.0.0.1:5001");
    // The Host header set above is the measure: an absolute address is local only if host and port
    // match in full, so port 5002 and a longer host name fail. Browsers read "//" and "/\" at the
    // start as the beginning of another host, so these are not local paths.
    const std::pair<const char*, bool> targets[] = {
        {"/", true},           {"/help?x=1", true},          {"//evil.example", false},
        {"/\\evil", false},    {"https://evil.example/", false}, {"http://127.0.0.1:5001/help", true},
        {"http://127.0.0.1:5002/help", false}, {"http://127.0.0.1:5001.evil.example/", false}, {"", false},
    };
    for (const auto& [target, local] : targets) EXPECT_EQ(is_local_target(target, request), local) << target;
}

TEST(RequestHelpers, TextTickBoxesAndWholeNumbers) {
    Request request;
    // In a form body "+" stands for a blank, and %C2%A0 is the no-break space in UTF-8, which has
    // to be trimmed as well.
    request.form = parse_urlencoded("name=+%C2%A0Anna+&zahl=+12+&minus=-3&kaputt=1x&leer=&haken=on&aus=off");
    request.query = parse_urlencoded("year=2024&month=zwoelf");
    // As in a regex match, entry 0 is the whole path and the captured parts start at 1.
    request.matches = {"/edit/7", "7", "sieben"};
    EXPECT_EQ(form_text(request, "name"), "Anna");
    EXPECT_EQ(form_text(request, "fehlt"), "");
    EXPECT_TRUE(form_checked(request, "haken"));
    EXPECT_FALSE(form_checked(request, "aus"));
    EXPECT_FALSE(form_checked(request, "fehlt"));
    EXPECT_EQ(form_int(request, "zahl"), 12);
    EXPECT_EQ(form_int(request, "minus"), -3);
    EXPECT_EQ(form_int(request, "leer"), std::nullopt);
    EXPECT_EQ(form_int(request, "fehlt"), std::nullopt);
    // Empty and missing fields both count as "no number", but text that is there and is no number
    // is an error the user should see.
    EXPECT_THROW(form_int(request, "kaputt"), ValidationError);
    EXPECT_EQ(query_int(request, "year"), 2024);
    EXPECT_THROW(query_int(request, "month"), ValidationError);
    EXPECT_EQ(path_int(request, 1), 7);
    // An unreadable number in the path means that there is no such page, hence NotFound rather
    // than ValidationError. An index past the last captured part is treated alike.
    EXPECT_THROW(path_int(request, 2), NotFound);
    EXPECT_THROW(path_int(request, 3), NotFound);
}

TEST(RequestHelpers, ListsOfValuesAndWholeNumbers) {
    Request request;
    request.query = parse_urlencoded("year=+2023+&year=&year=-1&year=20x4&year=99999999999&year=2024&q=+a+&q=b&leer=");
    request.form = parse_urlencoded("buchung_ids=+5+&buchung_ids=-2&buchung_ids=x&buchung_ids=&buchung_ids=9000000000");
    // Values are trimmed and empty ones dropped, but not yet checked for being numbers.
    EXPECT_EQ(query_values(request, "year"), (std::vector<std::string>{"2023", "-1", "20x4", "99999999999", "2024"}));
    EXPECT_EQ(query_raw_values(request, "q"), (std::vector<std::string>{" a ", "b"}));
    EXPECT_EQ(query_raw(request, "q"), " a ");
    // Of a repeated parameter the first value counts, trimmed here and untouched in query_raw.
    EXPECT_EQ(query_text(request, "q"), "a");
    EXPECT_EQ(query_text(request, "leer"), "");
    // query_text tells an empty parameter ("") from a missing one (nullopt); query_filled treats
    // the empty one as missing.
    EXPECT_EQ(query_filled(request, "leer"), std::nullopt);
    EXPECT_EQ(query_text(request, "fehlt"), std::nullopt);
    // Years and months: digits only, within range; ids of a form may carry a minus.
    EXPECT_EQ(query_numbers(request, "year"), (std::vector<int>{2023, 2024}));
    // "20x4" is no number and 99999999999 does not fit into an int. Both are left out without an
    // error, and the rest keeps its order.
    EXPECT_EQ(whole_numbers<int>(query_values(request, "year"), Minus::allowed), (std::vector<int>{2023, -1, 2024}));
    // 9000000000 is beyond 32 bits and shows that ids are read as 64-bit numbers.
    EXPECT_EQ(form_ids(request, "buchung_ids"), (std::vector<std::int64_t>{5, -2, 9000000000}));

    struct Case {
        const char* text;
        std::optional<std::int64_t> refused_minus, allowed_minus;
    };
    // whole_number does no trimming, so " 4" is refused here although the list helpers accept
    // padded values. Twenty nines exceed 64 bits and give no value instead of a wrapped one.
    for (const Case& c : {Case{"42", 42, 42}, Case{"-42", std::nullopt, -42}, Case{"+4", std::nullopt, std::nullopt},
                          Case{" 4", std::nullopt, std::nullopt}, Case{"", std::nullopt, std::nullopt}, Case{"-", std::nullopt, std::nullopt},
                          Case{"99999999999999999999", std::nullopt, std::nullopt}}) {
        EXPECT_EQ(whole_number<std::int64_t>(c.text, Minus::refused), c.refused_minus) << c.text;
        EXPECT_EQ(whole_number<std::int64_t>(c.text, Minus::allowed), c.allowed_minus) << c.text;
    }

    const nlohmann::json list = nlohmann::json::parse(R"([3, "4", "-5", -6, " 7", 8.5, null, "x", "12"])");
    // Kept are whole numbers without a minus, given as a number or as digits in a string. " 7"
    // fails for its blank and 8.5 for its fraction; a wrong entry is skipped without spoiling the
    // list.
    EXPECT_EQ(json_ids(list), (std::vector<std::int64_t>{3, 4, 12}));
    EXPECT_TRUE(json_ids(nlohmann::json::object()).empty());

    request.matches = {"/wizard/abc", "abc"};
    EXPECT_EQ(path_text(request, 1), "abc");
    // A missing part is empty text here, whereas path_int throws for it.
    EXPECT_EQ(path_text(request, 2), "");
}

TEST(UserIds, LoginNameRule) {
    // 64 characters is the longest name allowed; 65 is refused below.
    for (const std::string& id : std::vector<std::string>{"anna", "a.b-c_1", std::string(64, 'x')}) {
        EXPECT_TRUE(services::valid_user_id(id)) << id;
    }
    for (const std::string& id : std::vector<std::string>{"", std::string(65, 'x'), "an na", "jürgen", "a/b"}) {
        EXPECT_FALSE(services::valid_user_id(id)) << id;
    }
}

class AuthServiceTest : public ::testing::Test {
protected:
    test::TempLedger ledger;
    db::Connection& c = ledger.c;

    void sql(const std::string& statement) { ledger.exec(statement); }
};

TEST_F(AuthServiceTest, UsersPasswordsAndDisplayNames) {
    EXPECT_FALSE(services::users_exist(c));
    sql("INSERT INTO users (id) VALUES ('ohne_passwort')");
    // A user without a password does not count as existing, since nobody could log in as that
    // user.
    EXPECT_FALSE(services::users_exist(c));
    services::create_user(c, "anna", "geheim", true, "anna@example.org");
    EXPECT_TRUE(services::users_exist(c));
    // The id is taken even though that user has no password yet; set_password below is the way to
    // give one.
    EXPECT_THROW(services::create_user(c, "ohne_passwort", "x"), UserError);
    EXPECT_THROW(services::create_user(c, "carl", ""), UserError);

    const auto row = services::load_user_row(c, "anna");
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->is_admin);
    EXPECT_TRUE(row->sharing_enabled);
    EXPECT_EQ(row->display_name, "anna");
    // rfind with start position 0 tests for a prefix: what is stored is an Argon2id hash, not the
    // password.
    EXPECT_EQ(row->password_hash->rfind("$argon2id$", 0), 0u);
    EXPECT_TRUE(services::verify_login(c, "anna", "geheim"));
    EXPECT_FALSE(services::verify_login(c, "anna", "Geheim"));
    // An account without a password refuses the empty password too.
    EXPECT_FALSE(services::verify_login(c, "ohne_passwort", ""));

    services::set_password(c, "ohne_passwort", "neu");
    EXPECT_TRUE(services::verify_login(c, "ohne_passwort", "neu"));
    EXPECT_THROW(services::set_password(c, "niemand", "x"), UserError);

    // With the display name empty the e-mail address steps in. An unknown id is shown as it
    // stands.
    sql("UPDATE users SET display_name = '' WHERE id = 'anna'");
    EXPECT_EQ(services::user_display(c, "anna"), "anna@example.org");
    EXPECT_EQ(services::user_display(c, "unbekannt"), "unbekannt");
    EXPECT_EQ(services::user_display(c, ""), "");

    // No user and an unknown user both count as done, so only an existing user without the mark is
    // still due for onboarding.
    EXPECT_TRUE(services::is_onboarding_done(c, std::nullopt));
    EXPECT_TRUE(services::is_onboarding_done(c, "unbekannt"));
    EXPECT_FALSE(services::is_onboarding_done(c, "anna"));
    services::mark_onboarding_done(c, "anna");
    EXPECT_TRUE(services::is_onboarding_done(c, "anna"));
}

TEST_F(AuthServiceTest, OwnersFollowGrantsAndTheSharingSwitch) {
    sql("INSERT INTO users (id, password_hash) VALUES ('anna', 'x'), ('ben', 'x'), ('carl', 'x')");
    sql("INSERT INTO data_shares (owner_id, grantee_id, can_write) VALUES ('carl', 'ben', 1), ('anna', 'ben', 0)");
    // The own id comes first, then the owners who share, here by name although carl's grant was
    // inserted first.
    EXPECT_EQ(services::accessible_owner_ids(c, "ben"), (std::vector<std::string>{"ben", "anna", "carl"}));
    EXPECT_TRUE(services::has_write_share(c, "carl", "ben"));
    EXPECT_FALSE(services::has_write_share(c, "anna", "ben"));
    // Nobody needs a grant to write to their own data.
    EXPECT_TRUE(services::has_write_share(c, "ben", "ben"));

    // Set by build_user_context: true tells the caller that the wanted owner is not accessible and
    // that the choice should be dropped.
    bool drop = false;
    const auto ben = *services::load_user_row(c, "ben");
    auth::UserContext context = auth::build_user_context(c, ben, "anna", drop);
    EXPECT_FALSE(drop);
    EXPECT_EQ(context.owner_id, "anna");
    EXPECT_FALSE(context.can_write);
    EXPECT_THROW(context.require_write(), AccessDenied);
    EXPECT_THROW(context.require_admin(), AccessDenied);
    EXPECT_EQ(context.ref_owner(), "");

    services::set_setting(c, "reference_data_mode", "per_user");
    context = auth::build_user_context(c, ben, "anna", drop);
    // With reference data per user, the owner being viewed decides, so ben looking at anna's data
    // gets her categories and rules. In shared mode it is the empty owner.
    EXPECT_EQ(context.ref_owner(), "anna");
    services::set_setting(c, "reference_data_mode", "");
    EXPECT_EQ(services::reference_data_mode(c), "shared");

    // The switch is on ben's own row and his grants stay in data_shares, yet he now reaches only
    // himself.
    sql("UPDATE users SET sharing_enabled = 0 WHERE id = 'ben'");
    EXPECT_EQ(services::accessible_owner_ids(c, "ben"), std::vector<std::string>{"ben"});
    // The row is loaded again because the copy in ben still has sharing switched on.
    context = auth::build_user_context(c, *services::load_user_row(c, "ben"), "anna", drop);
    EXPECT_TRUE(drop);
    EXPECT_EQ(context.owner_id, "ben");
    EXPECT_TRUE(context.can_write);
}

}  // namespace
}  // namespace zentavo::web
