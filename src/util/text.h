#pragma once

#include <span>
#include <string>
#include <string_view>

namespace zentavo::util {

// The bytes of a text as unsigned values (for tables indexed by byte, hex digits, automata).
inline std::span<const unsigned char> bytes_of(std::string_view text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// Without leading and trailing ASCII whitespace (blanks, tabs, line ends).
std::string trim(std::string_view text);

// Unicode-aware forms (UTF-8 in, UTF-8 out); whitespace means what Python's str.split() and
// str.strip() treat as whitespace, the no-break space included.
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);
std::string strip(std::string_view text);
std::string_view strip_view(std::string_view text);  // the same without a copy
// Every run of whitespace becomes one blank; leading and trailing whitespace goes.
std::string collapse_whitespace(std::string_view text);
// The first `count` characters (UTF-8 code points) of `text`.
std::string first_chars(std::string_view text, std::size_t count);
// How many of the first `max_bytes` bytes of `text` to keep so that a cut there parts no UTF-8
// character: all of them when the text is no longer.
std::size_t utf8_prefix_bytes(std::string_view text, std::size_t max_bytes);

bool contains(std::string_view text, std::string_view part);
// Every occurrence of `part` taken out.
std::string remove_all(std::string text, std::string_view part);
// Every occurrence of `from` replaced by `to`, left to right.
std::string replace_all(std::string text, std::string_view from, std::string_view to);
bool starts_with(std::string_view text, std::string_view prefix);

}  // namespace zentavo::util
