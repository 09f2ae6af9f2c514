/*
 * Counts password attempts per lower-cased user name and refuses more once the limit is reached
 * within the window. begin_attempt counts each attempt in advance and succeeded erases the entry,
 * so every accepted password must be reported back. Both hold the mutex while they touch the
 * shared map.
 */
#include "services/login_throttle.h"

#include <fmt/format.h>

#include <algorithm>

#include "util/text.h"

namespace zentavo::services {

LoginThrottle::LoginThrottle(LoginThrottleLimits limits, Now now) : limits_(limits), now_(std::move(now)) {}

// The window runs from the first counted attempt; later ones don't extend it.
bool LoginThrottle::expired(const Entry& entry, Clock::time_point now) const { return now >= entry.first_failure + limits_.window; }

std::optional<int> LoginThrottle::begin_attempt(std::string_view username) {
    const Clock::time_point now = now_();
    const std::string key = util::to_lower(username);
    const std::lock_guard lock(mutex_);
    auto found = entries_.find(key);
    if (found != entries_.end() && expired(found->second, now)) {
        entries_.erase(found);
        found = entries_.end();
    }
    if (found == entries_.end()) {
        // Must run before the insert, and with the mutex held, so the map stays within max_names.
        make_room(now);
        entries_.emplace(key, Entry{now, 1});
        return std::nullopt;
    }
    Entry& entry = found->second;
    if (entry.failures >= limits_.max_failures) {
        const auto left = entry.first_failure + limits_.window - now;
        // Rounded up: with 10 min 20 s left the answer is 11.
        const auto minutes = std::chrono::ceil<std::chrono::minutes>(left).count();
        return std::max<int>(1, static_cast<int>(minutes));
    }
    ++entry.failures;
    return std::nullopt;
}

void LoginThrottle::succeeded(std::string_view username) {
    const std::string key = util::to_lower(username);
    const std::lock_guard lock(mutex_);
    if (const auto found = entries_.find(key); found != entries_.end()) entries_.erase(found);
}

void LoginThrottle::make_room(Clock::time_point now) {
    if (entries_.size() < limits_.max_names) return;
    std::erase_if(entries_, [&](const auto& item) { return expired(item.second, now); });
    // Runs only on if dropping expired names freed no place; a limit of 0 ends at the empty map.
    while (!entries_.empty() && entries_.size() >= limits_.max_names) {
        const auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                             [](const auto& a, const auto& b) { return a.second.first_failure < b.second.first_failure; });
        entries_.erase(oldest);
    }
}

std::string login_throttle_message(int minutes) {
    return fmt::format("Zu viele Anmeldeversuche. Bitte in {} Minuten erneut versuchen.", minutes);
}

}  // namespace zentavo::services
