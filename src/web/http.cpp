/*
 * Turns raw URL and form text into name/value fields and back, and gives handlers lookups on a
 * request and setters on a response. Lookups by name share one template over the multimaps and
 * yield nullopt for a missing name. Parsing splits the text first and decodes each piece
 * afterwards. The response setters only fill fields; sending them happens elsewhere.
 */
#include "web/http.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "util/files.h"
#include "util/text.h"

namespace zentavo::web {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for bytes above 127.
bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
        return std::tolower(x) < std::tolower(y);
    });
}

namespace {
// The value is copied out, so the result stays valid when the map changes. A name present with an
// empty value gives an empty string, not nullopt.
template <class Map>
std::optional<std::string> first_value(const Map& map, std::string_view name) {
    const auto found = map.find(name);
    if (found == map.end()) return std::nullopt;
    return found->second;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A "%" without two hex digits after it stays as it is, so "100%" decodes to "100%" and nothing is
// rejected. "%2F" gives 2 * 16 + 15 = 47, the character "/".
std::string url_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}
}  // namespace

std::optional<std::string> Request::header(std::string_view name) const { return first_value(headers, name); }
std::optional<std::string> Request::arg(std::string_view name) const { return first_value(query, name); }
std::optional<std::string> Request::field(std::string_view name) const { return first_value(form, name); }

// A name used by both a text field and a file is listed once, because `seen` spans both loops.
std::vector<std::string> Request::form_keys() const {
    std::vector<std::string> keys;
    std::set<std::string, std::less<>> seen;
    for (const auto& [key, value] : form) {
        if (seen.insert(key).second) keys.push_back(key);
    }
    for (const auto& [key, file] : files) {
        if (seen.insert(key).second) keys.push_back(key);
    }
    return keys;
}

std::string Request::full_path() const { return query_string.empty() ? path : path + "?" + query_string; }

std::string UploadedFile::read() const { return util::read_file(staged); }

// `staged` keeps the old path after the move, so read() has to come before this call.
void UploadedFile::move_to(const std::filesystem::path& target) const { std::filesystem::rename(staged, target); }

bool Request::is_changing() const { return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE"; }

void Response::json(std::string text, int code) {
    status = code;
    content_type = "application/json";
    body = std::move(text);
}

void Response::html(std::string text, int code) {
    status = code;
    content_type = "text/html; charset=utf-8";
    body = std::move(text);
}

void Response::redirect(std::string location, int code) {
    status = code;
    set_header("Location", std::move(location));
    content_type = "text/html; charset=utf-8";
    body.clear();
}

// Two names count as equal when neither sorts before the other, so "location" replaces "Location"
// instead of adding a second header. The spelling stored first remains.
void Response::set_header(std::string name, std::string value) {
    for (auto& [existing, old] : headers) {
        if (CaseInsensitiveLess{}(existing, name) == false && CaseInsensitiveLess{}(name, existing) == false) {
            old = std::move(value);
            return;
        }
    }
    headers.emplace_back(std::move(name), std::move(value));
}

Fields parse_urlencoded(std::string_view text) {
    Fields fields;
    std::size_t start = 0;
    // `<=` is fine here: substr accepts a start equal to the size, and the empty piece after a
    // trailing "&" is skipped.
    while (start <= text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view pair = text.substr(start, end - start);
        if (!pair.empty()) {
            // Only the first "=" separates, so "a=b=c" gives "a" with the value "b=c".
            const std::size_t eq = pair.find('=');
            if (eq == std::string_view::npos) {
                fields.emplace(url_decode(pair), "");
            } else {
                fields.emplace(url_decode(pair.substr(0, eq)), url_decode(pair.substr(eq + 1)));
            }
        }
        start = end + 1;
    }
    return fields;
}

// Works byte by byte, so "ä" in UTF-8 becomes "%C3%A4". "/" stays readable, a blank becomes "%20"
// and "+" becomes "%2B", which url_decode turns back into the same text.
std::string url_encode(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : util::bytes_of(text)) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace zentavo::web
