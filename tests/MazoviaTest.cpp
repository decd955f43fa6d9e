#include "console/screen/CodePageDisplay.h"

#include <gtest/gtest.h>

namespace {

TEST(Mazovia, PolishLettersCompileToTheirBytes) {
    EXPECT_EQ("ąćęłńóśźż"_mz, "\x86\x8D\x91\x92\xA4\xA2\x9E\xA6\xA7");
    EXPECT_EQ("ĄĆĘŁŃÓŚŹŻ"_mz, "\x8F\x95\x90\x9C\xA5\xA3\x98\xA0\xA1");
    EXPECT_EQ(" punktów."_mz.size(), 9u);
}

TEST(Mazovia, EveryByteShowsAsAPrintableCharacterAndReadsBack) {
    for (int b = 0; b < 256; ++b) {
        const std::string byte(1, static_cast<char>(b));
        const std::string shown = mazovia::toUtf8(byte);
        for (const char c : shown) {
            const auto u = static_cast<unsigned char>(c);
            EXPECT_FALSE(u < 0x20 || u == 0x7F) << "byte " << b;
        }
        // No C1 control either (U+0080-U+009F is C2 80-C2 9F in UTF-8).
        EXPECT_FALSE(shown.size() == 2 && static_cast<unsigned char>(shown[0]) == 0xC2 &&
                     static_cast<unsigned char>(shown[1]) < 0xA0)
            << "byte " << b;
        // Byte 0 shows as a blank and so comes back as one.
        EXPECT_EQ(mazovia::fromUtf8(shown), b == 0 ? std::string(" ") : byte) << "byte " << b;
    }
}

TEST(Mazovia, TypedTextBecomesMazoviaWithQuestionMarksForTheRest) {
    struct Case {
        std::string typed;
        std::string stored;
    };
    const Case cases[] = {
        {"Łukasz Żółć", "\x9Cukasz \xA1\xA2\x92\x8D"},
        {"Ola", "Ola"},
        {"\x1b[31m", "\x1b[31m"},  // kept as bytes; shown as the PC's arrow glyph, not an escape
        {"€uro", "?uro"},          // no Mazovia byte
        {"\xff", "?"},             // not UTF-8 at all
        {"a\xc3", "a?"},           // cut short
        {"\xc0\xaf", "??"},        // overlong form of "/"
        {"\xed\xa0\x80", "???"},   // a surrogate
        {"\xf4\x90\x80\x80", "????"},  // beyond U+10FFFF
        {"☺", "\x01"},                 // the PC's glyph for byte 1
    };
    for (const auto& c : cases) EXPECT_EQ(mazovia::fromUtf8(c.typed), c.stored) << c.typed;
}

TEST(Mazovia, EscapeSequencesInATextNeverReachTheTerminal) {
    const std::string shown = mazovia::toUtf8("\x1b]0;owned\x07\x1b[2J\r\n\x7f\x9b");
    EXPECT_EQ(shown.find('\x1b'), std::string::npos);
    EXPECT_EQ(shown, "←]0;owned•←[2J♪◙⌂¢");
}

}  // namespace
