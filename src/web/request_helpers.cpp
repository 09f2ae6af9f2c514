/*
 * Reads typed values out of a request's form, query, path captures and JSON body, and writes
 * simple answers. The number readers share whole_number but treat bad input differently: a single
 * form or query number throws InvalidRequest, a path number throws NotFound, and lists skip the
 * entry. The text readers differ in whether they trim and whether a missing value stays
 * distinguishable from an empty one.
 */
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

// Missing and blank values both give nullopt, so the caller decides whether the number is
// required. " 12 " gives 12, while "12a" is refused with the field's name in the message.
std::optional<std::int64_t> number_or_refusal(const std::optional<std::string>& value, std::string_view name) {
    if (!value) return std::nullopt;
    const std::string text = util::trim(*value);
    if (text.empty()) return std::nullopt;
    const auto number = whole_number<std::int64_t>(text, Minus::allowed);
    if (!number) throw InvalidRequest("Ungültige Zahl für „" + std::string(name) + "\".");
    return number;
}

}  // namespace

std::string form_text(const Request& request, std::string_view name) { return util::strip(request.field(name).value_or("")); }

std::optional<std::string> form_field(const Request& request, std::string_view name) { return request.field(name); }

std::string form_raw(const Request& request, std::string_view name) { return request.field(name).value_or(""); }

// Not trimmed, because spaces at either end may belong to the secret.
std::string form_secret(const Request& request, std::string_view name) { return form_raw(request, name); }

// Browsers leave an unticked box out of the form, so a missing field reads as unchecked.
bool form_checked(const Request& request, std::string_view name) {
    const std::string value = util::to_lower(form_text(request, name));
    return value == "on" || value == "1" || value == "true" || value == "yes";
}

std::optional<std::int64_t> form_int(const Request& request, std::string_view name) { return number_or_refusal(request.field(name), name); }

std::optional<std::int64_t> query_int(const Request& request, std::string_view name) { return number_or_refusal(request.arg(name), name); }

std::int64_t path_int(const Request& request, std::size_t capture) {
    // A path that names no number names nothing there is.
    if (capture >= request.matches.size()) throw NotFound();
    const auto number = whole_number<std::int64_t>(request.matches[capture], Minus::allowed);
    if (!number) throw NotFound();
    return *number;
}

// The pointer leads into request.files and holds only as long as that entry does; nullptr means
// there is no such part.
const UploadedFile* form_file(const Request& request, std::string_view name) {
    const auto found = request.files.find(name);
    return found == request.files.end() ? nullptr : &found->second;
}

std::vector<const UploadedFile*> form_files(const Request& request, std::string_view name) {
    std::vector<const UploadedFile*> files;
    const auto [first, last] = request.files.equal_range(name);
    for (auto it = first; it != last; ++it) files.push_back(&it->second);
    return files;
}

std::string path_text(const Request& request, std::size_t capture) {
    return capture < request.matches.size() ? request.matches[capture] : std::string();
}

std::optional<std::string> query_raw(const Request& request, std::string_view name) { return request.arg(name); }

// Keeps missing and blank apart: no parameter gives nullopt, "?q=" gives an empty string.
std::optional<std::string> query_text(const Request& request, std::string_view name) {
    auto value = request.arg(name);
    if (value) *value = util::strip(*value);
    return value;
}

namespace {

std::vector<std::string> all_values(const Fields& fields, std::string_view name) {
    std::vector<std::string> list;
    const auto [first, last] = fields.equal_range(name);
    for (auto it = first; it != last; ++it) list.push_back(it->second);
    return list;
}

std::vector<std::string> filled_values(const Fields& fields, std::string_view name) {
    std::vector<std::string> list;
    // all_values returns copies, so trimming and moving them leaves the request unchanged.
    for (std::string& value : all_values(fields, name)) {
        value = util::strip(value);
        if (!value.empty()) list.push_back(std::move(value));
    }
    return list;
}

}  // namespace

std::vector<std::string> query_raw_values(const Request& request, std::string_view name) { return all_values(request.query, name); }

std::vector<std::string> query_values(const Request& request, std::string_view name) { return filled_values(request.query, name); }

