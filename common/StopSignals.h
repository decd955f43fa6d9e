#pragma once
// The signals that end, suspend or fault the game, and the masks that keep them off a thread.
// Only the game's own thread takes the stop and suspend signals: every other thread holds them
// from its first instruction to its end, and the game's thread holds them while it stores a
// record, so the record is whole before the game ends or stops. A fault is never held: a thread
// that caused one while holding it would die at once.

#include <pthread.h>
#include <signal.h>

#include <array>

// The signals that end a program in the ordinary course: the terminal's hangup, interrupt and
// quit, and the system's request to terminate.
inline constexpr std::array commonStopSignals = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};
// The others that end the game: a closed pipe's, a limit's, a timer's and those that only a
// program sends.
inline constexpr std::array otherStopSignals = {SIGPIPE, SIGALRM, SIGUSR1,   SIGUSR2, SIGVTALRM,
                                                SIGPROF, SIGXCPU, SIGSTKFLT, SIGIO,   SIGPWR};
inline constexpr std::array suspendSignals = {SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT};
// The signals whose default action dumps core, apart from SIGQUIT (a stop signal above: the
// player's Ctrl-\).
inline constexpr std::array faultSignals = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE,
                                            SIGILL,  SIGTRAP, SIGSYS};

// Calls `f` for each signal that ends the game but the common ones: the others above and the
// realtime signals that the C library leaves to programs.
template <class F>
void forEachRareStopSignal(F f) {
    for (const int sig : otherStopSignals) f(sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) f(sig);
}

// Calls `f` for each signal that ends the game.
template <class F>
void forEachStopSignal(F f) {
    for (const int sig : commonStopSignals) f(sig);
    forEachRareStopSignal(f);
}

inline sigset_t suspendSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : suspendSignals) sigaddset(&set, sig);
    return set;
}

// Everything that ends or suspends the game but a fault.
inline sigset_t stopAndSuspendSignalSet() {
    sigset_t set = suspendSignalSet();
    forEachStopSignal([&set](int sig) { sigaddset(&set, sig); });
    return set;
}

// Every signal but a fault: the mask of a thread beside the game's. A device's closed pipe then
// becomes a failed write there, and every stop signal lands on the game's thread.
inline sigset_t allButFaultSignalSet() {
    sigset_t set;
    sigfillset(&set);
    for (const int sig : faultSignals) sigdelset(&set, sig);
    return set;
}

// Keeps `set` waiting on the calling thread while it lives, and then the mask as it was. A
// thread made meanwhile starts with it.
class SignalsHeld {
  public:
    explicit SignalsHeld(const sigset_t& set) { pthread_sigmask(SIG_BLOCK, &set, &previous_); }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

  private:
    sigset_t previous_;
};

// Keeps the stop and suspend signals waiting on the calling thread while it lives.
class StopSignalsHeld : public SignalsHeld {
  public:
    StopSignalsHeld() : SignalsHeld(stopAndSuspendSignalSet()) {}
};
