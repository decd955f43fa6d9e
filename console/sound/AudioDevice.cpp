#include "console/sound/AudioDevice.h"

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <system_error>

#include "console/sound/AlsaPcm.h"

namespace {

// How long stopping waits for the thread before taking it as stuck in the library: a healthy
// device gives it back within a period, and the program still ends within a tenth of a second.
constexpr auto stopGrace = std::chrono::milliseconds(60);

// Only the game's thread takes signals: a stop signal always lands there, and a SIGPIPE from a
// device's pipe closing becomes a failed write here. Faults stay deliverable.
void blockAllSignalsButFaults() {
    sigset_t set;
    sigfillset(&set);
    for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS})
        sigdelset(&set, fault);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace

AudioDevice::AudioDevice() : pcm_(std::make_unique<AlsaPcm>()) {}

void AudioDevice::start() {
    if (started_) return;
    started_ = true;
    try {
        thread_ = std::jthread([this](std::stop_token stop) { run(std::move(stop)); });
    } catch (const std::system_error&) {
        queue_.leave();  // the queue keeps the sound's time without it
    }
}

bool AudioDevice::stop() {
    started_ = true;  // nor is a thread started from now on
    if (!thread_.joinable()) return true;
    thread_.request_stop();
    if (player_.opening() || !ended_.try_acquire_for(stopGrace)) return false;
    thread_.join();
    return true;
}

void AudioDevice::run(std::stop_token stop) {
    blockAllSignalsButFaults();
    player_.run(std::move(stop));
    queue_.leave();
    ended_.release();
}
