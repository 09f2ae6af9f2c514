#include "routes/api_support.h"

#include <charconv>
#include <cmath>

#include "util/errors.h"
#include "util/text.h"
#include "web/csrf.h"

namespace zentavo::routes {

using nlohmann::json;
using web::RequestContext;

void require_csrf(RequestContext& context) {
    if (!web::csrf::validate_csrf_token(context.request, context.session)) throw AccessDenied("CSRF-Token ungültig");
}

void require_csrf_and_write(RequestContext& context) {
    require_csrf(context);
    if (!context.user || !context.user->can_write) throw AccessDenied("Kein Schreibrecht im aktuellen Datenbereich");
}

// Truth as the grid means it: true, a number other than 0, a non-empty text, list or object.
bool truthy(const json& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>() != 0.0;
    if (value.is_string()) return !value.get_ref<const std::string&>().empty();
    if (value.is_array() || value.is_object()) return !value.empty();
    return false;
}

// A JSON value as it is stored: text, number or null. Lists and objects are refused.
db::Value stored_value(const json& value) {
    if (value.is_null()) return db::Value();
    if (value.is_string()) return db::Value(value.get<std::string>());
    if (value.is_boolean()) return db::Value(value.get<bool>() ? 1 : 0);
    if (value.is_number_integer()) return db::Value(value.get<std::int64_t>());
    if (value.is_number()) return db::Value(value.get<double>());
    throw ValidationError("Ungültiger Wert");
}

// A number or a text with a decimal comma or point; nullopt when it does not read.
std::optional<double> amount_of(const json& value) {
    std::string text;
    if (value.is_number()) {
        text = value.dump();
    } else if (value.is_string()) {
        text = util::replace_all(util::trim(value.get<std::string>()), ",", ".");
    } else {
        return std::nullopt;
    }
    if (!text.empty() && text.front() == '+') text.erase(0, 1);
    double amount = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), amount);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(amount)) return std::nullopt;
    return amount;
}

std::string text_member(const json& body, const char* name) {
    const auto found = body.find(name);
    if (found == body.end() || found->is_null()) return "";
    return util::strip(found->is_string() ? found->get<std::string>() : found->dump());
}

std::optional<std::string> optional_member(const json& body, const char* name) {
    std::string text = text_member(body, name);
    if (text.empty()) return std::nullopt;
    return text;
}

std::vector<std::int64_t> digit_ids(const json& list) {
    std::vector<std::int64_t> ids;
    if (!list.is_array()) return ids;
    for (const json& entry : list) {
        std::string text;
        if (entry.is_number_integer()) text = entry.dump();
        if (entry.is_string()) text = entry.get<std::string>();
        std::int64_t id = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
        if (!text.empty() && text.front() != '-' && error == std::errc() && end == text.data() + text.size()) ids.push_back(id);
    }
    return ids;
}

}  // namespace zentavo::routes
