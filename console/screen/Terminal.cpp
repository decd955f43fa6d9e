#include "console/screen/Terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <iterator>
#include <string_view>

#include "common/StopSignals.h"

namespace {

// The bytes a game continued after a suspend writes, which change while the game runs. The
// game's thread writes the copy that the handler does not read, then turns `shown` to it: a
// handler, which only ever comes in between the game's own steps on that thread (every other
// thread holds the signals), never sees a copy half written, and nothing needs the signals held.
struct ResumeBytes {
    char bytes[1024]{};
    std::size_t length = 0;
};

// What the signal handlers need, set before the handlers are installed. A handler may only do
// async-signal-safe work, so this is plain data and not part of any object.
struct SavedState {
    bool haveModes = false;
    bool onTerminal = false;  // typed on and shown on a terminal
    bool colours = false;     // and the terminal takes colours
    termios modes{};          // the terminal's own
    termios gameModes{};
    ResumeBytes resume[2]{};
    volatile std::sig_atomic_t shown = 0;  // the copy of `resume` a handler writes
    // The signals that whoever started the game ignored (nohup's SIGHUP, the SIGINT and SIGQUIT
    // of a background job without job control): they stay ignored, so they neither end nor
    // suspend the game.
    sigset_t ignored{};
    // An ending signal is being handled, perhaps on another thread (a fault of the sound
    // thread's): the game ends of it, and the handler gives the terminal back.
    std::atomic<bool> ending{false};
};
SavedState saved;

constexpr int input = STDIN_FILENO;
constexpr int output = STDOUT_FILENO;

constexpr std::string_view resetAttributes = "\x1b[0m\x1b[?25h";

// Writes all of `bytes`, going on after a signal, until the descriptor takes no more; returns
// what it did not take. Async-signal-safe: the signal handlers write with it.
std::string_view writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return bytes;
}

// Writes `bytes` to the terminal at an ending, which must not wait on it: a terminal that stopped
// reading has its output given up as far as it holds it, and then takes the bytes. The open
// file is the shell's too, so it is made non-blocking only for these writes.
void writeAtAnEnding(std::string_view bytes) {
    const int flags = ::fcntl(output, F_GETFL);
    if (flags < 0 || ::fcntl(output, F_SETFL, flags | O_NONBLOCK) != 0) return;
    if (const std::string_view left = writeAll(output, bytes); !left.empty()) {
        ::tcflush(output, TCOFLUSH);
        writeAll(output, left);
    }
    ::fcntl(output, F_SETFL, flags);
}

// A game continued in the background (after a suspend) leaves the terminal to the job in the
// foreground. One whose input is no controlling terminal has no background.
bool inBackground() {
    const pid_t foreground = ::tcgetpgrp(input);
    return foreground != -1 && foreground != ::getpgrp();
}

// How the terminal is given back. An ending drops what was typed for the game and not read yet,
// so a half-typed entry never reaches the shell as a command; a suspend keeps it, and the entry
// goes on when the game is back.
enum class Typed { dropped, kept };

// How the bytes that give the terminal back are written: an ending signal's never wait on the
// terminal; the game's own end and a suspend's wait until the terminal takes them.
enum class Writes { waiting, neverWaiting };

// Puts back what the game changed on its terminal: the terminal's own modes, the default colours
// and a visible cursor, and a fresh line (`freshLine`). Only async-signal-safe calls: the signal
// handlers use it too. Nothing here waits for the output to drain: with the output held (Ctrl-S,
// or a terminal that stopped reading) that drain may never come, and an ending must not wait
// on it. Output reaches the terminal in the modes it was written under, so the order is free:
// an ending first lets the output flow again, as Ctrl-C does, and the modes go back before the
// writes, which are the one step that can still block, unless they never wait.
void giveTerminalBack(bool freshLine, Typed typed, Writes writes = Writes::waiting) {
    if (inBackground()) return;
    if (saved.haveModes) {
        if (typed == Typed::dropped) {
            // TCOON alone restarts only an output that TCOOFF stopped; after a TCOOFF it
            // restarts one that Ctrl-S stopped too.
            ::tcflow(input, TCOOFF);
            ::tcflow(input, TCOON);
            ::tcflush(input, TCIFLUSH);
        }
        ::tcsetattr(input, TCSANOW, &saved.modes);
    }
    if (!saved.onTerminal) return;
    constexpr std::string_view freshLineBytes = "\r\n";
    char bytes[resetAttributes.size() + freshLineBytes.size()];
    std::size_t length = 0;
    if (saved.colours) length = resetAttributes.copy(bytes, resetAttributes.size());
    if (freshLine) length += freshLineBytes.copy(bytes + length, freshLineBytes.size());
    if (writes == Writes::neverWaiting)
        writeAtAnEnding({bytes, length});
    else
        writeAll(output, {bytes, length});
}

// A stop signal or a fault. The action is the default again (SA_RESETHAND) and the signal is
// held while this runs, so when the handler returns the game dies of it, with the exit status
// and core dump it would have had: 130 for Ctrl-C, a core for SIGSEGV. A fault of the game's own
// meets that same default action, so it can neither loop nor be lost.
void onEndingSignal(int sig) {
    saved.ending = true;
    giveTerminalBack(true, Typed::dropped, Writes::neverWaiting);
    std::raise(sig);
}

