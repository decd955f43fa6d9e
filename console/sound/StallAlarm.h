#pragma once
// Brings the sound thread back from a call into the audio library that does not return: a
// device that stops taking data (a pipe nobody reads, a stuck sound server) leaves a write or an
// open blocked for good. A timer of the thread's own sends it a signal whose handler does
// nothing and is installed without SA_RESTART, so the blocked system call fails with EINTR and
// the library returns an error. Once it has gone off the signal repeats until the call is over,
// in case one lands just before the thread blocks. Costs nothing while no call is guarded.

#include <signal.h>
#include <time.h>

#include <chrono>
#include <mutex>

class StallAlarm {
  public:
    StallAlarm() = default;
    ~StallAlarm();
    StallAlarm(const StallAlarm&) = delete;
    StallAlarm& operator=(const StallAlarm&) = delete;

    // On the thread to guard, at its start: lets the alarm's signal through to it alone and aims
    // the timer at it. False when there is no timer to be had.
    bool aimAtThisThread();

    // The guarded thread: its library calls from here on must be over within `limit`.
    void arm(std::chrono::nanoseconds limit);
    void disarm();

    // Any thread: interrupts the guarded thread's library calls from now on, for good, so that
    // it can see a request to stop. Until retire().
    void ring();
    // The guarded thread, once it makes no more library calls.
    void retire();

  private:
    void set(std::chrono::nanoseconds first);

    std::mutex mutex_;
    bool aimed_ = false, ringing_ = false, retired_ = false;
    timer_t timer_{};
};

// Arms the alarm for the library calls of one scope.
class StallGuard {
  public:
    StallGuard(StallAlarm& alarm, std::chrono::nanoseconds limit) : alarm_(alarm) {
        alarm_.arm(limit);
    }
    ~StallGuard() { alarm_.disarm(); }
    StallGuard(const StallGuard&) = delete;
    StallGuard& operator=(const StallGuard&) = delete;

  private:
    StallAlarm& alarm_;
};
