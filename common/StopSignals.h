#pragma once
// The signals that stop the game: Ctrl-C, Ctrl-\, SIGTERM and SIGHUP end it; Ctrl-Z (and a
// background read or write) suspends it and SIGCONT brings it back. Only the game's own thread
// takes them. The threads beside it (the sound's) hold them until they end, so a stop signal
// always lands on the game's thread, and that thread holds them back while it stores a record:
// the record is whole before the game ends or is suspended.

#include <pthread.h>
#include <signal.h>

#include <array>

inline constexpr std::array<int, 4> stopSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
inline constexpr std::array<int, 4> suspendSignals = {SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT};

inline sigset_t stopSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : stopSignals) sigaddset(&set, sig);
    for (const int sig : suspendSignals) sigaddset(&set, sig);
    return set;
}

// For a thread beside the game's, at its start. Never released: a thread that let them go
// while ending could take a signal meant to wait for the game's thread.
inline void holdStopSignalsForGood() {
    const sigset_t set = stopSignalSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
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