void onSuspendSignal(int sig);

struct sigaction suspendAction() {
    struct sigaction action {};
    action.sa_handler = onSuspendSignal;
    // An entry being read goes on being read after the game is back.
    action.sa_flags = SA_RESTART;
    action.sa_mask = suspendSignalSet();
    return action;
}

void comeBack() {
    if (inBackground()) return;  // it comes here again when brought to the foreground
    ::tcsetattr(input, TCSANOW, &saved.gameModes);
    const ResumeBytes& resume = saved.resume[saved.shown];
    std::atomic_signal_fence(std::memory_order_acquire);
    writeAll(output, {resume.bytes, resume.length});
}

void onSuspendSignal(int sig) {
    const int savedErrno = errno;
    if (sig == SIGCONT) {
        comeBack();
    } else {
        // The line typed so far stays in the terminal's buffer.
        giveTerminalBack(false, Typed::kept);
        // Stop as the signal itself stops a program; the game goes on here when continued.
        std::signal(sig, SIG_DFL);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, sig);
        ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
        std::raise(sig);
        const struct sigaction action = suspendAction();
        ::sigaction(sig, &action, nullptr);
        // Continued, the SIGCONT waits for this handler's end and brings the game back. With no
        // shell to continue it (an orphaned process group) the system drops the stop instead.
        sigset_t pending;
        ::sigpending(&pending);
        if (!sigismember(&pending, SIGCONT)) comeBack();
    }
    errno = savedErrno;
}

// Calls `f` for each signal the game handles: those that end it, a fault among them, and
// those that suspend it (`suspends`), but for what was ignored at the start. SIGCONT is never
// ignored: a stop of any kind ends in it.
template <class F>
void forEachHandledSignal(F f) {
    const auto handled = [&f](int sig, bool suspends) {
        if (!sigismember(&saved.ignored, sig)) f(sig, suspends);
    };
    forEachStopSignal([&handled](int sig) { handled(sig, false); });
    for (const int sig : faultSignals) handled(sig, false);
    for (const int sig : suspendSignals) handled(sig, true);
}

// Installs `action` for `sig` and gives back whether whoever started the game ignored it; an
// ignored one is ignored again at once. The stop and suspend signals are held meanwhile, so
// none comes in while the game's handler stands in for an ignored one: it is dropped when the
// signal is ignored again. One call both sets and asks, where asking first would take two.
bool installUnlessIgnored(int sig, const struct sigaction& action) {
    struct sigaction found {};
    if (::sigaction(sig, &action, &found) != 0 || found.sa_handler != SIG_IGN) return false;
    ::sigaction(sig, &found, nullptr);
    return true;
}

void installNotingIgnored(int sig, const struct sigaction& action) {
    if (installUnlessIgnored(sig, action)) sigaddset(&saved.ignored, sig);
}

struct sigaction endingAction() {
    struct sigaction ending {};
    ending.sa_handler = onEndingSignal;
    ending.sa_flags = SA_RESETHAND;
    // One way out at a time: another signal waits for this one's end, and so the game's.
    ending.sa_mask = stopAndSuspendSignalSet();
    for (const int sig : faultSignals) sigaddset(&ending.sa_mask, sig);
    return ending;
}

// All but the rare stop signals' (installRareHandlers).
void installHandlers() {
    const struct sigaction ending = endingAction();
    const struct sigaction suspend = suspendAction();
    sigemptyset(&saved.ignored);
    const SignalsHeld held(stopAndSuspendSignalSet());
    for (const int sig : commonStopSignals) installNotingIgnored(sig, ending);
    for (const int sig : faultSignals) ::sigaction(sig, &ending, nullptr);
    // SIGCONT is never taken for ignored: a stop of any kind ends in it. Without a terminal of
    // its own the game has nothing to put back before a suspend, and only notes what is
    // ignored.
    for (const int sig : suspendSignals) {
        if (!saved.haveModes) {
            struct sigaction found {};
            if (sig != SIGCONT && ::sigaction(sig, nullptr, &found) == 0 &&
                found.sa_handler == SIG_IGN)
                sigaddset(&saved.ignored, sig);
        } else if (sig == SIGCONT) {
            ::sigaction(sig, &suspend, nullptr);
        } else {
            installNotingIgnored(sig, suspend);
        }
    }
}

void installRareHandlers() {
    const struct sigaction ending = endingAction();
    const SignalsHeld held(stopAndSuspendSignalSet());
    forEachRareStopSignal([&ending](int sig) { installNotingIgnored(sig, ending); });
}

bool takesColours() {
    const char* type = std::getenv("TERM");
    return type && *type && std::string_view(type) != "dumb";
}

}  // namespace

