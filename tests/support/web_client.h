#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zentavo::test {

struct WebAnswer {
    int status = 0;
    std::string body;
    std::map<std::string, std::string> headers;  // last value per name, names lower case

    std::string header(const std::string& name) const;
    // Value of <meta name="csrf-token" content="..."> of a page.
    std::string csrf_token() const;
};

// A browser stand-in: keeps the session cookie between requests and never follows redirects.
class WebClient {
public:
    explicit WebClient(int port) : port_(port) {}

    WebAnswer get(const std::string& path, const std::map<std::string, std::string>& headers = {});
    WebAnswer post_form(const std::string& path, const std::vector<std::pair<std::string, std::string>>& fields,
                        const std::map<std::string, std::string>& headers = {});
    WebAnswer post_body(const std::string& path, const std::string& body, const std::string& content_type,
                        const std::map<std::string, std::string>& headers = {});

    // The token of a page this client fetches now (the way a browser gets its form).
    std::string fresh_token(const std::string& page = "/login");
    // Logs in through the login form; true on the redirect of a successful login.
    bool login(const std::string& username, const std::string& password);

    const std::string& cookie() const { return cookie_; }
    void set_cookie(std::string value) { cookie_ = std::move(value); }

private:
    WebAnswer remember(WebAnswer answer);

    int port_;
    std::string cookie_;
};

}  // namespace zentavo::test
