#include "console/screen/Terminal.h"

#include "common/Bytes.h"
#include "common/StopSignals.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string_view>

namespace {

// What the signal handlers need, set before the handlers are installed. A handler may only do
// async-signal-safe work, so this is plain data and not part of any object. `resume` changes
// while the game runs, always with the suspend signals held, so a handler never sees it half
// written.
struct SavedState {
    int inputFd = -1;
    int outputFd = -1;
    bool haveModes = false;
    bool onTerminal = false;  // typed on and shown on a terminal
    bool colours = false;     // and the terminal takes colours
    termios modes{};          // the terminal's own
    termios gameModes{};
    char resume[1024]{};
    std::size_t resumeLength = 0;
};
SavedState saved;

constexpr std::string_view resetAttributes = "\x1b[0m\x1b[?25h";

bool inForeground() {
    return ::tcgetpgrp(saved.inputFd) == ::getpgrp();
}

void onStopSignal(int sig) {
    if (saved.onTerminal) {
        if (saved.colours) writeAll(saved.outputFd, resetAttributes);
        writeAll(saved.outputFd, "\r\n");
    }
    if (saved.haveModes) ::tcsetattr(saved.inputFd, TCSAFLUSH, &saved.modes);
    // Die of the same signal, so the shell sees the usual status (130 for Ctrl-C).
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void onSuspendSignal(int sig);

struct sigaction suspendAction() {
    struct sigaction action {};
    action.sa_handler = onSuspendSignal;
    // An entry being read goes on being read after the game is back.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int s : suspendSignals) sigaddset(&action.sa_mask, s);
    return action;
}

// Only a game in the foreground may take the terminal back; one continued in the background
// comes here again when it is brought to the foreground.
void comeBack() {
    if (!inForeground()) return;
    ::tcsetattr(saved.inputFd, TCSADRAIN, &saved.gameModes);
    writeAll(saved.outputFd, {saved.resume, saved.resumeLength});
}

void onSuspendSignal(int sig) {
    const int savedErrno = errno;
    if (sig == SIGCONT) {
        comeBack();
    } else {
        // The line typed so far stays in the terminal's buffer: no flush.
        if (inForeground()) {
            if (saved.colours) writeAll(saved.outputFd, resetAttributes);
            ::tcsetattr(saved.inputFd, TCSADRAIN, &saved.modes);
        }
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

bool takesColours() {
    const char* type = std::getenv("TERM");
    return type && *type && std::string_view(type) != "dumb";
}

}  // namespace

Terminal::Terminal(int inputFd, int outputFd, Charset localeCharset) : outputFd_(outputFd) {
    const bool outputOnTerminal = ::isatty(outputFd) == 1;
    display_.terminal = outputOnTerminal && ::isatty(inputFd) == 1;
    display_.colours = display_.terminal && takesColours();
    display_.charset = shownCharset(localeCharset, outputOnTerminal);
    saved.inputFd = inputFd;
    saved.outputFd = outputFd;
    saved.onTerminal = display_.terminal;
    saved.colours = display_.colours;
    if (::isatty(inputFd) == 1 && ::tcgetattr(inputFd, &saved.modes) == 0) {
        saved.haveModes = true;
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
        ::tcsetattr(inputFd, TCSANOW, &modes);
    }
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    for (const int sig : stopSignals) ::sigaction(sig, &action, nullptr);
    if (saved.haveModes) {
        const struct sigaction suspend = suspendAction();
        for (const int sig : suspendSignals) ::sigaction(sig, &suspend, nullptr);
    }
}

Terminal::~Terminal() {
    restore(false);
}

WindowSize Terminal::windowSize() const {
    winsize ws{};
    if (::ioctl(outputFd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0)
        return {ws.ws_col, ws.ws_row};
    return {};
}

void Terminal::showOnResume(std::string_view bytes) {
    sigset_t suspend;
    sigemptyset(&suspend);
    for (const int sig : suspendSignals) sigaddset(&suspend, sig);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &suspend, &previous);
    saved.resumeLength = std::min(bytes.size(), sizeof saved.resume);
    std::copy_n(bytes.begin(), saved.resumeLength, saved.resume);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void Terminal::restore(bool freshLine) {
    if (restored_) return;
    restored_ = true;
    for (const int sig : suspendSignals) std::signal(sig, SIG_DFL);
    if (display_.terminal) {
        if (display_.colours) writeAll(outputFd_, resetAttributes);
        if (freshLine) writeAll(outputFd_, "\r\n");
    }
    if (saved.haveModes) ::tcsetattr(saved.inputFd, TCSADRAIN, &saved.modes);
    for (const int sig : stopSignals) std::signal(sig, SIG_DFL);
}