void openClosedStandardStreams() {
    // One look at all three, where one for each would take three calls: a closed one is told
    // by POLLNVAL, and asking for no events waits for nothing. Should the look fail, each is
    // asked on its own.
    pollfd streams[] = {{STDIN_FILENO, 0, 0}, {STDOUT_FILENO, 0, 0}, {STDERR_FILENO, 0, 0}};
    const bool looked = ::poll(streams, std::size(streams), 0) >= 0;
    for (const pollfd& stream : streams) {
        const bool closed = looked ? (stream.revents & POLLNVAL) != 0
                                   : ::fcntl(stream.fd, F_GETFD) == -1 && errno == EBADF;
        if (closed) ::open("/dev/null", O_RDWR);
    }
}

Terminal::Terminal(Charset localeCharset) : localeCharset_(localeCharset) {
    // Reading the input's modes is what tells a terminal (isatty asks the same).
    saved.haveModes = ::tcgetattr(input, &saved.modes) == 0;
    const bool outputOnTerminal = ::isatty(output) == 1;
    display_.terminal = outputOnTerminal && saved.haveModes;
    display_.colours = display_.terminal && takesColours();
    display_.charset = shownCharset(localeCharset, outputOnTerminal);
    saved.onTerminal = display_.terminal;
    saved.colours = display_.colours;
    // The rare stop signals, which only a program, a limit or a timer sends, wait until the
    // first screen is out, as their forty-one actions would hold it up by some fifteen
    // microseconds. One that comes meanwhile meets its action once it is set. The common ones
    // end the game at once from here, also while a terminal that does not read holds up the
    // first screen.
    sigset_t rare;
    sigemptyset(&rare);
    forEachRareStopSignal([&rare](int sig) { sigaddset(&rare, sig); });
    sigset_t started;
    pthread_sigmask(SIG_BLOCK, &rare, &started);
    sigemptyset(&rareHeld_);
    forEachRareStopSignal([this, &started](int sig) {
        if (!sigismember(&started, sig)) sigaddset(&rareHeld_, sig);
    });
    // The handlers come before the game's modes, so that no way out finds the modes changed
    // and nobody to put them back.
    installHandlers();
    if (!saved.haveModes) return;
    // Line entry with echo, whatever mode an earlier program left the terminal in.
    termios modes = saved.modes;
    modes.c_lflag |= ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ISIG;
    modes.c_iflag |= ICRNL;
#ifdef IUTF8
    // A backspace takes back a whole Polish letter in UTF-8, one byte in any other set.
    if (display_.charset == Charset::utf8)
        modes.c_iflag |= IUTF8;
    else
        modes.c_iflag &= ~IUTF8;
#endif
    saved.gameModes = modes;
    // A terminal already in these modes (a UTF-8 terminal window usually is) is left alone:
    // setting them takes three calls, as the C library reads them before and after.
    if (modes.c_lflag != saved.modes.c_lflag || modes.c_iflag != saved.modes.c_iflag)
        ::tcsetattr(input, TCSANOW, &modes);
}

Terminal::~Terminal() {
    restore(false);
}

WindowSize Terminal::windowSize() const {
    winsize ws{};
    if (::ioctl(output, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0)
        return {ws.ws_col, ws.ws_row};
    return {};
}

// Asked only when a report is written: most games never write one.
Charset Terminal::errorCharset() const {
    return shownCharset(localeCharset_, ::isatty(STDERR_FILENO) == 1);
}

std::optional<std::size_t> Terminal::errorColumns() const {
    winsize ws{};
    if (::isatty(STDERR_FILENO) != 1 || ::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) != 0 ||
        ws.ws_col == 0)
        return std::nullopt;
    return ws.ws_col;
}

void Terminal::showOnResume(std::string_view bytes) {
    const int next = 1 - saved.shown;
    ResumeBytes& resume = saved.resume[next];
    resume.length = std::min(bytes.size(), sizeof resume.bytes);
    std::copy_n(bytes.begin(), resume.length, resume.bytes);
    std::atomic_signal_fence(std::memory_order_release);
    saved.shown = next;
}

void Terminal::takeRareSignals() {
    if (rareTaken_) return;
    rareTaken_ = true;
    installRareHandlers();
    pthread_sigmask(SIG_UNBLOCK, &rareHeld_, nullptr);
}

void Terminal::restore(bool freshLine) {
    if (restored_) return;
    restored_ = true;
    // A signal handled on another thread has given the terminal back, or is giving it back,
    // and its default action follows at once: the game ends of it, not here. (The game's own
    // read may end meanwhile, as end of input, and lead here.)
    while (saved.ending) ::pause();
    // A game that ends before it first waits has every handler set first, so that a rare signal
    // held until then finds the terminal given back, and none is reset that was not set.
    takeRareSignals();
    // The suspend handlers go first, so that no suspend comes back to the game's modes once the
    // terminal's are back; the ending handlers last, so that a signal meanwhile still finds the
    // terminal given back.
    forEachHandledSignal([](int sig, bool suspends) {
        if (suspends) std::signal(sig, SIG_DFL);
    });
    giveTerminalBack(freshLine, Typed::dropped);
    forEachHandledSignal([](int sig, bool suspends) {
        if (!suspends) std::signal(sig, SIG_DFL);
    });
}
