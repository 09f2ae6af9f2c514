#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "web/http.h"

// The names this backend answers to. A browser sends the name it resolved in the Host header; a
// page of another site that rebinds its own name to the loopback address sends that name, so a
// request under any other name is refused before it reaches a route.
namespace zentavo::web {

class OwnHosts {
public:
    // Accepts nothing (the port is not known before the server listens).
    OwnHosts() = default;
    // The loopback names with `port`, and each configured name as given and with `port` (so that
    // "name:8443" names a proxy's port and "name" works with or without the listening port).
    OwnHosts(int port, const std::vector<std::string>& configured);

    // Exactly one Host header, naming one of the own hosts (letter case aside).
    bool accepts(const Request& request) const;
    bool accepts(std::string_view host) const;

private:
    std::set<std::string, std::less<>> hosts_;
};

// "a.example, b.example:8080" as a list of names; blanks around and empty entries dropped.
std::vector<std::string> parse_host_list(std::string_view text);

// The refusal: 421 with a short German text.
Response misdirected_request();

}  // namespace zentavo::web
