#include "console/screen/TextScreen.h"

#include "console/screen/CodePageDisplay.h"

#include <algorithm>
#include <array>
#include <istream>
#include <ostream>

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

}  // namespace

TextScreen::TextScreen(std::istream& keyboard, std::ostream& screen, bool isTerminal,
                       std::function<WindowSize()> windowSize)
    : keyboard_(keyboard),
      screen_(screen),
      isTerminal_(isTerminal),
      windowSize_(std::move(windowSize)) {}

void TextScreen::write(std::string_view bytes) {
    screen_.write(bytes.data(), bytes.size());
}

void TextScreen::setColors(int foreground, int background) {
    if (foreground >= 0) foreground_ = foreground & 15;
    if (background >= 0) background_ = background & 15;
    if (isTerminal_) write(sgr(foreground_, background_));
}

void TextScreen::clearScreen() {
    atLineStart_ = true;
    if (!isTerminal_) return;
    // Many terminals erase with the default background rather than the current one, so the
    // window is painted with blanks after the erase.
    const WindowSize size = windowSize_();
    std::string paint = sgr(foreground_, background_) + "\x1b[H\x1b[2J";
    const std::string row(static_cast<std::size_t>(std::max(size.columns, 1)), ' ');
    for (int r = 1; r <= std::max(size.rows, 1); ++r)
        paint += "\x1b[" + std::to_string(r) + ";1H" + row;
    paint += "\x1b[H";
    write(paint);
    screen_.flush();
}

void TextScreen::putText(std::string_view text) {
    if (text.empty()) return;
    write(mazovia::toUtf8(text));
    atLineStart_ = false;
}

void TextScreen::putNumber(Score value) {
    putText(numberForm(value));
}
void TextScreen::putNumber(std::int16_t value) {
    putText(numberForm(value));
}

void TextScreen::endLine() {
    write(isTerminal_ ? "\r\n" : "\n");
    atLineStart_ = true;
}

std::string TextScreen::readLine(std::string_view prompt) {
    putText(prompt);
    screen_.flush();
    std::string line;
    if (!inputEnded_) {
        std::getline(keyboard_, line);
        // A last line without its line end still counts as an entry.
        if (!keyboard_ || keyboard_.eof()) inputEnded_ = true;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The terminal's own echo has already moved the cursor to the next line unless the input
    // ended mid-line; off a terminal the entry is echoed so the transcript shows it.
    if (!isTerminal_) write(mazovia::toUtf8(mazovia::fromUtf8(line)));
    if (!isTerminal_ || inputEnded_) {
        endLine();
    }
    atLineStart_ = true;
    screen_.flush();
    return line;
}

Score TextScreen::readNumber(std::string_view prompt) {
    for (;;) {
        const std::string line = readLine(prompt);
        const auto first = line.find_first_not_of(" \t");
        if (first == std::string::npos) return 0;
        std::string number = line.substr(first, line.find_last_not_of(" \t") - first + 1);
        // A Polish player writes 4,5 for four and a half.
        if (const auto comma = number.find(','); comma != std::string::npos) number[comma] = '.';
        if (const auto value = parseDecimal(number)) return *value;
        if (inputEnded_) return 0;
        putText(notANumber);
        endLine();
    }
}

Text TextScreen::readText(std::string_view prompt) {
    return mazovia::fromUtf8(readLine(prompt));
}
