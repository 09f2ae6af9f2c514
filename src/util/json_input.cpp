/*
 * Scans the raw text ahead of the parser, tracking only bracket depth and whether it is inside a
 * string; malformed JSON is left for the parser to reject.
 */
#include "util/json_input.h"

namespace zentavo::util {

bool json_depth_within(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;  // the escaped character, whatever it is, ends nothing
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // With limit 2, "[[]]" passes, while "[[[" fails at its third bracket.
            if (++depth > limit) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // Only reached above zero, since a stray closer would wrap the unsigned depth.
            --depth;
        }
    }
    return true;
}

}  // namespace zentavo::util
