#include "console/screen/TextScreen.h"

#include <algorithm>
#include <array>
#include <ios>
#include <istream>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <utility>

#include "common/Bytes.h"
#include "console/screen/CodePageDisplay.h"

namespace {

// The PC palette numbers its colours blue-green-red, ANSI red-green-blue: PC 1 (blue) is ANSI
// 4, PC 4 (red) is ANSI 1. Colours 8-15 are the bright halves of 0-7.
constexpr std::array<int, 8> ansiOfPc = {0, 4, 2, 6, 1, 5, 3, 7};

std::string sgr(int foreground, int background) {
    const int fg = (foreground < 8 ? 30 : 90) + ansiOfPc[foreground % 8];
    const int bg = (background < 8 ? 40 : 100) + ansiOfPc[background % 8];
    return "\x1b[" + std::to_string(fg) + ';' + std::to_string(bg) + 'm';
}

constexpr std::string_view notANumber = " To nie jest liczba, spróbuj jeszcze raz."_mz;

// More than any screen shows: a window reporting a bigger size is painted this far, so a clear
// costs no more than on a real one.
constexpr WindowSize largestWindow{1024, 512};

// The next byte typed, or the end of input. A keyboard that fails (the terminal hung up, which
// a game started under nohup outlives) has ended too: C's stream reports that failure as the
// end, a file buffer of the stream's own by throwing.
int nextByte(std::streambuf& input) {
    try {
        return input.sbumpc();
    } catch (const std::ios_base::failure&) {
        return std::char_traits<char>::eof();
    }
}

// Reads up to the end of the line, keeping the first `longestEntry` bytes of it; false at the
// end of the input.
bool readLineStart(std::istream& keyboard, std::string& line) {
    std::streambuf& input = *keyboard.rdbuf();
    for (int c = nextByte(input); c != '\n'; c = nextByte(input)) {
        if (c == std::char_traits<char>::eof()) {
            keyboard.setstate(std::ios::eofbit);
            return false;
        }
        if (line.size() < TextScreen::longestEntry) line += static_cast<char>(c);
    }
    return true;
}

}  // namespace

TextScreen::TextScreen(std::istream& keyboard, std::ostream& screen, Display display,
                       std::function<WindowSize()> windowSize,
                       std::function<void(std::string_view)> showOnResume,
                       std::function<void()> beforeWaiting)
    : keyboard_(keyboard),
      screen_(screen),
      display_(display),
      windowSize_(std::move(windowSize)),
      showOnResume_(std::move(showOnResume)),
      beforeWaiting_(std::move(beforeWaiting)) {}

void TextScreen::write(std::string_view bytes) {
    screen_.write(bytes.data(), bytes.size());
}

void TextScreen::setColors(int foreground, int background) {
    if (foreground >= 0) foreground_ = foreground & 15;
    if (background >= 0) background_ = background & 15;
    if (display_.colours) write(sgr(foreground_, background_));
    publishResume(std::nullopt);
}

void TextScreen::publishResume(std::optional<std::string_view> awaitedPrompt) {
    std::string bytes = display_.colours ? sgr(foreground_, background_) : std::string();
    if (awaitedPrompt) bytes += "\r\n" + mazovia::toTerminal(*awaitedPrompt, display_.charset);
    showOnResume_(bytes);
}

void TextScreen::clearScreen() {
    atLineStart_ = true;
    if (!display_.colours) return;
    // Many terminals erase with the default background rather than the current one, so the
    // window is painted with blanks after the erase, row by row from one row's buffer.
    const WindowSize size = windowSize_();
    const int columns = std::clamp(size.columns, 1, largestWindow.columns);
    const int rows = std::clamp(size.rows, 1, largestWindow.rows);
    write(sgr(foreground_, background_) + "\x1b[H\x1b[2J");
    const std::string row(static_cast<std::size_t>(columns), ' ');
    for (int r = 1; r <= rows; ++r) {
        write("\x1b[" + std::to_string(r) + ";1H");
        write(row);
    }
    write("\x1b[H");
    screen_.flush();
}

void TextScreen::putText(std::string_view text) {
    if (text.empty()) return;
    write(mazovia::toTerminal(text, display_.charset));
    atLineStart_ = false;
}

void TextScreen::putNumber(Score value) {
    putText(numberForm(value));
}
void TextScreen::putNumber(std::int16_t value) {
    putText(numberForm(value));
}

void TextScreen::endLine() {
    write(display_.terminal ? "\r\n" : "\n");
    atLineStart_ = true;
}

std::optional<std::string> TextScreen::readLine(std::string_view prompt) {
    putText(prompt);
    screen_.flush();
    publishResume(prompt);
    beforeWaiting_();
    std::string line;
    // A last line without its line end still counts as an entry; the end itself is none.
    bool entered = false;
    if (!inputEnded_) {
        inputEnded_ = !readLineStart(keyboard_, line);
        entered = !inputEnded_ || !line.empty();
    }
    publishResume(std::nullopt);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The terminal's own echo has already moved the cursor to the next line unless the input
    // ended mid-line; off a terminal the entry is echoed so the transcript shows it.
    if (!display_.terminal)
        write(mazovia::toTerminal(mazovia::fromTerminal(line, display_.charset), display_.charset));
    if (!display_.terminal || inputEnded_) {
        endLine();
    }
    atLineStart_ = true;
    screen_.flush();
    if (!entered) return std::nullopt;
    return line;
}

std::optional<Score> TextScreen::readNumber(std::string_view prompt) {
    for (;;) {
        const std::optional<std::string> line = readLine(prompt);
        if (!line) return std::nullopt;
        const auto first = std::find_if_not(line->begin(), line->end(), isBlank);
        if (first == line->end()) return 0;
        const auto last = std::find_if_not(line->rbegin(), line->rend(), isBlank).base();
        std::string number(first, last);
        // A Polish player writes 4,5 for four and a half.
        if (const auto comma = number.find(','); comma != std::string::npos) number[comma] = '.';
        if (const auto value = parseDecimal(number)) return *value;
        // A last line that is no number: no other entry can follow.
        if (inputEnded_) return std::nullopt;
        putText(notANumber);
        endLine();
    }
}

Text TextScreen::readText(std::string_view prompt) {
    return mazovia::fromTerminal(readLine(prompt).value_or(""), display_.charset);
}
