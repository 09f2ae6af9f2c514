#include "web/request_helpers.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <charconv>

#include "util/errors.h"
#include "util/json_input.h"
#include "util/text.h"
#include "web/request_context.h"

namespace zentavo::web {

namespace {

std::optional<std::int64_t> whole_number(const std::optional<std::string>& value, std::string_view name) {
    if (!value) return std::nullopt;
    const std::string text = util::trim(*value);
    if (text.empty()) return std::nullopt;
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size()) {
        throw InvalidRequest("Ungültige Zahl für „" + std::string(name) + "\".");
    }
    return number;
}

}  // namespace

std::string form_text(const Request& request, std::string_view name) { return util::strip(request.field(name).value_or("")); }

std::optional<std::string> form_field(const Request& request, std::string_view name) { return request.field(name); }

std::string form_raw(const Request& request, std::string_view name) { return request.field(name).value_or(""); }

std::string form_secret(const Request& request, std::string_view name) { return form_raw(request, name); }

bool form_checked(const Request& request, std::string_view name) {
    const std::string value = util::to_lower(form_text(request, name));
    return value == "on" || value == "1" || value == "true" || value == "yes";
}

std::optional<std::int64_t> form_int(const Request& request, std::string_view name) { return whole_number(request.field(name), name); }

std::optional<std::int64_t> query_int(const Request& request, std::string_view name) { return whole_number(request.arg(name), name); }

std::int64_t path_int(const Request& request, std::size_t capture) {
    // A path that names no number names nothing there is.
    if (capture >= request.matches.size()) throw NotFound();
    const std::string& text = request.matches[capture];
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) throw NotFound();
    return number;
}

void require_json_depth(std::string_view text) {
    if (!util::json_depth_within(text)) {
        throw ValidationError(fmt::format("Die Daten sind zu tief verschachtelt (höchstens {} Ebenen).", util::JSON_DEPTH_LIMIT));
    }
}

namespace {

template <class Json>
Json object_body(const Request& request) {
    require_json_depth(request.body);
    Json body = Json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) return Json::object();
    return body;
}

}  // namespace

nlohmann::json json_body(const Request& request) { return object_body<nlohmann::json>(request); }
nlohmann::ordered_json ordered_json_body(const Request& request) { return object_body<nlohmann::ordered_json>(request); }

void json_answer(Response& response, const nlohmann::json& value, int status) { response.json(value.dump(), status); }

void flash_redirect(RequestContext& context, Response& response, std::string category, std::string message, std::string target) {
    context.session.flash(std::move(category), std::move(message));
    response.redirect(std::move(target));
}

}  // namespace zentavo::web
