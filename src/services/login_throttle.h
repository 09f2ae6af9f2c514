#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

// Slows down password guessing: after a few failed checks for one user name within a window,
// further checks of that name are refused until the window has passed. Kept in memory only: a
// restart forgets it, which costs an attacker more time than it saves.
namespace zentavo::services {

struct LoginThrottleLimits {
    int max_failures = 5;
    std::chrono::minutes window{15};
    // Names tried are remembered up to this many; beyond, expired and then the oldest go, so
    // that guessing ever new names cannot fill the memory.
    std::size_t max_names = 10000;
};

class LoginThrottle {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    explicit LoginThrottle(LoginThrottleLimits limits = {}, Now now = &Clock::now);

    // Called before a password is checked. The attempt counts as a failure until succeeded()
    // says otherwise, so parallel guesses cannot slip past the limit. When the name is locked,
    // nothing is counted and the answer is the whole minutes left (at least 1).
    std::optional<int> begin_attempt(std::string_view username);
    // The password was right: the name starts afresh.
    void succeeded(std::string_view username);

private:
    struct Entry {
        Clock::time_point first_failure;
        int failures = 0;
    };

    bool expired(const Entry& entry, Clock::time_point now) const;
    void make_room(Clock::time_point now);

    LoginThrottleLimits limits_;
    Now now_;
    std::mutex mutex_;
    std::map<std::string, Entry, std::less<>> entries_;
};

// The text of the refusal, for `minutes` left.
std::string login_throttle_message(int minutes);

}  // namespace zentavo::services
