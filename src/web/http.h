#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Our own small request and response types, so route handlers stay free of the HTTP library.
namespace zentavo::web {

struct CaseInsensitiveLess {
    bool operator()(std::string_view a, std::string_view b) const;
    using is_transparent = void;
};

using Fields = std::multimap<std::string, std::string, std::less<>>;

// A file received with a request. Its bytes wait on disk in a staging folder (uploads are not
// held in memory); the staged copy is removed with the request unless a handler moved it away.
struct UploadedFile {
    std::string filename;
    std::string content_type;
    std::filesystem::path staged;
    std::uintmax_t size = 0;
    std::shared_ptr<const void> removal;  // removes `staged` when the last copy goes

    std::string read() const;
    // Moves the staged bytes to `target` (same file system: a rename), replacing a file there.
    void move_to(const std::filesystem::path& target) const;
};

struct Request {
    std::string method;
    std::string path;
    std::string query_string;          // without "?"
    std::vector<std::string> matches;  // captures of the route's pattern, [0] is the whole path
    Fields query;                      // arguments of the address
    Fields form;                       // fields of an urlencoded or multipart body
    std::multimap<std::string, UploadedFile, std::less<>> files;
    std::multimap<std::string, std::string, CaseInsensitiveLess> headers;
    std::string body;
    std::string remote_addr;

    std::optional<std::string> header(std::string_view name) const;
    std::optional<std::string> arg(std::string_view name) const;
    std::optional<std::string> field(std::string_view name) const;
    std::vector<std::string> form_keys() const;  // distinct, in order of first appearance
    // Path with its query string, as the browser asked for it.
    std::string full_path() const;
    bool is_changing() const;  // POST, PUT, PATCH, DELETE
};

struct Response {
    int status = 200;
    std::string content_type = "text/plain; charset=utf-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // A body too large to hold, written piece by piece after the handler has returned (its
    // database connection is gone by then); when set, `body` is not sent. `write` hands a piece
    // to the client and returns false once the client is gone. A failure inside cuts the answer
    // off: its status has been sent already.
    using StreamWrite = std::function<bool(std::string_view piece)>;
    std::function<void(const StreamWrite& write)> stream;
    std::uintmax_t stream_bytes = 0;  // about how much it writes, for the time the client may take

    void json(std::string text, int code = 200);
    void html(std::string text, int code = 200);
    void redirect(std::string location, int code = 302);
    void set_header(std::string name, std::string value);
};

// Parses "a=1&b=x%20y" (also "+" as blank) into fields.
Fields parse_urlencoded(std::string_view text);
std::string url_encode(std::string_view text);

}  // namespace zentavo::web
