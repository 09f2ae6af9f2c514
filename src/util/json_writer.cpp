#include "util/json_writer.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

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

void append_escape(std::string& out, unsigned char byte) {
    switch (byte) {
        case '"': out += "\\\""; return;
        case '\\': out += "\\\\"; return;
        case '\b': out += "\\b"; return;
        case '\t': out += "\\t"; return;
        case '\n': out += "\\n"; return;
        case '\f': out += "\\f"; return;
        case '\r': out += "\\r"; return;
        default: break;
    }
    static constexpr char HEX[] = "0123456789abcdef";
    const char escape[] = {'\\', 'u', '0', '0', HEX[byte >> 4], HEX[byte & 15]};
    out.append(escape, sizeof escape);
}

}  // namespace

void JsonWriter::before_value() {
    if (needs_comma_) out_ += ',';
    needs_comma_ = true;
}

void JsonWriter::begin_array() {
    before_value();
    out_ += '[';
    needs_comma_ = false;
}

void JsonWriter::end_array() {
    out_ += ']';
    needs_comma_ = true;
}

void JsonWriter::begin_object() {
    before_value();
    out_ += '{';
    needs_comma_ = false;
}

void JsonWriter::end_object() {
    out_ += '}';
    needs_comma_ = true;
}

void JsonWriter::key(std::string_view name) {
    // Member names are mostly short and plain: comma, quotes and colon in one piece.
    constexpr std::size_t SHORT = 48;
    const bool plain = name.size() <= SHORT && std::all_of(name.begin(), name.end(), [](char c) {
                           return BYTE_CLASSES[static_cast<unsigned char>(c)] == ByteClass::plain;
                       });
    if (!plain) {
        string(name);
        out_ += ':';
    } else {
        std::array<char, SHORT + 4> piece{};
        std::size_t length = 0;
        if (needs_comma_) piece[length++] = ',';
        piece[length++] = '"';
        length = static_cast<std::size_t>(std::copy(name.begin(), name.end(), piece.begin() + static_cast<std::ptrdiff_t>(length)) - piece.begin());
        piece[length++] = '"';
        piece[length++] = ':';
        out_.append(piece.data(), length);
    }
    needs_comma_ = false;
}

void JsonWriter::string(std::string_view text) {
    before_value();
    const std::size_t start = out_.size();
    out_ += '"';
    std::size_t run = 0;  // start of the bytes not yet copied
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        switch (BYTE_CLASSES[byte]) {
            case ByteClass::plain: ++pos; break;
            case ByteClass::multibyte: {
                const std::size_t length = utf8_sequence_length(text, pos);
                if (length == 0) {
                    // How invalid sequences are replaced is the library's own: let it write them.
                    out_.resize(start);
                    out_ += nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
                    return;
                }
                pos += length;
                break;
            }
            case ByteClass::escape:
                out_.append(text.data() + run, pos - run);
                append_escape(out_, byte);
                run = ++pos;
                break;
        }
    }
    out_.append(text.data() + run, text.size() - run);
    out_ += '"';
}

void JsonWriter::number(double value) {
    before_value();
    if (!std::isfinite(value)) {
        out_ += "null";
        return;
    }
    // The library's own shortest form (Grisu2), so that the digits are the ones its dump writes.
    std::array<char, 64> buffer{};
    const char* end = nlohmann::detail::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    out_.append(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
}

void JsonWriter::integer(std::int64_t value) {
    before_value();
    std::array<char, 24> buffer{};
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    out_.append(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
}

void JsonWriter::boolean(bool value) {
    before_value();
    out_ += value ? "true" : "false";
}

void JsonWriter::null() {
    before_value();
    out_ += "null";
}

}  // namespace zentavo::util
