#pragma once
// The game's screen and keyboard: colour text written along the current line, and whole lines
// read after a prompt. It works over byte streams, so a test can drive it with a script and read
// back a transcript. On a terminal the colours are ANSI SGR sequences and the terminal echoes
// what is typed; off a terminal the output is plain UTF-8 with no escape sequences and each
// entry is echoed, so the transcript reads as the screen would.

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include "common/Mazovia.h"
#include "common/NumberForm.h"

struct WindowSize {
    int columns = 80;
    int rows = 25;
};

class TextScreen {
  public:
    // `windowSize` is asked at every clear, so a resized window is painted whole.
    TextScreen(
        std::istream& keyboard, std::ostream& screen, bool isTerminal,
        std::function<WindowSize()> windowSize = [] { return WindowSize{}; });

    // A colour of -1 keeps its current value.
    void setColors(int foreground, int background = -1);
    void clearScreen();
    void putText(std::string_view text);
    void putNumber(Score value);
    void putNumber(std::int16_t value);
    void endLine();
    Score readNumber(std::string_view prompt);
    Text readText(std::string_view prompt);

    // True once the keyboard has reached its end (Ctrl-D, the end of a piped script): every
    // read from then on gives the empty entry at once.
    bool inputEnded() const { return inputEnded_; }
    // True when the cursor stands at the start of a line.
    bool atLineStart() const { return atLineStart_; }

  private:
    std::string readLine(std::string_view prompt);
    void write(std::string_view bytes);

    std::istream& keyboard_;
    std::ostream& screen_;
    bool isTerminal_;
    std::function<WindowSize()> windowSize_;
    int foreground_ = 7;
    int background_ = 0;
    bool inputEnded_ = false;
    bool atLineStart_ = true;
};
