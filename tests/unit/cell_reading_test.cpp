// Date and amount cells read as the user names their writing.
#include <gtest/gtest.h>

#include <optional>

#include "importing/cell_reading.h"

namespace zentavo::importing {
namespace {

using namespace std::chrono;

TEST(DatePattern, GermanAndEnglishLettersBecomeAReadingOthersAreRefused) {
    // J and T stand for year and day just as Y and D do, in upper or lower case, and blanks around
    // the pattern are dropped. Two letters for the year give %y, four give %Y. A repeated part, a
    // time or a finished format string is refused.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"TT.MM.JJJJ", "%d.%m.%Y"}, {"jjjj/mm/tt", "%Y/%m/%d"}, {"DD-MM-YY", "%d-%m-%y"}, {" MM/TT/JJJJ ", "%m/%d/%Y"},
        {"TT.MM.", std::nullopt},  // no year
        {"TT.TT.JJJJ", std::nullopt}, {"TT.MM.JJJJ hh:mm", std::nullopt}, {"%d.%m.%Y", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& [pattern, format] : cases) EXPECT_EQ(date_pattern_format(pattern), format) << pattern;
}

TEST(DateCell, ThePatternChosenDecidesAutomaticReadsYearFirstAsWell) {
    // A null pattern stands for automatic reading, passed on as an empty format. The dereference
    // needs a pattern that date_pattern_format accepts.
    const auto reading = [](const char* pattern) { return CellReading{pattern == nullptr ? "" : *date_pattern_format(pattern), 0}; };
    const year_month_day november2{year{2025}, month{11}, day{2}};
    EXPECT_EQ(read_date_cell("02.11.2025", reading(nullptr)), november2);
    EXPECT_EQ(read_date_cell("2025/11/02", reading(nullptr)), november2);
    EXPECT_EQ(read_date_cell("11/02/2025", reading("MM/TT/JJJJ")), november2);
    EXPECT_EQ(read_date_cell("02.11.25", reading("TT.MM.JJ")), november2);
    // 25 cannot be a month, and automatic reading does not try month first.
    EXPECT_EQ(read_date_cell("11/25/2025", reading(nullptr)), std::nullopt);
    EXPECT_EQ(read_date_cell("02.11.2025", reading("JJJJ/MM/TT")), std::nullopt);
}

TEST(AmountCell, TheDecimalMarkDecidesAndWhatIsNoNumberIsRefused) {
    // Mark 0 leaves the decision to the text: with both signs present, the last one is the decimal
    // mark. With a mark given, "1.234" is 1234 for a comma and 1.234 for a point.
    const std::tuple<const char*, char, std::optional<double>> cases[] = {
        {"-1.234,56", 0, -1234.56},     {"1,234.56", 0, 1234.56},  {"(12,50 €)", 0, -12.5}, {"+7 EUR", 0, 7.0},
        {"1.234", ',', 1234.0},         {"1.234", '.', 1.234},      {"1'234.50", '.', 1234.5},
        {"n. v.", 0, std::nullopt},     {"12,5x", 0, std::nullopt}, {"", 0, std::nullopt},  {"1,2,3", ',', std::nullopt},
    };
    for (const auto& [text, mark, amount] : cases) {
        const std::optional<double> read = read_amount_cell(text, CellReading{"", mark});
        // Has to end the test on a mismatch, because an empty result would be dereferenced below.
        ASSERT_EQ(read.has_value(), amount.has_value()) << text;
        if (amount) {
            EXPECT_DOUBLE_EQ(*read, *amount) << text;
        }
    }
}

}  // namespace
}  // namespace zentavo::importing
