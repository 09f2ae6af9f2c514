#pragma once

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace zentavo::web {

struct RequestContext;

// Every template of the templates folder, compiled once at start-up.
class Templates {
public:
    // Throws when a template does not compile: the backend must not start with a broken page.
    static Templates load(const std::filesystem::path& folder);

    Templates();
    ~Templates();
    Templates(Templates&&) noexcept;
    Templates& operator=(Templates&&) noexcept;

    bool has(std::string_view name) const;
    std::string render(std::string_view name, const nlohmann::json& view) const;

private:
    struct Compiled;
    std::map<std::string, std::unique_ptr<Compiled>, std::less<>> templates_;
};

// The category of a flash that proposes a rule: followed by the suggestion's id, it gives the
// notice the buttons that take or dismiss the suggestion.
inline constexpr const char* RULE_SUGGESTION_FLASH = "regelvorschlag:";

// A whole page: the template's body inside the base layout, with the values every page gets
// (CSRF token, Paperless switch, flashes, navigation and, behind the login, the user values).
std::string render_page(RequestContext& context, std::string_view template_name, const nlohmann::json& view);

// The error page with its three values.
std::string render_error_page(RequestContext& context, int code, std::string_view message, std::string_view description);

}  // namespace zentavo::web
