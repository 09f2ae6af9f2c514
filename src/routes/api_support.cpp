#include "routes/api_support.h"

#include <charconv>
#include <cmath>

#include "util/errors.h"
#include "util/text.h"

namespace zentavo::routes {

using nlohmann::json;
using web::RequestContext;

web::RouteChecks api_token(web::RouteChecks checks) {
    checks.csrf_protect = true;
    checks.wording = web::CheckWording::api;
    return checks;
}

web::RouteChecks api_write(web::RouteChecks checks) {
    checks.write_required = true;
    return api_token(std::move(checks));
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

}  // namespace zentavo::routes
