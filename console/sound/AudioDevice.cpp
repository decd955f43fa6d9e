#include "console/sound/AudioDevice.h"

#include <chrono>
#include <system_error>

#include "common/StopSignals.h"
#include "console/sound/AlsaPcm.h"

namespace {

// How long stopping waits for the thread before taking it as stuck in the library: a healthy
// device gives it back within a period, and the program still ends within a tenth of a second.
constexpr auto stopGrace = std::chrono::milliseconds(60);

}  // namespace

AudioDevice::AudioDevice() : pcm_(std::make_unique<AlsaPcm>()) {}

void AudioDevice::start() {
    if (started_) return;
    started_ = true;
    // The thread holds every signal but a fault from its first instruction (see
    // common/StopSignals.h): one that came before it could block them itself would land there.
    const SignalsHeld inherited(allButFaultSignalSet());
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
    player_.run(std::move(stop));
    queue_.leave();
    ended_.release();
}
