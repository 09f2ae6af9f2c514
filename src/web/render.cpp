/*
 * Loads a folder of mustache templates into memory and renders them from JSON values. render_page
 * collects the common values, lays the page's own view over them, renders the page's template and
 * hands the result to base.html as its content. Rendering converts the JSON to mustache data and
 * adds the partials at its top level. Collecting the common values is no pure read: it takes the
 * flashes from the session and, behind the login, uses the request's database connection, so it
 * belongs once to a page.
 */
#include "web/render.h"

#include <kainjow/mustache.hpp>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <stdexcept>

#include "base/config.h"
#include "base/logging.h"
#include "importing/paperless.h"
#include "util/files.h"
#include "web/auth.h"
#include "web/csrf.h"
#include "web/request_context.h"

namespace zentavo::web {

namespace fs = std::filesystem;
namespace mustache = kainjow::mustache;
using nlohmann::json;

// Keeps the text beside the parsed template, because a partial is handed to mustache as source
// text and not in its parsed form.
struct Templates::Compiled {
    explicit Compiled(const std::string& text) : source(text), tmpl(text) {}
    std::string source;
    mutable mustache::mustache tmpl;
};

// These members are defined here because unique_ptr needs the complete Compiled to destroy it, and
// the header only declares that type.
Templates::Templates() = default;
Templates::~Templates() = default;
Templates::Templates(Templates&&) noexcept = default;
Templates& Templates::operator=(Templates&&) noexcept = default;

Templates Templates::load(const fs::path& folder) {
    Templates templates;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".html") continue;
        // The key is the path below the folder with forward slashes and extension, such as
        // "partials/nav.html"; render depends on that form.
        const std::string name = fs::relative(entry.path(), folder).generic_string();
        auto compiled = std::make_unique<Compiled>(util::read_file(entry.path()));
        // The library records a syntax error in the object instead of throwing, so it has to be
        // asked for. The exception abandons the whole load.
        if (!compiled->tmpl.is_valid()) {
            throw std::runtime_error(fmt::format("Vorlage {} ist fehlerhaft: {}", name, compiled->tmpl.error_message()));
        }
        templates.templates_.emplace(name, std::move(compiled));
    }
    return templates;
}

bool Templates::has(std::string_view name) const { return templates_.find(name) != templates_.end(); }

