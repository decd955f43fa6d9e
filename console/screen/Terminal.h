#pragma once
// The terminal the game runs in: it keeps line entry with echo switched on while the game runs
// and puts everything back on every way out (a normal end, end of input, an error report, and
// Ctrl-C, SIGTERM or SIGHUP): the saved terminal modes, default colours, a visible cursor and
// the cursor on a fresh line. The screen itself stays as the game left it.

#include "console/screen/TextScreen.h"

class Terminal {
  public:
    // Takes over the terminal on `inputFd` / `outputFd` and installs the signal handlers.
    Terminal(int inputFd, int outputFd);
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // True when the game is played on a terminal, typed and shown: colours are used and the
    // terminal echoes the entries. A script piped into a terminal window gets plain text with
    // the entries echoed, as when the output is a pipe too.
    bool isTerminal() const { return onTerminal_; }
    WindowSize windowSize() const;

    // Resets the colours and the terminal modes; `freshLine` first ends a line left open.
    void restore(bool freshLine);

  private:
    int outputFd_;
    bool onTerminal_;
    bool restored_ = false;
};
