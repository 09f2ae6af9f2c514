// The throttle against password guessing, on a clock the test moves.
#include <gtest/gtest.h>

#include "services/login_throttle.h"

namespace zentavo::services {
namespace {

using namespace std::chrono_literals;

class LoginThrottleTest : public ::testing::Test {
protected:
    LoginThrottle::Clock::time_point now{};
    // The throttle reads the time through a lambda on `now`, so a test moves the clock by
    // assigning to it. `now` stands before `throttle` so that it is initialised first.
    LoginThrottle throttle{LoginThrottleLimits{}, [this] { return now; }};

    // Five failed attempts for `name`, one a minute.
    void fail_five_times(const std::string& name) {
        // An attempt counts as failed unless succeeded() follows. Afterwards the clock stands five
        // minutes after the first attempt, which leaves 10 of the 15 minutes.
        for (int i = 0; i < 5; ++i) {
            ASSERT_EQ(throttle.begin_attempt(name), std::nullopt) << name << " attempt " << i + 1;
            now += 1min;
        }
    }
};

TEST_F(LoginThrottleTest, FifthFailureLocksTheNameUntilItsWindowEnds) {
    const auto first = now;
    // One second past 5 minutes leaves 9:59 and one second before 6 minutes leaves 9:01; both
    // round up to 10.
    fail_five_times("anna");
    // The window runs from the first failure: 15 minutes, rounded up to whole minutes, at least 1.
    const std::pair<std::chrono::seconds, int> waits[] = {
        {5min, 10}, {5min + 1s, 10}, {6min - 1s, 10}, {14min, 1}, {15min - 1s, 1},
    };
    for (const auto& [since_first, minutes] : waits) {
        now = first + since_first;
        EXPECT_EQ(throttle.begin_attempt("anna"), minutes) << since_first.count() << " s";
    }
    // Refused attempts do not extend the lock.
    now = first + 15min;
    // At exactly 15 minutes the name is free again, so the end of the window no longer belongs to
    // the lock.
    EXPECT_EQ(throttle.begin_attempt("anna"), std::nullopt);
}

TEST_F(LoginThrottleTest, NamesCountApartButLetterCaseDoesNot) {
    fail_five_times("Anna");
    EXPECT_EQ(throttle.begin_attempt("ANNA"), 10);
    EXPECT_EQ(throttle.begin_attempt("anna"), 10);
    EXPECT_EQ(throttle.begin_attempt("ben"), std::nullopt);
    EXPECT_EQ(throttle.begin_attempt(""), std::nullopt);
}

TEST_F(LoginThrottleTest, SuccessBeforeTheLimitStartsAfresh) {
    for (int i = 0; i < 4; ++i) ASSERT_EQ(throttle.begin_attempt("anna"), std::nullopt);
    // The fifth attempt is still let through. Success then clears the count, whatever the letter
    // case; otherwise the first attempt in fail_five_times would be refused.
    EXPECT_EQ(throttle.begin_attempt("anna"), std::nullopt);
    throttle.succeeded("ANNA");
    fail_five_times("anna");
    EXPECT_NE(throttle.begin_attempt("anna"), std::nullopt);
}

TEST_F(LoginThrottleTest, FailuresOlderThanTheWindowAreForgotten) {
    for (int i = 0; i < 4; ++i) ASSERT_EQ(throttle.begin_attempt("anna"), std::nullopt);
    // The four old attempts expire at exactly 15 minutes, and the next attempt opens a new window,
    // hence 10 minutes remaining below.
    now += 15min;
    fail_five_times("anna");
    EXPECT_EQ(throttle.begin_attempt("anna"), 10);
}

TEST(LoginThrottleMemory, EverNewNamesPushOutTheOldestOnly) {
    LoginThrottle::Clock::time_point now{};
    // One failure locks a name, but only two names are remembered, so "c" pushes out "a". "c"
    // tried one second ago, and the remaining 14:59 rounds up to 15.
    LoginThrottle throttle({.max_failures = 1, .window = 15min, .max_names = 2}, [&] { return now; });
    for (const char* name : {"a", "b", "c"}) {
        ASSERT_EQ(throttle.begin_attempt(name), std::nullopt);
        now += 1s;
    }
    EXPECT_EQ(throttle.begin_attempt("a"), std::nullopt);  // forgotten to make room
    EXPECT_EQ(throttle.begin_attempt("c"), 15);
}

TEST(LoginThrottleText, NamesTheMinutes) {
    EXPECT_EQ(login_throttle_message(3), "Zu viele Anmeldeversuche. Bitte in 3 Minuten erneut versuchen.");
}

}  // namespace
}  // namespace zentavo::services
