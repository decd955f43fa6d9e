#pragma once
// The game's screen and keyboard: colour text written along the current line, and whole lines
// read after a prompt. It works over byte streams plus what they are shown on (`Display`), so a
// test can drive it with a script and read back a transcript. On a terminal that takes them the
// colours are ANSI SGR sequences; on any terminal the terminal echoes what is typed. Off a
// terminal, and on a dumb one, the output is plain text with no escape sequences; off a
// terminal each entry is echoed too, so the transcript reads as the screen would. Texts reach
// the display in its character set (console/screen/CodePageDisplay.h).

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "common/LongestEntry.h"
#include "common/Mazovia.h"
#include "common/NumberForm.h"
#include "console/screen/Display.h"

class TextScreen {
  public:
    // The bytes of an entry that are kept: the rest of a longer line is read and dropped, so
    // endless input costs no memory.
    static constexpr std::size_t longestEntry = ::longestEntry;

    // `windowSize` is asked at every clear, so a resized window is painted whole (up to the
    // largest a screen holds). `showOnResume` is given, whenever they change, the bytes that
    // put the screen back after a suspend: the colours and, while an entry is awaited, its
    // prompt on a fresh line. `beforeWaiting` is called whenever the screen is out and an entry
    // is about to be waited for: the moment for work that the screen need not wait for.
    TextScreen(
        std::istream& keyboard, std::ostream& screen, Display display,
        std::function<WindowSize()> windowSize = [] { return WindowSize{}; },
        std::function<void(std::string_view)> showOnResume = [](std::string_view) {},
        std::function<void()> beforeWaiting = [] {});

    // A colour of -1 keeps its current value.
    void setColors(int foreground, int background = -1);
    void clearScreen();
    void putText(std::string_view text);
    void putNumber(Score value);
    void putNumber(std::int16_t value);
    void endLine();
    // The number typed after `prompt`, asked again until the entry is one; an empty entry is 0.
    // Nothing when the input ends before a number: the end of input is no entry.
    std::optional<Score> readNumber(std::string_view prompt);
    Text readText(std::string_view prompt);

    // True once the keyboard has reached its end (Ctrl-D, the end of a piped script): every
    // read from then on gives the empty entry at once.
    bool inputEnded() const { return inputEnded_; }
    // True when the cursor stands at the start of a line.
    bool atLineStart() const { return atLineStart_; }

  private:
    // Nothing when the input has ended before the entry.
    std::optional<std::string> readLine(std::string_view prompt);
    void write(std::string_view bytes);
    void publishResume(std::optional<std::string_view> awaitedPrompt);

    std::istream& keyboard_;
    std::ostream& screen_;
    Display display_;
    std::function<WindowSize()> windowSize_;
    std::function<void(std::string_view)> showOnResume_;
    std::function<void()> beforeWaiting_;
    int foreground_ = 7;
    int background_ = 0;
    bool inputEnded_ = false;
    bool atLineStart_ = true;
};
