#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace zentavo::util {

// JSON written value by value straight into one text, for answers too large to build as a
// document first. The text is the one nlohmann's dump(-1, ' ', false, error_handler_t::replace)
// gives for the same values: compact, non-ASCII characters as they are, control characters as
// \u00XX escapes, invalid UTF-8 replaced by U+FFFD, numbers in the same digits.
class JsonWriter {
public:
    JsonWriter() { grow(0); }
    JsonWriter(const JsonWriter&) = delete;
    JsonWriter& operator=(const JsonWriter&) = delete;

    // Room for `bytes` of text at once, for a text whose size is known roughly: it is then not
    // grown and copied step by step. Room left unused is never touched and costs no memory.
    void reserve(std::size_t bytes) { ensure(bytes); }
    // The text written so far; the writer starts empty again.
    std::string take();

    void begin_array() { opening('['); }
    void end_array() { closing(']'); }
    void begin_object() { opening('{'); }
    void end_object() { closing('}'); }

    // A member's name; its value is the next thing written. Names are mostly literals of plain
    // ASCII: written inline, in one piece with their comma, quotes and colon.
    void key(std::string_view name) {
        if (!plain(name)) return escaped_key(name);
        ensure(name.size() + 4);
        if (needs_comma_) *pos_++ = ',';
        *pos_++ = '"';
        std::memcpy(pos_, name.data(), name.size());
        pos_ += name.size();
        *pos_++ = '"';
        *pos_++ = ':';
        needs_comma_ = false;
    }

    void string(std::string_view text);
    void number(double value);
    void integer(std::int64_t value);
    void boolean(bool value);
    void null();

private:
    static bool plain(std::string_view text) {
        for (const char c : text) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte >= 0x80 || byte == '"' || byte == '\\') return false;
        }
        return true;
    }
    // Room for `bytes` more at pos_.
    void ensure(std::size_t bytes) {
        if (static_cast<std::size_t>(end_ - pos_) < bytes) grow(bytes);
    }
    void grow(std::size_t bytes);
    void put(char c) {
        ensure(1);
        *pos_++ = c;
    }
    void put(const char* data, std::size_t size) {
        ensure(size);
        std::memcpy(pos_, data, size);
        pos_ += size;
    }
    void separate() {
        if (needs_comma_) put(',');
        needs_comma_ = true;
    }
    void opening(char bracket) {
        separate();
        put(bracket);
        needs_comma_ = false;
    }
    void closing(char bracket) {
        put(bracket);
        needs_comma_ = true;
    }
    void escaped_key(std::string_view name);

    // The text so far is text_ up to pos_; what lies beyond is room, not text.
    std::string text_;
    char* pos_ = nullptr;
    char* end_ = nullptr;
    bool needs_comma_ = false;
};

}  // namespace zentavo::util