// Gives the first value that is not blank: "?a=&a=x" yields "x".
std::optional<std::string> query_filled(const Request& request, std::string_view name) {
    std::vector<std::string> list = query_values(request, name);
    if (list.empty()) return std::nullopt;
    return std::move(list.front());
}

std::vector<std::string> form_values(const Request& request, std::string_view name) { return filled_values(request.form, name); }

// Accepts a number only if it fills the whole text. from_chars skips no spaces and takes no plus
// sign, so " 7" and "+7" give nullopt; callers trim first where that matters.
template <class Number>
std::optional<Number> whole_number(std::string_view text, Minus minus) {
    if (text.empty() || (minus == Minus::refused && text.front() == '-')) return std::nullopt;
    Number number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // The first test catches text without digits and overflow, such as "99999999999" for a 32-bit
    // int; the second catches leftovers as in "12a".
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return number;
}

// Entries that are no numbers are skipped without notice: "3", "x", "5" gives 3 and 5. Order and
// duplicates are kept, so the result may be shorter than the input.
template <class Number>
std::vector<Number> whole_numbers(const std::vector<std::string>& texts, Minus minus) {
    std::vector<Number> numbers;
    for (const std::string& text : texts) {
        if (const auto number = whole_number<Number>(text, minus)) numbers.push_back(*number);
    }
    return numbers;
}

// The templates are defined in this source file, so other files can link only the types
// instantiated here.
template std::optional<int> whole_number<int>(std::string_view, Minus);
template std::optional<std::int64_t> whole_number<std::int64_t>(std::string_view, Minus);
template std::vector<int> whole_numbers<int>(const std::vector<std::string>&, Minus);
template std::vector<std::int64_t> whole_numbers<std::int64_t>(const std::vector<std::string>&, Minus);

std::vector<int> query_numbers(const Request& request, std::string_view name) { return whole_numbers<int>(query_values(request, name), Minus::refused); }

std::vector<std::int64_t> form_ids(const Request& request, std::string_view name) {
    return whole_numbers<std::int64_t>(form_values(request, name), Minus::allowed);
}

// Accepts 7 and "7" alike by sending both through the same text parser. Fractions, booleans and
// nested values are skipped, and a value that is no array gives an empty list. Unlike form_ids it
// drops negative numbers, and it does not trim strings.
std::vector<std::int64_t> json_ids(const nlohmann::json& list) {
    std::vector<std::string> texts;
    if (list.is_array()) {
        for (const nlohmann::json& entry : list) {
            if (entry.is_number_integer()) texts.push_back(entry.dump());
            if (entry.is_string()) texts.push_back(entry.get<std::string>());
        }
    }
    return whole_numbers<std::int64_t>(texts, Minus::refused);
}

void require_json_depth(std::string_view text) {
    if (!util::json_depth_within(text)) {
        throw ValidationError(fmt::format("Die Daten sind zu tief verschachtelt (höchstens {} Ebenen).", util::JSON_DEPTH_LIMIT));
    }
}

namespace {

template <class Json>
Json object_body(const Request& request) {
    // The depth is checked on the raw text, before a tree is built from it.
    require_json_depth(request.body);
    // With false as the last argument a syntax error yields a discarded value instead of an
    // exception.
    Json body = Json::parse(request.body, nullptr, false);
    // An empty body, broken JSON and an array such as [1] all become an empty object, so callers
    // only ever handle missing keys.
    if (body.is_discarded() || !body.is_object()) return Json::object();
    return body;
}

}  // namespace

nlohmann::json json_body(const Request& request) { return object_body<nlohmann::json>(request); }
// Keeps the members in the order they were sent, whereas nlohmann::json sorts them by key.
nlohmann::ordered_json ordered_json_body(const Request& request) { return object_body<nlohmann::ordered_json>(request); }

void json_answer(Response& response, const nlohmann::json& value, int status) { response.json(value.dump(), status); }

// The message travels in the session, because the redirect's own answer shows no page; render_page
// takes it when a later page is built.
void flash_redirect(RequestContext& context, Response& response, std::string category, std::string message, std::string target) {
    context.session.flash(std::move(category), std::move(message));
    response.redirect(std::move(target));
}

}  // namespace zentavo::web
