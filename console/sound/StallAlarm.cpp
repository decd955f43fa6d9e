/*
 * Interrupts blocked system calls on one thread by aiming a POSIX timer's signal at it. Guards,
 * stop requests and retirement share that one timer under one mutex. Once it has been rung, guards
 * can no longer change it, and retiring turns it off.
 */
#include "console/sound/StallAlarm.h"

#include <unistd.h>

namespace {

// After the first signal, the next ones come this often until the call is over.
constexpr auto repeat = std::chrono::milliseconds(10);

int alarmSignal() {
    return SIGRTMIN;
}

// Has to exist although it does nothing: the signal's default action would end the process, and an
// ignored signal would interrupt no call.
void interruptOnly(int) {}

timespec toTimespec(std::chrono::nanoseconds duration) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
    return {static_cast<time_t>(seconds.count()), static_cast<long>((duration - seconds).count())};
}

}  // namespace

StallAlarm::~StallAlarm() {
    if (aimed_) timer_delete(timer_);
}

bool StallAlarm::aimAtThisThread() {
    struct sigaction action {};
    action.sa_handler = interruptOnly;  // no SA_RESTART: that is the point
    sigemptyset(&action.sa_mask);
    if (sigaction(alarmSignal(), &action, nullptr) != 0) return false;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, alarmSignal());
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);

    sigevent event{};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = alarmSignal();
    event._sigev_un._tid = gettid();  // glibc names no field for the target thread
    const std::lock_guard lock(mutex_);
    aimed_ = timer_create(CLOCK_MONOTONIC, &event, &timer_) == 0;
    return aimed_;
}

void StallAlarm::arm(std::chrono::nanoseconds limit) {
    const std::lock_guard lock(mutex_);
    if (!ringing_) set(limit);
}

void StallAlarm::disarm() {
    const std::lock_guard lock(mutex_);
    // Skipped once ringing, or the end of one guarded call would cancel the request to stop.
    if (!ringing_) set(std::chrono::nanoseconds(0));
}

void StallAlarm::ring() {
    const std::lock_guard lock(mutex_);
    ringing_ = true;
    // One nanosecond stands for "at once", since zero would turn the timer off.
    if (!retired_) set(std::chrono::nanoseconds(1));
}

void StallAlarm::retire() {
    const std::lock_guard lock(mutex_);
    retired_ = true;
    set(std::chrono::nanoseconds(0));
}

void StallAlarm::set(std::chrono::nanoseconds first) {
    if (!aimed_) return;
    const bool off = first == std::chrono::nanoseconds(0);
    // Interval, then first expiry: a limit of 2 s fires after 2 s and then every 10 ms.
    const itimerspec when{off ? timespec{} : toTimespec(repeat), toTimespec(first)};
    timer_settime(timer_, 0, &when, nullptr);
}
