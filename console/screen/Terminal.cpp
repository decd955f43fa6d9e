#include "console/screen/Terminal.h"

#include "common/StopSignals.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <string_view>

namespace {

// What the signal handler needs, set once before the handlers are installed. The handler may
// only do async-signal-safe work, so this is plain data and not part of any object.
struct SavedState {
    int inputFd = -1;
    int outputFd = -1;
    bool haveModes = false;
    bool onTerminal = false;  // typed on and shown on a terminal
    termios modes{};
};
SavedState saved;

constexpr std::string_view resetAttributes = "\x1b[0m\x1b[?25h";

void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void onStopSignal(int sig) {
    if (saved.onTerminal) {
        writeAll(saved.outputFd, resetAttributes);
        writeAll(saved.outputFd, "\r\n");
    }
    if (saved.haveModes) ::tcsetattr(saved.inputFd, TCSAFLUSH, &saved.modes);
    // Die of the same signal, so the shell sees the usual status (130 for Ctrl-C).
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

}  // namespace

Terminal::Terminal(int inputFd, int outputFd)
    : outputFd_(outputFd), onTerminal_(::isatty(outputFd) == 1 && ::isatty(inputFd) == 1) {
    saved.inputFd = inputFd;
    saved.outputFd = outputFd;
    saved.onTerminal = onTerminal_;
    if (::isatty(inputFd) == 1 && ::tcgetattr(inputFd, &saved.modes) == 0) {
        saved.haveModes = true;
        // Line entry with echo, whatever mode an earlier program left the terminal in.
        termios modes = saved.modes;
        modes.c_lflag |= ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ISIG;
        modes.c_iflag |= ICRNL;
#ifdef IUTF8
        // A backspace takes back a whole Polish letter, not half of its UTF-8 bytes.
        modes.c_iflag |= IUTF8;
#endif
        ::tcsetattr(inputFd, TCSANOW, &modes);
    }
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    for (const int sig : stopSignals) ::sigaction(sig, &action, nullptr);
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

void Terminal::restore(bool freshLine) {
    if (restored_) return;
    restored_ = true;
    if (onTerminal_) {
        writeAll(outputFd_, resetAttributes);
        if (freshLine) writeAll(outputFd_, "\r\n");
    }
    if (saved.haveModes) ::tcsetattr(saved.inputFd, TCSADRAIN, &saved.modes);
    for (const int sig : stopSignals) std::signal(sig, SIG_DFL);
}
