/*
 * Checks how numbers are written for the screen and the score file, and how decimal text is read
 * back. The two directions meet in the round trip, where the output of numberForm, without its
 * blanks, must parse to the same float.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "common/NumberForm.h"

namespace {

TEST(NumberForm, WholeNumbersAreSignDigitsBlank) {
    struct Case {
        Score value;
        const char* shown;
    };
    const Case cases[] = {
        {0, " 0 "},     {7, " 7 "},      {120, " 120 "},      {-5, "-5 "}, {9'999'999, " 9999999 "},
        {-0.0f, " 0 "}, {-120, "-120 "}, {1e6f, " 1000000 "},
    };
    for (const auto& c : cases) EXPECT_EQ(numberForm(c.value), c.shown) << c.value;
    // The 16-bit form is checked at its lowest value too, whose positive counterpart, 32768, does
    // not fit the type.
    EXPECT_EQ(numberForm(std::int16_t{7}), " 7 ");
    EXPECT_EQ(numberForm(std::int16_t{-32768}), "-32768 ");
}

TEST(NumberForm, OtherNumbersReadBackToTheSameFloat) {
    // 16777217 is one above 2 to the power 24, so the float literal itself is already rounded to
    // 16777216.
    const Score values[] = {4.5f,    0.1f,   -2.75f,      1.0f / 3,       12345678.0f, 123456789.0f,
                            3.4e38f, 1e-30f, 16777217.0f, -98'765'432.1f, 1e-45f};
    for (const Score v : values) {
        const std::string shown = numberForm(v);
        ASSERT_GE(shown.size(), 3u);
        EXPECT_EQ(shown.front(), v < 0 ? '-' : ' ');
        EXPECT_EQ(shown.back(), ' ');
        // Takes off the closing blank and, unless there is a minus, the leading one, since
        // parseDecimal refuses blanks: " 4.5 " becomes "4.5".
        const auto back =
            parseDecimal(std::string_view(shown).substr(0, shown.size() - 1).substr(v < 0 ? 0 : 1));
        ASSERT_TRUE(back) << shown;
        EXPECT_EQ(std::bit_cast<std::uint32_t>(*back), std::bit_cast<std::uint32_t>(v)) << shown;
    }
    EXPECT_EQ(numberForm(4.5f), " 4.5 ");
}

TEST(NumberForm, ParsesOnlyDecimalNumbers) {
    struct Case {
        const char* text;
        std::optional<Score> value;
    };
    // Out of range is treated differently at each end: 1e39 is too large and gives no value, while
    // 1e-50 is too small and gives zero.
    const Case cases[] = {
        {"12", 12},         {"+3", 3},     {"-2.5", -2.5f}, {".5", 0.5f}, {"5.", 5},
        {"1e3", 1000},      {"-0", -0.0f}, {"0007", 7},     {"1e39", {}}, {"1e-50", 0},
        {"-1e-400", -0.0f}, {"-1e39", {}}, {"nan", {}},     {"inf", {}},  {"-infinity", {}},
        {"0x10", {}},       {"--5", {}},   {"4,5", {}},     {"", {}},     {"-", {}},
        {"1.2.3", {}},      {" 5", {}},    {"5 ", {}},      {"e5", {}},   {".", {}},
        {"1e", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parseDecimal(c.text), c.value) << '"' << c.text << '"';
}

}  // namespace
