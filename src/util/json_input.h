#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string_view>

namespace zentavo::util {

// How deep arrays and objects may nest in any JSON the backend reads. Copying, comparing and
// writing a JSON value recurse once per level: the bound keeps that far from the stack's end.
inline constexpr std::size_t JSON_DEPTH_LIMIT = 64;

// Whether no array or object of `text` opens more than `limit` levels deep. One pass without
// recursion; brackets inside strings do not count.
bool json_depth_within(std::string_view text, std::size_t limit = JSON_DEPTH_LIMIT);

// `text` as JSON, or a discarded value when it is no JSON or nests deeper than the limit.
template <class Json = nlohmann::json>
Json parse_json_bounded(std::string_view text) {
    if (!json_depth_within(text)) return Json(Json::value_t::discarded);
    return Json::parse(text, nullptr, /*allow_exceptions=*/false);
}

}  // namespace zentavo::util
