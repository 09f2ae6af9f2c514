#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zentavo::util {

// JSON written value by value straight into a string, for answers too large to build as a
// document first. The text is the one nlohmann's dump(-1, ' ', false, error_handler_t::replace)
// gives for the same values: compact, non-ASCII characters as they are, control characters as
// \uXXXX escapes, invalid UTF-8 replaced by U+FFFD, numbers in the same digits.
class JsonWriter {
public:
    explicit JsonWriter(std::string& out) : out_(out) {}

    void begin_array();
    void end_array();
    void begin_object();
    void end_object();
    // A member's name; its value is the next thing written.
    void key(std::string_view name);

    void string(std::string_view text);
    void number(double value);
    void integer(std::int64_t value);
    void boolean(bool value);
    void null();

private:
    void before_value();

    std::string& out_;
    bool needs_comma_ = false;
};

}  // namespace zentavo::util
