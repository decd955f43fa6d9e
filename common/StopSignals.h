#pragma once
// The signals that stop the game: every signal whose default action ends a program (Ctrl-C,
// Ctrl-\, SIGTERM, SIGHUP, a closed pipe, a timer, the user signals, the realtime ones) ends it
// with the terminal restored; Ctrl-Z (and a background read or write) suspends it and SIGCONT
// brings it back. Only the game's own thread takes them. The threads beside it (the sound's)
// hold them until they end, so a stop signal always lands on the game's thread, and that thread
// holds them back while it stores a record: the record is whole before the game ends or stops.

#include <pthread.h>
#include <signal.h>

#include <array>

inline constexpr std::array stopSignals = {SIGHUP,  SIGINT,    SIGQUIT, SIGTERM,   SIGPIPE,
                                           SIGALRM, SIGUSR1,   SIGUSR2, SIGVTALRM, SIGPROF,
                                           SIGXCPU, SIGSTKFLT, SIGIO,   SIGPWR};
inline constexpr std::array suspendSignals = {SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT};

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

// Everything that ends or suspends the game.
inline sigset_t stopSignalSet() {
    sigset_t set = suspendSignalSet();
    forEachStopSignal([&set](int sig) { sigaddset(&set, sig); });
    return set;
}

// Keeps the stop signals waiting on the calling thread while it lives.
class StopSignalsHeld {
  public:
    StopSignalsHeld() {
        const sigset_t set = stopSignalSet();
        pthread_sigmask(SIG_BLOCK, &set, &previous_);
    }
    ~StopSignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    StopSignalsHeld(const StopSignalsHeld&) = delete;
    StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

  private:
    sigset_t previous_;
};
