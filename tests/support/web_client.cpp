/*
 * Sends HTTP requests to a local server and turns each result into a WebAnswer whose methods pick
 * tokens and messages out of the HTML. Every request opens its own httplib client, so the session
 * cookie is the only state carried between calls. to_headers() adds that cookie on the way out and
 * remember() updates it on the way back. Forms need a token first: fetch the page, then post with
 * the same WebClient.
 */
#include "support/web_client.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <regex>

namespace zentavo::test {

namespace {

std::string lower(std::string text) {
    // tolower is undefined for negative values, hence the unsigned char.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

WebAnswer to_answer(const httplib::Result& result) {
    WebAnswer answer;
    // A request that got no answer keeps status 0 and an empty body.
    if (!result) return answer;
    answer.status = result->status;
    answer.body = result->body;
    for (const auto& [name, value] : result->headers) answer.headers[lower(name)] = value;
    return answer;
}

httplib::Headers to_headers(const std::map<std::string, std::string>& headers, const std::string& cookie) {
    httplib::Headers result(headers.begin(), headers.end());
    // Headers is a multimap, so a Cookie header passed by the caller is sent beside this one, not
    // replaced.
    if (!cookie.empty()) result.emplace("Cookie", "orvanta_session=" + cookie);
    return result;
}

}  // namespace

std::string WebAnswer::header(const std::string& name) const {
    // A missing header and an empty one both give an empty string.
    const auto found = headers.find(lower(name));
    return found == headers.end() ? std::string() : found->second;
}

std::string WebAnswer::csrf_token() const {
    std::smatch match;
    // The re delimiter is needed because the pattern itself contains )", which would end a plain
    // raw string. The tag must match exactly, including attribute order and spacing.
    static const std::regex meta(R"re(<meta name="csrf-token" content="([^"]*)">)re");
    return std::regex_search(body, match, meta) ? match[1].str() : std::string();
}

std::vector<std::string> WebAnswer::flashes() const {
    std::vector<std::string> messages;
    // The lazy group leaves trailing white space to the \s* after it, and the text ends at the
    // first tag.
    static const std::regex flash(R"re(data-flash-category="(\w+)">\s*([^<]*?)\s*<)re");
    for (std::sregex_iterator it(body.begin(), body.end(), flash), end; it != end; ++it) {
        std::string text = std::regex_replace((*it)[2].str(), std::regex("&quot;"), "\"");
        text = std::regex_replace(text, std::regex("&#39;|&apos;"), "'");
        // The ampersand comes last: &amp;quot; must end as the text &quot; and not as a quotation
        // mark.
        text = std::regex_replace(text, std::regex("&amp;"), "&");
        messages.push_back((*it)[1].str() + ": " + text);
    }
    return messages;
}

std::vector<std::string> WebAnswer::file_lines() const {
    std::vector<std::string> lines;
    // The text comes from an attribute and ends at the next quotation mark, so quotes inside it
    // have to arrive as entities.
    static const std::regex line(R"re(data-file-line="(\w+)" data-line-text="([^"]*)")re");
    for (std::sregex_iterator it(body.begin(), body.end(), line), end; it != end; ++it) {
        std::string text = std::regex_replace((*it)[2].str(), std::regex("&quot;"), "\"");
        text = std::regex_replace(text, std::regex("&#39;|&apos;"), "'");
        text = std::regex_replace(text, std::regex("&amp;"), "&");
        lines.push_back((*it)[1].str() + ": " + text);
    }
    return lines;
}

WebAnswer WebClient::post_multipart(const std::string& path, const std::vector<std::pair<std::string, std::string>>& fields,
                                    const std::vector<FilePart>& files) {
    httplib::MultipartFormDataItems items;
    // An empty filename marks a part as an ordinary form field and not an upload.
    for (const auto& [name, value] : fields) items.push_back({name, value, "", ""});
    for (const auto& file : files) items.push_back({file.field, file.content, file.filename, "application/octet-stream"});
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(std::chrono::seconds(60));
    return remember(to_answer(client.Post(path, to_headers({}, cookie_), items)));
}

WebAnswer WebClient::remember(WebAnswer answer) {
    const std::string set_cookie = answer.header("Set-Cookie");
    static const std::regex value(R"(orvanta_session=([^;]*))");
    std::smatch match;
    // An answer without the session cookie leaves the stored one. An empty value clears it, and
    // later requests then send none.
    if (std::regex_search(set_cookie, match, value)) cookie_ = match[1].str();
    return answer;
}

WebAnswer WebClient::get(const std::string& path, const std::map<std::string, std::string>& headers) {
    httplib::Client client("127.0.0.1", port_);
    return remember(to_answer(client.Get(path, to_headers(headers, cookie_))));
}

WebAnswer WebClient::post_form(const std::string& path, const std::vector<std::pair<std::string, std::string>>& fields,
                               const std::map<std::string, std::string>& headers) {
    httplib::Params params;
    // Params is a multimap too, so a repeated field name keeps all its values.
    for (const auto& [name, value] : fields) params.emplace(name, value);
    httplib::Client client("127.0.0.1", port_);
    return remember(to_answer(client.Post(path, to_headers(headers, cookie_), params)));
}

WebAnswer WebClient::post_body(const std::string& path, const std::string& body, const std::string& content_type,
                               const std::map<std::string, std::string>& headers) {
    httplib::Client client("127.0.0.1", port_);
    return remember(to_answer(client.Post(path, to_headers(headers, cookie_), body, content_type)));
}

WebAnswer WebClient::send(const std::string& method, const std::string& path, const std::string& body, const std::string& content_type,
                          const std::map<std::string, std::string>& headers) {
    httplib::Client client("127.0.0.1", port_);
    const httplib::Headers sent = to_headers(headers, cookie_);
    if (method == "PATCH") return remember(to_answer(client.Patch(path, sent, body, content_type)));
    if (method == "PUT") return remember(to_answer(client.Put(path, sent, body, content_type)));
    if (method == "DELETE") return remember(to_answer(client.Delete(path, sent, body, content_type)));
    // Any method not matched above goes out as POST.
    return remember(to_answer(client.Post(path, sent, body, content_type)));
}

std::string WebClient::fresh_token(const std::string& page) { return get(page).csrf_token(); }

bool WebClient::login(const std::string& username, const std::string& password) {
    // Fetching the page also stores the cookie it sets, so the post below belongs to the same
    // session as the token.
    const std::string token = fresh_token("/login");
    const WebAnswer answer = post_form("/login", {{"username", username}, {"password", password}, {"csrf_token", token}});
    return answer.status == 302;
}

WebClient setup_first_user(int port, const std::string& username, const std::string& password) {
    WebClient client(port);
    const std::string token = client.fresh_token("/setup");
    // The answer is not checked here; a refused setup shows only in what the returned client gets
    // later.
    client.post_form("/setup", {{"username", username}, {"password", password}, {"password2", password}, {"csrf_token", token}});
    return client;
}

void create_user(WebClient& admin, const std::string& username, const std::string& password) {
    // `admin` must already be logged in, as the token is read from a page of the administration.
    const std::string token = admin.get("/admin/").csrf_token();
    admin.post_form("/admin/users/create", {{"username", username}, {"password", password}, {"csrf_token", token}});
}

}  // namespace zentavo::test
