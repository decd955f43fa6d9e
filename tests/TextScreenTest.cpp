/*
 * Drives a TextScreen with typed input from a string and compares the exact bytes it writes. The
 * Screen helper ties together the keyboard, the output, a fixed window size and a record of what
 * the screen hands over for a resume. The cases cover reading of entries, the end of input,
 * character sets, and the differences between plain output, a full terminal and one without
 * control sequences.
 */
#include <gtest/gtest.h>

#include <ios>
#include <istream>
#include <optional>
#include <sstream>
#include <vector>

#include "console/screen/TextScreen.h"

namespace {

struct Screen {
    // The one flag sets both of Display's switches; a terminal that takes no control sequences
    // needs the other constructor, with {true, false, ...}.
    explicit Screen(std::string typed, bool isTerminal = false)
        : Screen(std::move(typed), Display{isTerminal, isTerminal, Charset::utf8}) {}
    // The resume callback captures this, so a Screen must stay where it was built.
    Screen(std::string typed, Display display, WindowSize size = {10, 3})
        : keyboard(std::move(typed)),
          screen(
              keyboard, output, display, [size] { return size; },
              [this](std::string_view bytes) { resumes.emplace_back(bytes); }) {}
    // The streams and resumes are declared before the screen, which is built on them, so they
    // exist first and are destroyed last.
    std::istringstream keyboard;
    std::ostringstream output;
    std::vector<std::string> resumes;  // what a suspend would find to show again
    TextScreen screen;
};

TEST(TextScreen, ItemsFollowOneAnotherOnTheLine) {
    Screen s("");
    s.screen.putText("  Ty masz "_mz);
    // The number brings a blank on either side, which together with the blanks in the texts makes
    // two before and two after the 0.
    s.screen.putNumber(Score{0});
    s.screen.putText(" punktów."_mz);
    s.screen.endLine();
    EXPECT_EQ(s.output.str(), "  Ty masz  0  punktów.\n");
}

TEST(TextScreen, PromptsAreWrittenAsTheyStandAndEntriesEndTheLine) {
    Screen s("3\n4\n");
    EXPECT_EQ(s.screen.readNumber(" "_mz), 3);
    EXPECT_EQ(s.screen.readNumber(""_mz), 4);
    EXPECT_EQ(s.output.str(), " 3\n4\n");
}

TEST(TextScreen, NumberEntry) {
    struct Case {
        const char* typed;
        std::optional<Score> value;  // nothing: the input ended before a number
        int retries;
    };
    // A blank line counts as 0, and a comma works as a decimal point. 1e39 is past the range of a
    // 32-bit float and is refused like nan, inf and 0x10, which makes four retries before the 2. A
    // last line without a newline still counts if it is a number, but "abc" cut off by the end of
    // input gives nothing and no retry message.
    const Case cases[] = {
        {"7\n", 7, 0},
        {"  7  \n", 7, 0},
        {"\n", 0, 0},
        {"   \n", 0, 0},
        {"4.5\n", 4.5f, 0},
        {"4,5\n", 4.5f, 0},
        {"-3\r\n", -3, 0},
        {"abc\n5\n", 5, 1},
        {"1e39\nnan\ninf\n0x10\n2\n", 2, 4},
        {"--5\n4,5,6\n8\n", 8, 2},
        {"9", 9, 0},
        {" ", 0, 0},
        {"", std::nullopt, 0},
        {"abc", std::nullopt, 0},
        {"abc\n", std::nullopt, 1},
    };
    for (const auto& c : cases) {
        Screen s(c.typed);
        EXPECT_EQ(s.screen.readNumber(" "_mz), c.value) << c.typed;
        std::size_t retries = 0;
        // Each refused entry shows the message once, so its occurrences in the output are the
        // retries.
        for (auto pos = s.output.str().find("To nie jest liczba"); pos != std::string::npos;
             pos = s.output.str().find("To nie jest liczba", pos + 1))
            ++retries;
        EXPECT_EQ(retries, static_cast<std::size_t>(c.retries)) << c.typed;
    }
}

TEST(TextScreen, EndOfInputGivesTheEmptyEntryAtOnce) {
    Screen s("Ola");
    EXPECT_EQ(s.screen.readText(" "_mz), "Ola");
    EXPECT_TRUE(s.screen.inputEnded());
    EXPECT_EQ(s.screen.readText(" "_mz), "");
    EXPECT_EQ(s.screen.readNumber(" "_mz), std::nullopt);
}

// A keyboard whose reads fail (its terminal hung up, which a game under nohup outlives) has
// ended, as the file buffer of the standard input reports it: by throwing.
TEST(TextScreen, AKeyboardThatFailsHasEnded) {
    struct HungUp : std::streambuf {
        // An istream's own read functions catch this and set badbit, while a read straight from
        // the buffer lets it through; the screen must treat the keyboard as ended.
        int_type underflow() override { throw std::ios_base::failure("Input/output error"); }
    } hungUp;
    std::istream keyboard(&hungUp);
    std::ostringstream output;
    TextScreen screen(keyboard, output, Display{});
    EXPECT_EQ(screen.readNumber(" "_mz), std::nullopt);
    EXPECT_TRUE(screen.inputEnded());
    EXPECT_EQ(screen.readText(" "_mz), "");
}

// A line of any length costs a few KiB: its start is the entry, the rest is dropped.
TEST(TextScreen, AnOverlongLineIsTheEntryItStartsWith) {
    const std::string rest(1 << 20, ' ');
    // Three long lines, the last one without a newline. Whatever is cut from the first must be
    // skipped up to its newline, or the number prompt after it would read the leftover x's.
    Screen s("Ola" + std::string(1 << 20, 'x') + "\n7" + rest + "\n3" + rest);
    const Text name = s.screen.readText(""_mz);
    EXPECT_EQ(name, "Ola" + std::string(TextScreen::longestEntry - 3, 'x'));
    EXPECT_EQ(s.screen.readNumber(""_mz), 7);
    EXPECT_EQ(s.screen.readNumber(""_mz), 3);
    EXPECT_TRUE(s.screen.inputEnded());
}

TEST(TextScreen, TypedTextIsStoredAsMazoviaAndEchoedHarmlessly) {
    Screen s("Żółć \x1b[2J\n");
    // The escape character is kept in the stored text; only the echo replaces it, with an arrow.
    EXPECT_EQ(s.screen.readText(""_mz), "\xA1\xA2\x92\x8D \x1b[2J");
    EXPECT_EQ(s.output.str(), "Żółć ←[2J\n");
}

TEST(TextScreen, OffATerminalNothingButText) {
    Screen s("1\n");
    s.screen.setColors(1, 10);
    s.screen.clearScreen();
    // Raw control bytes come out as visible signs, and the colour and clear calls before this add
    // nothing to the output.
    s.screen.putText(std::string("\x1b\x07\x9b"));
    s.screen.readNumber(" "_mz);
    EXPECT_EQ(s.output.str().find('\x1b'), std::string::npos);
    EXPECT_EQ(s.output.str(), "←•¢ 1\n");
}

TEST(TextScreen, PcColoursBecomeAnsiColours) {
    struct Case {
        int foreground;
        int background;
        const char* sgr;
    };
    // PC colours have blue as 1 and red as 4, ANSI the other way round, so 1 becomes 34 and 4
    // becomes 31. From 8 up the bright codes apply: background 10 is 100 + 2 = 102. A -1 keeps the
    // colour set before, so these rows depend on their order and share one Screen.
    const Case cases[] = {
        {1, 10, "\x1b[34;102m"}, {4, -1, "\x1b[31;102m"}, {7, 8, "\x1b[37;100m"},
        {14, 6, "\x1b[93;43m"},  {-1, 3, "\x1b[93;46m"},  {0, 15, "\x1b[30;107m"},
    };
    Screen s("", true);
    for (const auto& c : cases) {
        s.output.str("");
        s.screen.setColors(c.foreground, c.background);
        EXPECT_EQ(s.output.str(), c.sgr);
    }
}

TEST(TextScreen, ClearPaintsTheWholeWindowInTheBackground) {
    Screen s("", true);
    s.screen.setColors(1, 10);
    s.output.str("");
    s.screen.clearScreen();
    // Terminals differ in whether erasing uses the current background, so each of the 3 rows is
    // also overwritten with 10 blanks before the cursor goes home.
    EXPECT_EQ(s.output.str(),
              "\x1b[34;102m\x1b[H\x1b[2J"
              "\x1b[1;1H          \x1b[2;1H          \x1b[3;1H          \x1b[H");
}

TEST(TextScreen, OnATerminalTheTerminalEchoesTheEntry) {
    Screen s("5\n", true);
    EXPECT_EQ(s.screen.readNumber(" "_mz), 5);
    // Only the prompt is written: a second echo of the 5 would show it twice.
    EXPECT_EQ(s.output.str(), " ");
    s.screen.putText("x"_mz);
    s.screen.endLine();
    EXPECT_EQ(s.output.str(), " x\r\n");
}

TEST(TextScreen, AHugeWindowIsPaintedOnlyAsFarAsAScreenGoes) {
    Screen s("", Display{true, true, Charset::utf8}, WindowSize{65535, 65535});
    s.screen.clearScreen();
    const std::string painted = s.output.str();
    // The bound is 512 rows of 1024 blanks, up to 16 bytes a row to move the cursor, and 64 for
    // the rest: 532544 bytes instead of some 4 GB.
    EXPECT_LT(painted.size(), 1024u * 512u + 512u * 16u + 64u);
    EXPECT_NE(painted.find("\x1b[512;1H"), std::string::npos);
    EXPECT_EQ(painted.find("\x1b[513;1H"), std::string::npos);
}

TEST(TextScreen, ADumbTerminalGetsPlainTextAndEchoesItself) {
    Screen s("Ola\n", Display{true, false, Charset::utf8});
    s.screen.setColors(1, 10);
    s.screen.clearScreen();
    s.screen.putText("Zgadłeś!"_mz);
    s.screen.endLine();
    EXPECT_EQ(s.screen.readText(" "_mz), "Ola");
    // Colours and clearing leave no trace, but the line still ends in \r\n and the entry is not
    // echoed, as on a full terminal.
    EXPECT_EQ(s.output.str(), "Zgadłeś!\r\n ");
}

TEST(TextScreen, TextsAndEntriesInTheDisplaysCharacterSet) {
    Screen s("\xA3ukasz\n", Display{false, false, Charset::iso8859_2});
    s.screen.putText("ś"_mz);
    // The same letter is A3 as typed and echoed in ISO 8859-2 but 9C as stored, so the entry is
    // converted on the way in and again on the way out.
    EXPECT_EQ(s.screen.readText(" "_mz), "\x9Cukasz");
    EXPECT_EQ(s.output.str(), "\xB6 \xA3ukasz\n");
}

TEST(TextScreen, AResumeShowsTheColoursAndTheAwaitedPrompt) {
    Screen s("5\n", true);
    s.screen.setColors(1, 10);
    EXPECT_EQ(s.screen.readNumber(" Imię: "_mz), 5);
    // One entry for each change of state: colours set, prompt awaited, entry finished. While
    // waiting, the prompt follows on a fresh line; afterwards it must be gone, or a resume would
    // show a question already answered.
    const std::vector<std::string> resumes = {"\x1b[34;102m",
                                              "\x1b[34;102m\r\n Imię: ", "\x1b[34;102m"};
    EXPECT_EQ(s.resumes, resumes);
}

}  // namespace
