#pragma once
// The terminal the game runs in: it keeps line entry with echo switched on while the game runs
// and puts everything back on every way out (a normal end, end of input, an error report, and
// Ctrl-C, SIGTERM or SIGHUP): the saved terminal modes, default colours, a visible cursor and
// the cursor on a fresh line. The screen itself stays as the game left it.
// A suspend (Ctrl-Z, or a read or write from the background) puts the same back before the game
// stops; when it is continued in the foreground the game's modes and colours return and the
// prompt that is waiting is shown again on a fresh line.

#include <string_view>

#include "console/screen/Charset.h"
#include "console/screen/Display.h"

class Terminal {
  public:
    // Takes over the terminal on `inputFd` / `outputFd`, whose locale uses `localeCharset`, and
    // installs the signal handlers.
    Terminal(int inputFd, int outputFd, Charset localeCharset);
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // What the screen is shown on. `terminal`: typed and shown on a terminal, which echoes the
    // entries; a script piped into a terminal window gets plain text with the entries echoed,
    // as when the output is a pipe too. `colours`: a terminal that is not dumb (the terminal
    // type names one). `charset`: the locale's (see `shownCharset`).
    Display display() const { return display_; }
    WindowSize windowSize() const;

    // The bytes to write when the game comes back from a suspend (TextScreen's `showOnResume`).
    void showOnResume(std::string_view bytes);

    // Resets the colours and the terminal modes; `freshLine` first ends a line left open.
    void restore(bool freshLine);

  private:
    int outputFd_;
    Display display_;
    bool restored_ = false;
};
