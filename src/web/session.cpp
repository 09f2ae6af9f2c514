/*
 * Keeps a session's values and flashes in memory and carries them between requests inside a signed
 * cookie. Changes made through Session raise `modified`, which tells that the stored state is out
 * of date. SessionCodec::encode writes the state as JSON, encodes it as base64url and appends a
 * dot and an HMAC-SHA256 over the encoded text; decode checks that signature before it parses
 * anything. The content is signed but not encrypted, so the browser's user can read what a session
 * holds.
 */
#include "util/dates.h"
#include "util/json_input.h"
#include "web/session.h"

#include <nlohmann/json.hpp>
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <ctime>

namespace zentavo::web {

using Clock = std::chrono::system_clock;

std::optional<std::string> Session::get(std::string_view key) const {
    const auto found = values_.find(key);
    if (found == values_.end()) return std::nullopt;
    return found->second;
}

void Session::set(const std::string& key, std::string value) {
    values_[key] = std::move(value);
    modified = true;
}

void Session::erase(std::string_view key) {
    // Erasing an absent key leaves `modified` as it was.
    if (auto found = values_.find(key); found != values_.end()) {
        values_.erase(found);
        modified = true;
    }
}

bool Session::contains(std::string_view key) const { return values_.find(key) != values_.end(); }

void Session::clear() {
    values_.clear();
    flashes_.clear();
    modified = true;
}

std::vector<std::string> Session::keys() const {
    std::vector<std::string> result;
    for (const auto& [key, value] : values_) result.push_back(key);
    // Pending flashes live outside values_, so they are listed under a key that get and contains
    // do not find.
    if (!flashes_.empty()) result.emplace_back("_flashes");
    return result;
}

void Session::flash(std::string category, std::string message) {
    flashes_.push_back({std::move(category), std::move(message)});
    modified = true;
}

std::vector<Flash> Session::take_flashes() {
    std::vector<Flash> taken = std::move(flashes_);
    // A moved-from vector has no guaranteed content, so it is emptied explicitly. Taking flashes
    // counts as a change, because otherwise the old cookie would bring them back.
    flashes_.clear();
    if (!taken.empty()) modified = true;
    return taken;
}

namespace {

std::string base64url(std::string_view bytes) {
    // The length libsodium reports includes a terminating NUL, which the resize below cuts off: 32
    // bytes need 44 characters here and end up as 43.
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    out.resize(std::strlen(out.c_str()));
    return out;
}

std::optional<std::string> from_base64url(std::string_view text) {
    // Decoded bytes never outnumber the characters, so the text's size is enough room. With no end
    // pointer passed, libsodium fails on trailing characters it cannot decode.
    std::string out(text.size(), '\0');
    std::size_t length = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0) {
        return std::nullopt;
    }
    out.resize(length);
    return out;
}

std::string signature(const std::string& key, std::string_view payload) {
    unsigned char mac[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256_state state;
    // The multi-part interface takes a key of any length, unlike the one-shot call with its fixed
    // key size.
    crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(key.data()), key.size());
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(payload.data()), payload.size());
    crypto_auth_hmacsha256_final(&state, mac);
    return std::string(reinterpret_cast<const char*>(mac), sizeof mac);
}

std::string http_date(Clock::time_point when) { return util::format_utc(when, "%a, %d %b %Y %H:%M:%S GMT"); }

}  // namespace

std::string SessionCodec::encode(const Session& session, Clock::time_point expires) const {
    nlohmann::json flashes = nlohmann::json::array();
    for (const Flash& flash : session.flashes_) flashes.push_back({flash.category, flash.message});
    const nlohmann::json content{
        {"v", session.values_},
        {"f", flashes},
        {"p", session.permanent},
        {"e", std::chrono::duration_cast<std::chrono::seconds>(expires.time_since_epoch()).count()},
    };
    // With `replace`, invalid UTF-8 in a value becomes the replacement character; the default
    // handler would throw.
    const std::string payload = base64url(content.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    return payload + "." + base64url(signature(key_, payload));
}

// A cookie that is malformed, wrongly signed or expired gives an empty session, not an error.
// Values are put straight into the members because set and flash would mark the session as
// modified.
Session SessionCodec::decode(std::string_view cookie_value, Clock::time_point now) const {
    Session session;
    // The base64url alphabet has no dot, so the first one separates payload and signature.
    const std::size_t dot = cookie_value.find('.');
    if (dot == std::string_view::npos) return session;
    const std::string_view payload = cookie_value.substr(0, dot);
    const auto mac = from_base64url(cookie_value.substr(dot + 1));
    const std::string expected = signature(key_, payload);
    // The sizes must agree first, since sodium_memcmp reads expected.size() bytes from both; it
    // compares in constant time.
    if (!mac || mac->size() != expected.size() || sodium_memcmp(mac->data(), expected.data(), expected.size()) != 0) return session;
    const auto json_text = from_base64url(payload);
    if (!json_text) return session;
    const nlohmann::json content = util::parse_json_bounded(*json_text);
    if (!content.is_object()) return session;
    try {
        const auto expires = content.at("e").get<std::int64_t>();
        // The expiry is part of the signed payload, so it holds even if the browser keeps the
        // cookie longer. The end is exclusive: with "e" at 1000, second 999 is accepted and second
        // 1000 is not.
        if (std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count() >= expires) return session;
        for (const auto& [key, value] : content.at("v").items()) session.values_[key] = value.get<std::string>();
        for (const auto& flash : content.at("f")) session.flashes_.push_back({flash.at(0).get<std::string>(), flash.at(1).get<std::string>()});
        session.permanent = content.value("p", false);
    } catch (const nlohmann::json::exception&) {
        // The exception may come after some values were copied, so a fresh session is returned
        // instead of the half-filled one.
        return Session{};
    }
    return session;
}

std::string session_cookie_header(const std::string& value, Clock::time_point expires, bool secure) {
    // Browsers that know Max-Age prefer it to Expires, so the two should describe the same
    // lifetime.
    std::string header = std::string(SESSION_COOKIE_NAME) + "=" + value + "; Expires=" + http_date(expires) +
                         "; Max-Age=" + std::to_string(SESSION_LIFETIME.count()) + "; HttpOnly; Path=/; SameSite=Lax";
    if (secure) header += "; Secure";
    return header;
}

// Returns the first cookie of that name. For `a=1; b="x=y"` and the name b, the second part loses
// its leading blank, is split at its first "=" and gives x=y without the quotes.
std::optional<std::string> cookie_value(std::string_view header, std::string_view name) {
    std::size_t start = 0;
    while (start < header.size()) {
        std::size_t end = header.find(';', start);
        if (end == std::string_view::npos) end = header.size();
        std::string_view part = header.substr(start, end - start);
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        const std::size_t eq = part.find('=');
        if (eq != std::string_view::npos && part.substr(0, eq) == name) {
            std::string_view value = part.substr(eq + 1);
            // The size check keeps a lone quote from counting as both the opening and the closing
            // one.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
            return std::string(value);
        }
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace zentavo::web
