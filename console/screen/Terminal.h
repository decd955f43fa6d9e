#pragma once
// The terminal the game runs in, on the standard streams: line entry with echo while the game
// runs. Every way out (an end, a report, a stop signal, a fault, which then dies of its signal)
// gives back the terminal's own modes, default colours, a visible cursor and a fresh line, and a
// suspend all but the fresh line. A signal's ending waits on nothing the terminal holds; a
// suspend's reset waits until the terminal takes it, as the game's own output does. A continued
// game takes its modes back and shows the waiting prompt again. Signals ignored at the start
// stay ignored.

#include <signal.h>

#include <cstddef>
#include <optional>
#include <string_view>

#include "console/screen/Charset.h"
#include "console/screen/Display.h"

// Opens a standard stream that whoever started the game left closed on /dev/null. Called
// first, before any other file takes its number: the game would read a library's file as
// guesses, or write the screen into one. A closed input then ends the game as the end of input
// does.
void openClosedStandardStreams();

class Terminal {
  public:
    // Takes over the terminal of the standard input and output, whose locale uses
    // `localeCharset`, and installs the signal handlers, all but the rare stop signals'
    // (common/StopSignals.h), which wait until takeRareSignals().
    explicit Terminal(Charset localeCharset);
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // What the screen is shown on. `terminal`: typed and shown on a terminal, which echoes the
    // entries; a script piped into a terminal window gets plain text with the entries echoed,
    // as when the output is a pipe too. `colours`: a terminal that is not dumb (the terminal
    // type names one). `charset`: the locale's (see `shownCharset`).
    Display display() const { return display_; }
    WindowSize windowSize() const;
    // The set a report on the standard error is written in, and the width of its terminal
    // (nothing when it is no terminal).
    Charset errorCharset() const;
    std::optional<std::size_t> errorColumns() const;

    // The bytes to write when the game comes back from a suspend (TextScreen's `showOnResume`).
    void showOnResume(std::string_view bytes);

    // Installs the rare stop signals' handlers and lets them in. Called once the first screen
    // is out, before the game first waits (for an entry, or for another game's record).
    void takeRareSignals();

    // Resets the colours and the terminal modes; `freshLine` first ends a line left open.
    void restore(bool freshLine);

  private:
    Display display_;
    Charset localeCharset_;
    sigset_t rareHeld_;  // the rare stop signals held until takeRareSignals()
    bool rareTaken_ = false;
    bool restored_ = false;
};