namespace {

// Converts a JSON value and, by recursion, its members and items. Kinds that mustache does not
// know are mapped to a text or to false.
mustache::data to_data(const json& value) {
    switch (value.type()) {
        case json::value_t::object: {
            mustache::data object{mustache::data::type::object};
            for (const auto& [key, member] : value.items()) object.set(key, to_data(member));
            return object;
        }
        case json::value_t::array: {
            mustache::data list{mustache::data::type::list};
            for (const auto& item : value) list.push_back(to_data(item));
            return list;
        }
        case json::value_t::boolean: return value.get<bool>() ? mustache::data{mustache::data::type::bool_true} : mustache::data{mustache::data::type::bool_false};
        // An empty text is false in a section, as in the usual mustache implementations, and
        // renders as nothing.
        case json::value_t::string:
            if (value.get_ref<const std::string&>().empty()) return mustache::data{mustache::data::type::bool_false};
            return mustache::data{value.get<std::string>()};
        case json::value_t::null: return mustache::data{mustache::data::type::bool_false};
        // Numbers arrive here and become their JSON text: 42 turns into "42", and 0 into the text
        // "0" rather than into false.
        default: return mustache::data{value.dump()};
    }
}

struct NavItem {
    const char* label;
    const char* href;
    const char* icon;
};

// The order here is the order of the navigation list. An href must equal the request path exactly
// for its entry to be marked active.
const NavItem NAVIGATION[] = {
    {"Dashboard", "/dashboard", "speedometer2"}, {"Buchungen", "/buchungen", "list-ul"},   {"Analyse", "/analysis", "graph-up"},
    {"Diagramme", "/charts", "bar-chart"},        {"Budget", "/budget", "piggy-bank"},      {"Kalender", "/kalender", "calendar3"},
    {"Berichte", "/berichte", "file-earmark-text"}, {"Geschäftlich", "/business", "briefcase"}, {"Import", "/upload", "cloud-arrow-up"},
    {"Verträge", "/vertraege", "arrow-repeat"},
    {"Steuerjahr", "/steuerjahr", "receipt"},
    {"Einstellungen", "/settings", "gear"},       {"Hilfe", "/help", "question-circle"},
};

// The result is one of five fixed names; a category not listed here ends up as "secondary".
std::string flash_css_class(const std::string& category) {
    if (category == "error") return "danger";
    if (category == "success" || category == "warning" || category == "info") return category;
    return "secondary";
}

// Collects the values for the layout and the page. Failures while making the token, listing the
// owners or reading the onboarding state are logged and replaced by a default, so that they do not
// cost the user the page.
json common_values(RequestContext& context) {
    json values = json::object();
    values["paperless_enabled"] = importing::paperless_enabled(context.ledger.config.current());
    std::string token;
    // A failure leaves the token empty and the page is still rendered; the warning below then
    // follows the error in the log.
    try {
        token = csrf::get_csrf_token(context.session);
    } catch (const std::exception& e) {
        base::app_logger()->error("Fehler beim Generieren des CSRF-Tokens: {}", e.what());
    }
    if (token.empty()) base::app_logger()->warn("CSRF-Token ist leer nach get_csrf_token()");
    values["csrf_token"] = token;
    values["csrf_token_value"] = token;

    json flashes = json::array();
    for (const Flash& flash : context.session.take_flashes()) {
        // A rule suggestion's notice names the suggestion in its category, for its buttons.
        if (flash.category.starts_with(RULE_SUGGESTION_FLASH)) {
            // The id is what follows the prefix: "regelvorschlag:17" becomes a notice of category
            // "info" with the suggestion_id "17".
            flashes.push_back({{"category", "info"}, {"css_class", "info"}, {"message", flash.message},
                               {"suggestion_id", flash.category.substr(std::string_view(RULE_SUGGESTION_FLASH).size())}});
            continue;
        }
        flashes.push_back({{"category", flash.category}, {"css_class", flash_css_class(flash.category)}, {"message", flash.message}});
    }
    values["flashes"] = flashes;

    // Without a user the values end here, so the layout must also work without navigation, owners
    // and request_path.
    if (!context.user) return values;
    const auth::UserContext& user = *context.user;
    values["current_user_id"] = user.user_id;
    values["current_user_is_admin"] = user.is_admin;
    values["active_owner_id"] = user.owner_id;
    values["active_owner_display"] = user.owner_display;
    values["can_write"] = user.can_write;
    values["sharing_enabled"] = user.sharing_enabled;
    json owners = json::array();
    try {
        for (const std::string& id : services::accessible_owner_ids(context.db(), user.user_id)) {
            owners.push_back({{"id", id}, {"name", services::user_display(context.db(), id)}, {"active", id == user.owner_id}});
        }
    } catch (const std::exception& e) {
        base::app_logger()->error("Datenbereiche konnten nicht gelesen werden: {}", e.what());
        // Discards the owners read before the failure; a partial list would look complete, whereas
        // an empty one also turns has_other_owners off.
        owners = json::array();
    }
    values["accessible_owners"] = owners;
    // A single entry offers nothing to switch to, hence more than one.
    values["has_other_owners"] = owners.size() > 1;
    bool onboarding_done = true;
    try {
        onboarding_done = services::is_onboarding_done(context.db(), user.user_id);
    } catch (const std::exception& e) {
        // The tour is not offered rather than the page not shown.
        base::app_logger()->error("Stand der Einführung nicht lesbar: {}", e.what());
    }
    values["show_onboarding"] = !onboarding_done;

    json navigation = json::array();
    const std::string& path = context.request.path;
    for (const NavItem& item : NAVIGATION) {
        navigation.push_back({{"label", item.label}, {"href", item.href}, {"icon", item.icon}, {"active", path == item.href}});
    }
    if (user.is_admin) {
        // Matches by prefix, unlike the entries above: "/admin/users" marks this entry, while
        // "/budget/2" would not mark the one for "/budget".
        navigation.push_back({{"label", "Verwaltung"}, {"href", "/admin/"}, {"icon", "shield-lock"}, {"active", path.rfind("/admin", 0) == 0}});
    }
    values["navigation"] = navigation;
    values["request_path"] = context.request.full_path();
    return values;
}

}  // namespace

// Looks the template up by its full key, extension included, and throws if there is none. The view
// must be a JSON object, since the partials are set on it as further members.
std::string Templates::render(std::string_view name, const json& view) const {
    const auto found = templates_.find(name);
    if (found == templates_.end()) throw std::runtime_error(fmt::format("Vorlage {} nicht gefunden", name));
    mustache::data data = to_data(view);
    // Templates under partials/ are available to every page as {{> name}}.
    for (const auto& [partial_name, compiled] : templates_) {
        if (partial_name.rfind("partials/", 0) != 0) continue;
        // Cuts the 9 characters of "partials/" and the 5 of ".html": "partials/nav.html" has 17
        // characters, which leaves 3, "nav". Partials thus share their names with the view's
        // top-level values, and a page value must not be called like a partial.
        const std::string key = partial_name.substr(9, partial_name.size() - 9 - 5);
        // Points into the Compiled object owned by the map, which outlives this call; the text is
        // copied only when mustache asks for the partial.
        const std::string* source = &compiled->source;
        data.set(key, mustache::partial{[source] { return *source; }});
    }
    return found->second->tmpl.render(data);
}

std::string render_page(RequestContext& context, std::string_view template_name, const json& view) {
    json values = common_values(context);
    // The page's values win over common ones of the same name.
    for (const auto& [key, value] : view.items()) values[key] = value;
    // The page is rendered first because the layout receives it as a value. Setting content last
    // means that a view's own "content" does not reach base.html. Both templates see the same
    // values, so the layout can use a title given by the page.
    values["content"] = context.templates.render(template_name, values);
    return context.templates.render("base.html", values);
}

// The title joins code and message, for example 404 and "Nicht gefunden" to "404 Nicht gefunden".
// It takes the same way as other pages and so also takes the waiting flashes.
std::string render_error_page(RequestContext& context, int code, std::string_view message, std::string_view description) {
    return render_page(context, "error.html",
                       json{{"title", fmt::format("{} {}", code, message)},
                            {"error_code", code},
                            {"error_message", message},
                            {"error_description", description}});
}

}  // namespace zentavo::web
