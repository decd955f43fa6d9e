// The yardstick for the game's start-up: a bare program that puts up the same first round screen
// as the game started with the starting record files (the same bytes, colours and painting, in
// the same two writes) and waits for a line. It reads no file, takes over no terminal and loads
// no audio library, so the game's start-up is measured against the cost of the screen alone.

#include <sys/ioctl.h>
#include <unistd.h>

#include <iostream>
#include <string>

int main() {
    std::ios::sync_with_stdio(false);
    winsize ws{};
    int columns = 80, rows = 25;
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
        columns = ws.ws_col;
        rows = ws.ws_row;
    }
    // Blue on light green; the window is erased, then painted with blanks in those colours.
    const std::string colours = "\x1b[34;102m";
    std::string paint = colours + colours + "\x1b[H\x1b[2J";
    const std::string row(static_cast<std::size_t>(columns), ' ');
    for (int r = 1; r <= rows; ++r) paint += "\x1b[" + std::to_string(r) + ";1H" + row;
    paint += "\x1b[H";
    std::cout << paint << std::flush;
    std::cout << " Najlepszy gracz to Jaś Wędrowniczek, ma aż  25  punktów!           \r\n"
                 "\r\n"
                 "  Ty masz  0  punktów.\r\n"
                 "\r\n"
                 " Odgadnij liczbę, od 1 do 10 (masz tylko trzy szanse!)\r\n"
                 " "
              << std::flush;
    std::string line;
    std::getline(std::cin, line);
    return 0;
}
