// The JSON writer gives, byte for byte, what the JSON library's compact dump gives for the same
// values (the answers clients read were always written by the library).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "util/json_input.h"
#include "util/json_writer.h"

namespace zentavo::util {
namespace {

using nlohmann::json;

std::string dumped(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

TEST(JsonWriter, TextsAreEscapedAsTheLibraryEscapesThem) {
    std::string every_ascii;
    for (int byte = 0; byte < 0x80; ++byte) every_ascii += static_cast<char>(byte);
    const std::vector<std::string> texts{
        "",
        "Wochenmarkt",
        "Zitat \"x\", Pfad C:\\Belege/2026",
        every_ascii,
        "Müller zahlt 3 € für 𝄞 und ß",
        // Invalid UTF-8, replaced the library's way: a stray byte, a sequence cut short at the
        // end or by an ASCII byte, overlong forms, a surrogate, a code point beyond Unicode.
        "\xff",
        "Caf\xe9 au lait",
        "ab\xc3",
        "\xc3\x28",
        "\xe2\x82",
        "\xe2\x82\xac\xe2\x82",
        "\xc0\xaf",
        "\xe0\x80\xaf",
        "\xed\xa0\x80",
        "\xf4\x90\x80\x80",
        "\xf0\x9f\x98",
        "ok\x80ok\xe2\x82\xac\xff\"\n\x01",
    };
    for (const std::string& text : texts) {
        // Plain runs are passed over eight bytes at a time: each text also behind and before
        // runs of every length up to two words.
        for (std::size_t run = 0; run <= 17; run += text.empty() ? std::size_t{17} : std::size_t{1}) {
            const std::string plain(run, 'a');
            for (const std::string& shifted : {text, plain + text, text + plain, plain + text + plain}) {
                JsonWriter writer;
                writer.string(shifted);
                EXPECT_EQ(writer.take(), dumped(shifted)) << ::testing::PrintToString(shifted);
            }
        }
    }
}

TEST(JsonWriter, NumbersHaveTheLibrarysDigits) {
    const std::vector<double> reals{0.0,     -0.0,    1.0,    12.5,   -12.5, 0.1,     0.1 + 0.2, 3000.0 - 12.5, 1e21,   1e-7,
                                    2.675,   1.0 / 3, 1e300,  5e-324, 123456789.12, -0.005, 100.0, 1e16, 9007199254740993.0,
                                    std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                    -std::numeric_limits<double>::infinity()};
    for (const double value : reals) {
        JsonWriter writer;
        writer.number(value);
        EXPECT_EQ(writer.take(), dumped(value)) << value;
    }
    for (const std::int64_t value : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{42}, std::numeric_limits<std::int64_t>::min(),
                                     std::numeric_limits<std::int64_t>::max()}) {
        JsonWriter writer;
        writer.integer(value);
        EXPECT_EQ(writer.take(), dumped(value)) << value;
    }
}

TEST(JsonWriter, DocumentsReadAsTheLibraryWritesThem) {
    JsonWriter writer;
    writer.begin_array();
    writer.begin_object();
    writer.key("a\"b");
    writer.string("x\ty");
    writer.key("leer");
    writer.begin_array();
    writer.end_array();
    writer.key("liste");
    writer.begin_array();
    writer.integer(1);
    writer.null();
    writer.boolean(true);
    writer.boolean(false);
    writer.begin_object();
    writer.end_object();
    writer.number(2.5);
    writer.end_array();
    writer.end_object();
    writer.begin_object();
    writer.key("z");
    writer.string("\xff");
    writer.end_object();
    writer.end_array();
    using ordered = nlohmann::ordered_json;
    const ordered expected = ordered::array(
        {{{"a\"b", "x\ty"}, {"leer", ordered::array()}, {"liste", {1, nullptr, true, false, ordered::object(), 2.5}}}, {{"z", "\xff"}}});
    EXPECT_EQ(writer.take(), expected.dump(-1, ' ', false, json::error_handler_t::replace));
    EXPECT_EQ(writer.take(), "");  // empty again after taking

    // Far more than the writer's first room, values and member names of every kind.
    json many = json::array();
    writer.begin_array();
    for (int i = 0; i < 3000; ++i) {
        const std::string text = std::string(static_cast<std::size_t>(i % 97), 'x') + "\"\n\xc3\xa4" + std::to_string(i);
        many.push_back({{"n", i}, {"t\tx", text}});
        writer.begin_object();
        writer.key("n");
        writer.integer(i);
        writer.key("t\tx");
        writer.string(text);
        writer.end_object();
    }
    writer.end_array();
    EXPECT_EQ(writer.take(), dumped(many));
}

TEST(JsonDepth, CountsOnlyBracketsOutsideStrings) {
    const std::string deep65 = std::string(65, '[') + std::string(65, ']');
    const std::string deep64 = std::string(64, '{');
    const std::vector<std::pair<std::string, bool>> cases{
        {deep65, false},
        {deep65.substr(1, 128), true},                                            // 64 levels
        {"[\"" + std::string(100, '[') + "\"]", true},                          // brackets in a string
        {R"(["\"", [)" + std::string(70, '[') + "]", false},                    // an escaped quote ends no string
        {R"(["\\", )" + std::string(70, '[') + "]", false},                     // an escaped backslash does
        {std::string(200, ']') + deep65.substr(1, 128), true},                  // closers first do not lower the count
        {deep64, true},
    };
    for (const auto& [text, within] : cases) EXPECT_EQ(json_depth_within(text), within) << text.substr(0, 40);
    EXPECT_TRUE(parse_json_bounded(deep65).is_discarded());
    EXPECT_EQ(parse_json_bounded(R"({"a":[1]})")["a"][0], 1);
}

}  // namespace
}  // namespace zentavo::util
