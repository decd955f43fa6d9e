#pragma once
// The signals that end or suspend the game. Every signal whose default action ends a program
// (Ctrl-C, Ctrl-\, SIGTERM, SIGHUP, a closed pipe, a timer, the user signals, the realtime ones)
// ends it with the terminal restored; so does a fault (a bad access or an abort, the game's own
// or one of those signals sent from outside), which then dumps core as it would have. Ctrl-Z
// (and a background read or write) suspends the game and SIGCONT brings it back. Only the
// game's own thread takes the stop and suspend signals. The threads beside it (the sound's)
// hold them until they end, so such a signal always lands on the game's thread, and that thread
// holds them back while it stores a record: the record is whole before the game ends or stops.
// A fault is never held back: a thread that caused one while holding it would die at once.

#include <pthread.h>
#include <signal.h>

#include <array>

inline constexpr std::array stopSignals = {SIGHUP,  SIGINT,    SIGQUIT, SIGTERM,   SIGPIPE,
                                           SIGALRM, SIGUSR1,   SIGUSR2, SIGVTALRM, SIGPROF,
                                           SIGXCPU, SIGSTKFLT, SIGIO,   SIGPWR};
inline constexpr std::array suspendSignals = {SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT};
// The signals whose default action dumps core, apart from SIGQUIT (a stop signal above: the
// player's Ctrl-\).
inline constexpr std::array faultSignals = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE,
                                            SIGILL,  SIGTRAP, SIGSYS};

// Calls `f` for each signal that ends the game: the ones above and the realtime signals that
// the C library leaves to programs.
template <class F>
void forEachStopSignal(F f) {
    for (const int sig : stopSignals) f(sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) f(sig);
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

// Keeps the stop and suspend signals waiting on the calling thread while it lives.
class StopSignalsHeld {
  public:
    StopSignalsHeld() {
        const sigset_t set = stopAndSuspendSignalSet();
        pthread_sigmask(SIG_BLOCK, &set, &previous_);
    }
    ~StopSignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    StopSignalsHeld(const StopSignalsHeld&) = delete;
    StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

  private:
    sigset_t previous_;
};
