#include <gtest/gtest.h>

#include "console/screen/CodePageDisplay.h"

namespace {

TEST(Mazovia, PolishLettersCompileToTheirBytes) {
    EXPECT_EQ("ąćęłńóśźż"_mz, "\x86\x8D\x91\x92\xA4\xA2\x9E\xA6\xA7");
    EXPECT_EQ("ĄĆĘŁŃÓŚŹŻ"_mz, "\x8F\x95\x90\x9C\xA5\xA3\x98\xA0\xA1");
    EXPECT_EQ(" punktów."_mz.size(), 9u);
}

TEST(Mazovia, EveryByteShowsAsAPrintableCharacterAndReadsBack) {
    for (int b = 0; b < 256; ++b) {
        const std::string byte(1, static_cast<char>(b));
        const std::string shown = mazovia::toTerminal(byte, Charset::utf8);
        for (const char c : shown) {
            const auto u = static_cast<unsigned char>(c);
            EXPECT_FALSE(u < 0x20 || u == 0x7F) << "byte " << b;
        }
        // No C1 control either (U+0080-U+009F is C2 80-C2 9F in UTF-8).
        EXPECT_FALSE(shown.size() == 2 && static_cast<unsigned char>(shown[0]) == 0xC2 &&
                     static_cast<unsigned char>(shown[1]) < 0xA0)
            << "byte " << b;
        // Byte 0 shows as a blank and so comes back as one.
        EXPECT_EQ(mazovia::fromTerminal(shown, Charset::utf8), b == 0 ? std::string(" ") : byte)
            << "byte " << b;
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
    for (const auto& c : cases)
        EXPECT_EQ(mazovia::fromTerminal(c.typed, Charset::utf8), c.stored) << c.typed;
}

TEST(Mazovia, EscapeSequencesInATextNeverReachTheTerminal) {
    const std::string shown =
        mazovia::toTerminal("\x1b]0;owned\x07\x1b[2J\r\n\x7f\x9b", Charset::utf8);
    EXPECT_EQ(shown.find('\x1b'), std::string::npos);
    EXPECT_EQ(shown, "←]0;owned•←[2J♪◙⌂¢");
}

TEST(Mazovia, PolishLettersInEachCharacterSet) {
    struct Case {
        Charset charset;
        std::string shown;  // of "ąćęłńóśźż ĄĆĘŁŃÓŚŹŻ", and typed back as the same letters
        std::string typedBack;
    };
    const std::string letters(" ąćęłńóśźż ĄĆĘŁŃÓŚŹŻ"_mz.substr(1));
    const Case cases[] = {
        {Charset::utf8, "ąćęłńóśźż ĄĆĘŁŃÓŚŹŻ", letters},
        {Charset::iso8859_2,
         "\xB1\xE6\xEA\xB3\xF1\xF3\xB6\xBC\xBF \xA1\xC6\xCA\xA3\xD1\xD3\xA6\xAC\xAF", letters},
        {Charset::ascii, "acelnoszz ACELNOSZZ", "acelnoszz ACELNOSZZ"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mazovia::toTerminal(letters, c.charset), c.shown);
        EXPECT_EQ(mazovia::fromTerminal(c.shown, c.charset), c.typedBack);
    }
}

TEST(Mazovia, NoEightBitControlReachesATerminalThatIsNotUtf8) {
    for (const Charset charset : {Charset::iso8859_2, Charset::ascii}) {
        for (int b = 0; b < 256; ++b) {
            const std::string shown =
                mazovia::toTerminal(std::string(1, static_cast<char>(b)), charset);
            ASSERT_EQ(shown.size(), 1u) << "byte " << b;
            const auto u = static_cast<unsigned char>(shown[0]);
            EXPECT_FALSE(u < 0x20 || (u >= 0x7F && u < 0xA0)) << "byte " << b;
            if (charset == Charset::ascii) {
                EXPECT_LT(u, 0x80) << "byte " << b;
            }
        }
    }
    // Glyphs the set lacks show as "?"; typed bytes that are no letter of the set stay "?".
    EXPECT_EQ(mazovia::toTerminal("\x01\x9B\xDB", Charset::iso8859_2), "???");
    EXPECT_EQ(mazovia::fromTerminal("\x9B\xB1\xE6", Charset::ascii), "???");
    EXPECT_EQ(mazovia::fromTerminal("\x9B\xC5\xE4", Charset::iso8859_2), "??\x84");
}

TEST(Mazovia, OutsideTextIsRecodedWithoutControls) {
    EXPECT_EQ(recodeOutsideText("d\x9b"
                              "31m-\xc5\x9b\n",
                              Charset::utf8, Charset::utf8),
              "d?31m-ś\n");
    EXPECT_EQ(recodeOutsideText("\u201Ehi.dat\u201D \u0085\x1b", Charset::utf8, Charset::iso8859_2),
              "\"hi.dat\" ??");
    EXPECT_EQ(recodeOutsideText("\xB6\xE6\x9B", Charset::iso8859_2, Charset::utf8), "ść?");
}

}  // namespace
