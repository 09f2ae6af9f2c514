/*
 * Decides whether a request's Host header names this server. The constructor builds a set of
 * lowercase names, and accepts() lowers the received host and looks it up as a whole string, port
 * included. A default-constructed object has an empty set and so refuses every request.
 */
#include "web/own_hosts.h"

#include <algorithm>
#include <cctype>

#include "util/text.h"

namespace zentavo::web {

namespace {

// Host names are compared in ASCII letter case only: a Unicode fold could make a foreign name
// equal to an own one.
std::string ascii_lower(std::string_view text) {
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lowered;
}

}  // namespace

OwnHosts::OwnHosts(int port, const std::vector<std::string>& configured) {
    const std::string suffix = ":" + std::to_string(port);
    for (const char* name : {"127.0.0.1", "localhost", "[::1]"}) {
        hosts_.insert(name + suffix);
        // Without a port the Host header means port 80.
        if (port == 80) hosts_.insert(name);
    }
    for (const std::string& name : configured) {
        // Stored in lowercase because accepts() looks up the lowered host. With port 8080, "Box"
        // is accepted as "box" and "box:8080".
        const std::string lowered = ascii_lower(name);
        hosts_.insert(lowered);
        hosts_.insert(lowered + suffix);
    }
}

bool OwnHosts::accepts(const Request& request) const {
    const auto [first, last] = request.headers.equal_range("Host");
    // No Host header or several are refused: with two, it would be unclear which one counts.
    if (first == last || std::next(first) != last) return false;
    return accepts(first->second);
}

bool OwnHosts::accepts(std::string_view host) const { return !host.empty() && hosts_.contains(ascii_lower(host)); }

std::vector<std::string> parse_host_list(std::string_view text) {
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start <= text.size()) {
        // Without another comma find returns npos, and min turns that into the end of the text, so
        // the last name is taken and the loop ends.
        const std::size_t comma = std::min(text.find(',', start), text.size());
        std::string name = util::trim(text.substr(start, comma - start));
        if (!name.empty()) names.push_back(std::move(name));
        start = comma + 1;
    }
    return names;
}

Response misdirected_request() {
    Response response;
    response.status = 421;
    response.body = "Unbekannte Adresse: Zentavo antwortet nur unter seiner eigenen Adresse (z. B. 127.0.0.1 mit seinem Port).\n";
    return response;
}

}  // namespace zentavo::web
