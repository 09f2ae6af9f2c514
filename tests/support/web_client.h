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
    // The flash messages a page shows, as "category: text".
    std::vector<std::string> flashes() const;
    // The upload page's result lines, "category: text" each, in order.
    std::vector<std::string> file_lines() const;
};

// A browser stand-in: keeps the session cookie between requests and never follows redirects.
class WebClient {
public:
    explicit WebClient(int port) : port_(port) {}

    WebAnswer get(const std::string& path, const std::map<std::string, std::string>& headers = {});
    WebAnswer post_form(const std::string& path, const std::vector<std::pair<std::string, std::string>>& fields,
                        const std::map<std::string, std::string>& headers = {});
    struct FilePart {
        std::string field;
        std::string filename;
        std::string content;
    };
    WebAnswer post_multipart(const std::string& path, const std::vector<std::pair<std::string, std::string>>& fields,
                             const std::vector<FilePart>& files);
    WebAnswer post_body(const std::string& path, const std::string& body, const std::string& content_type,
                        const std::map<std::string, std::string>& headers = {});

    // Any method with a body (PATCH, PUT, DELETE, POST).
    WebAnswer send(const std::string& method, const std::string& path, const std::string& body, const std::string& content_type,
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

// The first user through the setup page (an administrator), logged in.
WebClient setup_first_user(int port, const std::string& username, const std::string& password);
// An administrator's client creates another user through the administration page.
void create_user(WebClient& admin, const std::string& username, const std::string& password);

}  // namespace zentavo::test
