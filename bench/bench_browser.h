#pragma once

// A client that keeps the session cookie between requests, for benchmarks that go through the pages.
#include <httplib.h>

#include <chrono>
#include <regex>
#include <string>

namespace zentavo::bench {

class JsonBrowser {
public:
    // One connection kept for all requests, as a browser keeps it (and so one server thread, whose
    // processor time can be read).
    explicit JsonBrowser(int port) : client_("127.0.0.1", port) {
        client_.set_read_timeout(std::chrono::seconds(600));
        client_.set_keep_alive(true);
    }

    std::string token(const std::string& path) {
        const auto answer = client_.Get(path, headers());
        remember(answer);
        std::smatch match;
        static const std::regex meta(R"re(<meta name="csrf-token" content="([^"]*)">)re");
        return answer && std::regex_search(answer->body, match, meta) ? match[1].str() : std::string();
    }

    httplib::Result post(const std::string& path, const httplib::MultipartFormDataItems& items) {
        auto answer = client_.Post(path, headers(), items);
        remember(answer);
        return answer;
    }

    // A JSON body with the page's token in the header, as the pages' scripts send it.
    httplib::Result post_json(const std::string& path, const std::string& body, const std::string& csrf_token) {
        httplib::Headers with_token = headers();
        with_token.emplace("X-CSRF-Token", csrf_token);
        auto answer = client_.Post(path, with_token, body, "application/json");
        remember(answer);
        return answer;
    }

private:
    httplib::Headers headers() const { return cookie_.empty() ? httplib::Headers{} : httplib::Headers{{"Cookie", "orvanta_session=" + cookie_}}; }
    void remember(const httplib::Result& answer) {
        if (!answer) return;
        std::smatch match;
        const std::string header = answer->get_header_value("Set-Cookie");
        static const std::regex value(R"(orvanta_session=([^;]*))");
        if (std::regex_search(header, match, value)) cookie_ = match[1].str();
    }

    httplib::Client client_;
    std::string cookie_;
};

}  // namespace zentavo::bench
