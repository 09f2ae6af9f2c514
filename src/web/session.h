#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The session lives in a signed browser cookie: no server-side state.
namespace zentavo::web {

inline constexpr const char* SESSION_COOKIE_NAME = "orvanta_session";
inline constexpr std::chrono::seconds SESSION_LIFETIME{86400};
// The user's session generation at login (see services::end_sessions).
inline constexpr const char* SESSION_GENERATION_KEY = "_session_generation";

struct Flash {
    std::string category;  // success, error, warning, info
    std::string message;
};

class Session {
public:
    std::optional<std::string> get(std::string_view key) const;
    void set(const std::string& key, std::string value);
    void erase(std::string_view key);
    bool contains(std::string_view key) const;
    // Everything, flashes included.
    void clear();
    std::vector<std::string> keys() const;

    // One-time messages for the next page shown.
    void flash(std::string category, std::string message);
    std::vector<Flash> take_flashes();
    const std::vector<Flash>& flashes() const { return flashes_; }

    bool permanent = false;
    bool modified = false;

private:
    friend class SessionCodec;
    std::map<std::string, std::string, std::less<>> values_;
    std::vector<Flash> flashes_;
};

// Signs and checks the cookie value with HMAC-SHA256 under the session key. The signed content
// carries its own expiry, so an old cookie that a browser kept counts as an empty session.
class SessionCodec {
public:
    explicit SessionCodec(std::string key) : key_(std::move(key)) {}

    std::string encode(const Session& session, std::chrono::system_clock::time_point expires) const;
    // An empty session when the value is missing, altered, unsigned or expired.
    Session decode(std::string_view cookie_value, std::chrono::system_clock::time_point now) const;

private:
    std::string key_;
};

// The Set-Cookie value for the session.
std::string session_cookie_header(const std::string& value, std::chrono::system_clock::time_point expires, bool secure);

// The value of one cookie from a Cookie request header.
std::optional<std::string> cookie_value(std::string_view cookie_header, std::string_view name);

}  // namespace zentavo::web
