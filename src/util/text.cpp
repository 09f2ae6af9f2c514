/*
 * Trims, recases, searches and cuts UTF-8 text. Where whitespace or case matters beyond ASCII, the
 * code walks the text by code point through one shared decoder, with a short path for ASCII bytes;
 * the other functions work on bytes alone. In the decoding functions, bytes that are no valid
 * UTF-8 raise no error but stay in the text as they are.
 */
#include "util/text.h"

#include <utf8proc.h>

namespace zentavo::util {

namespace {

// Also takes the -1 that decode returns for invalid bytes: it is below 0x80 and so counts as no
// space.
bool is_space_codepoint(utf8proc_int32_t code) {
    if (code == ' ' || (code >= 0x09 && code <= 0x0D) || (code >= 0x1C && code <= 0x1F) || code == 0x85) return true;
    if (code < 0x80) return false;
    const utf8proc_category_t category = utf8proc_category(code);
    return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL || category == UTF8PROC_CATEGORY_ZP;
}

// Decodes one code point at `pos`; invalid bytes count as one non-space character.
utf8proc_int32_t decode(std::string_view text, std::size_t pos, std::size_t& length) {
    utf8proc_int32_t code = -1;
    const auto read = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                                       static_cast<utf8proc_ssize_t>(text.size() - pos), &code);
    // At least 1 even on failure, so a loop that adds the length moves on.
    length = read > 0 ? static_cast<std::size_t>(read) : 1;
    return read > 0 ? code : -1;
}

void append(std::string& out, utf8proc_int32_t code) {
    utf8proc_uint8_t buffer[4];
    const auto length = utf8proc_encode_char(code, buffer);
    out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

// `map` must keep ASCII within ASCII, since the result is stored as one byte. Other characters are
// encoded anew and may change their length, so the reserved size is a first guess.
template <class Map>
std::string map_case(std::string_view text, Map map) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        if (byte < 0x80) {
            out += static_cast<char>(map(static_cast<utf8proc_int32_t>(byte)));
            ++pos;
            continue;
        }
        std::size_t length = 0;
        const utf8proc_int32_t code = decode(text, pos, length);
        if (code < 0) {
            out.append(text.data() + pos, length);
        } else {
            append(out, map(code));
        }
        pos += length;
    }
    return out;
}

}  // namespace

// Looks at ASCII alone: a no-break space at the edge stays here, while strip removes it.
std::string trim(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(blanks);
    return std::string(text.substr(first, last - first + 1));
}

std::string to_lower(std::string_view text) { return map_case(text, utf8proc_tolower); }
std::string to_upper(std::string_view text) { return map_case(text, utf8proc_toupper); }

std::string strip(std::string_view text) { return std::string(strip_view(text)); }

// The result points into `text` and is valid only as long as those bytes are.
std::string_view strip_view(std::string_view text) {
    // Most texts begin and end in ASCII: only code points beyond it need decoding.
    std::size_t begin = 0;
    while (begin < text.size()) {
        const auto byte = static_cast<unsigned char>(text[begin]);
        std::size_t length = 1;
        const bool space = byte < 0x80 ? is_space_codepoint(byte) : is_space_codepoint(decode(text, begin, length));
        if (!space) break;
        begin += length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        const auto byte = static_cast<unsigned char>(text[end - 1]);
        if (byte < 0x80) {
            if (!is_space_codepoint(byte)) break;
            --end;
            continue;
        }
        std::size_t start = end - 1;  // walk back to the lead byte of the last code point
        while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        std::size_t length = 0;
        const utf8proc_int32_t code = decode(text, start, length);
        // The decoded character must end exactly at `end`. A no-break space (C2 A0) does, with
        // length 2, and goes; a stray continuation byte decodes to -1 and stops the loop.
        if (start + length != end || !is_space_codepoint(code)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string collapse_whitespace(std::string_view text) {
    // Plain ASCII with single blanks between words needs no work.
    bool plain = !text.empty() && text.front() != ' ' && text.back() != ' ';
    // `text[i + 1]` stays in range: the last character is no blank, so a blank has a successor.
    for (std::size_t i = 0; plain && i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Printable ASCII, and a blank only when the next character is none.
        plain = byte > 0x20 ? byte < 0x7F : byte == ' ' && text[i + 1] != ' ';
    }
    if (plain) return std::string(text);
    std::string out;
    out.reserve(text.size());
    bool pending_space = false;
    for (std::size_t pos = 0; pos < text.size();) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        std::size_t length = 1;
        const bool space = byte < 0x80 ? is_space_codepoint(byte) : is_space_codepoint(decode(text, pos, length));
        if (space) {
            // A run is noted here and written before the next word. Leading runs drop because
            // `out` is still empty, trailing ones because no word follows.
            pending_space = !out.empty();
        } else {
            if (pending_space) out += ' ';
            pending_space = false;
            out.append(text.data() + pos, length);
        }
        pos += length;
    }
    return out;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string remove_all(std::string text, std::string_view part) { return replace_all(std::move(text), part, ""); }

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    // An empty `from` would match at every position and the loop would not end.
    if (from.empty()) return text;
    // The search goes on behind the inserted text, so a `to` that contains `from` is not replaced
    // again: "a" to "aa" turns "aba" into "aabaa".
    for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
        text.replace(pos, from.size(), to);
    }
    return text;
}
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Steps by the length each lead byte states; `min` catches a last character that is cut short. For
// "Käse" and 2 it steps 1 and 2 bytes and keeps "Kä".
std::string first_chars(std::string_view text, std::size_t count) {
    std::size_t pos = 0;
    for (std::size_t seen = 0; pos < text.size() && seen < count; ++seen) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        pos += byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    }
    return std::string(text.substr(0, std::min(pos, text.size())));
}

// For "aä" (3 bytes) and a limit of 2, the byte at the cut continues the "ä", so the result is 1.
std::size_t utf8_prefix_bytes(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text.size();
    // Back over the continuation bytes (10xxxxxx) of the character the cut would part; a
    // character has three at most, so text that is no UTF-8 loses no more than that.
    std::size_t end = max_bytes;
    while (end > 0 && max_bytes - end < 3 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return end;
}

}  // namespace zentavo::util
