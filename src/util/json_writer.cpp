#include "util/json_writer.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <sys/mman.h>

#include "util/encoding.h"

namespace zentavo::util {

namespace {

// What a byte needs in a JSON text: nothing (most), an escape, or a look at its UTF-8 sequence.
enum class ByteClass : unsigned char { plain, escape, multibyte };

constexpr std::array<ByteClass, 256> BYTE_CLASSES = [] {
    std::array<ByteClass, 256> classes{};
    for (int byte = 0; byte < 256; ++byte) {
        classes[static_cast<std::size_t>(byte)] = byte < 0x20 || byte == '"' || byte == '\\' ? ByteClass::escape
                                                  : byte >= 0x80                           ? ByteClass::multibyte
                                                                                           : ByteClass::plain;
    }
    return classes;
}();

// The escape of a byte below 0x20, a quote or a backslash, as the library writes it.
std::string_view escape_of(unsigned char byte, std::array<char, 6>& buffer) {
    switch (byte) {
        case '"': return "\\\"";
        case '\\': return "\\\\";
        case '\b': return "\\b";
        case '\t': return "\\t";
        case '\n': return "\\n";
        case '\f': return "\\f";
        case '\r': return "\\r";
        default: break;
    }
    static constexpr char HEX[] = "0123456789abcdef";
    buffer = {'\\', 'u', '0', '0', HEX[byte >> 4], HEX[byte & 15]};
    return {buffer.data(), buffer.size()};
}

// True when none of the eight bytes at `data` needs a look: none below 0x20, no quote, no
// backslash, none from 0x80 (word-wise tests for a byte below a bound or equal to a value).
bool plain_word(const char* data) {
    constexpr std::uint64_t ONES = 0x0101010101010101ULL, HIGHS = 0x8080808080808080ULL;
    std::uint64_t word = 0;
    std::memcpy(&word, data, sizeof word);
    const auto zero_byte = [](std::uint64_t v) { return (v - ONES) & ~v & HIGHS; };
    const std::uint64_t below_space = (word - ONES * 0x20) & ~word & HIGHS;
    return ((word & HIGHS) | below_space | zero_byte(word ^ (ONES * '"')) | zero_byte(word ^ (ONES * '\\'))) == 0;
}

constexpr std::uintptr_t HUGE_PAGE = 2 * 1024 * 1024;  // the processor's large page

}  // namespace

std::string JsonWriter::take() {
    text_.resize(static_cast<std::size_t>(pos_ - text_.data()));
    std::string text = std::move(text_);
    text_ = std::string();
    pos_ = end_ = nullptr;
    needs_comma_ = false;
    grow(0);
    return text;
}

void JsonWriter::grow(std::size_t bytes) {
    const std::size_t used = pos_ == nullptr ? 0 : static_cast<std::size_t>(pos_ - text_.data());
    const std::size_t size = std::max({text_.size() * 2, used + bytes, std::size_t{4096}});
    text_.reserve(size);
    // A large text lies in fresh memory that the kernel hands out page by page on first touch:
    // 8,000 faults of 4 KB for a grid answer of 30 MB, a third of its processor time. Asked
    // before the first touch, it hands out 2 MB at a time where it can.
    if (size >= 4 * HUGE_PAGE) {
        const auto start = reinterpret_cast<std::uintptr_t>(text_.data());
        const std::uintptr_t begin = (start + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
        const std::uintptr_t end = (start + size) / HUGE_PAGE * HUGE_PAGE;
        if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
    text_.resize(size);
    pos_ = text_.data() + used;
    end_ = text_.data() + text_.size();
}

void JsonWriter::escaped_key(std::string_view name) {
    string(name);
    put(':');
    needs_comma_ = false;
}

void JsonWriter::string(std::string_view text) {
    separate();
    const std::size_t start = static_cast<std::size_t>(pos_ - text_.data());
    put('"');
    std::array<char, 6> buffer{};
    std::size_t run = 0;  // start of the bytes not yet copied
    std::size_t pos = 0;
    while (pos < text.size()) {
        while (pos + 8 <= text.size() && plain_word(text.data() + pos)) pos += 8;
        if (pos == text.size()) break;
        const auto byte = static_cast<unsigned char>(text[pos]);
        switch (BYTE_CLASSES[byte]) {
            case ByteClass::plain: ++pos; break;
            case ByteClass::multibyte: {
                const std::size_t length = utf8_sequence_length(text, pos);
                if (length == 0) {
                    // How invalid sequences are replaced is the library's own: let it write them.
                    pos_ = text_.data() + start;
                    const std::string replaced = nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
                    put(replaced.data(), replaced.size());
                    return;
                }
                pos += length;
                break;
            }
            case ByteClass::escape: {
                put(text.data() + run, pos - run);
                const std::string_view escape = escape_of(byte, buffer);
                put(escape.data(), escape.size());
                run = ++pos;
                break;
            }
        }
    }
    put(text.data() + run, text.size() - run);
    put('"');
}

void JsonWriter::number(double value) {
    separate();
    if (!std::isfinite(value)) return put("null", 4);
    // The library's own shortest form (Grisu2), so that the digits are the ones its dump writes.
    std::array<char, 64> buffer{};
    const char* end = nlohmann::detail::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    put(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
}

void JsonWriter::integer(std::int64_t value) {
    separate();
    std::array<char, 24> buffer{};
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    put(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
}

void JsonWriter::boolean(bool value) {
    separate();
    if (value) {
        put("true", 4);
    } else {
        put("false", 5);
    }
}

void JsonWriter::null() {
    separate();
    put("null", 4);
}

}  // namespace zentavo::util
