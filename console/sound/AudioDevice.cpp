#include "console/sound/AudioDevice.h"

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <optional>
#include <vector>

#include "common/StopSignals.h"
#include "console/sound/AlsaLibrary.h"
#include "console/sound/AlsaPcm.h"
#include "console/sound/SilentTimekeeper.h"
#include "console/sound/Synth.h"

namespace {

// A call into the library that takes this long has stalled: a healthy device takes a period
// within a few buffers' time, and a device being opened answers well within it too.
constexpr auto stallLimit = std::chrono::seconds(1);
// How long stopping waits for the thread before taking it as stuck in the library, so that the
// program ends within a tenth of a second whatever the device does.
constexpr auto stopGrace = std::chrono::milliseconds(60);

// The stop signals are the game's thread's to take, and no other signal may cut a write short:
// a SIGPIPE from a device's pipe closing becomes a failed write instead. Faults stay deliverable.
void holdSignalsForGood() {
    holdStopSignalsForGood();
    sigset_t set;
    sigfillset(&set);
    for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS})
        sigdelset(&set, fault);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace

AudioDevice::AudioDevice() : thread_([this] { run(); }) {}

AudioDevice::~AudioDevice() {
    // The thread reads this object: it is waited for, as long as it takes.
    if (!stop()) {
        ended_.acquire();
        thread_.join();
    }
}

void AudioDevice::play(const SoundSegment& segment) {
    if (!stopping_.load(std::memory_order_relaxed)) queue_.push(segment);
}

void AudioDevice::waitUntilPlayed() {
    if (!stopping_.load(std::memory_order_relaxed)) queue_.waitUntilPlayed();
}

bool AudioDevice::stop() {
    if (!thread_.joinable()) return true;
    if (!stopping_.exchange(true)) {
        queue_.wakeConsumer();
        // A call into the library that can be broken returns: the thread sees the stop.
        alarm_.ring();
    }
    if (!ended_.try_acquire_for(stopGrace)) return false;
    thread_.join();
    return true;
}

void AudioDevice::run() {
    holdSignalsForGood();
    if (alarm_.aimAtThisThread()) playOnDevice();
    // No device, or it has been given up. Nothing is called from here on that the alarm guards.
    alarm_.retire();
    keepTime(queue_, stopping_);
    ended_.release();
}

// Returns when the game stops, or when there is no device or it fails or stalls.
void AudioDevice::playOnDevice() {
    std::optional<AlsaLibrary> alsa = loadAlsaLibrary();
    if (!alsa) return;
    std::optional<AlsaPcm> pcm;
    {
        const StallGuard calls(alarm_, stallLimit);
        pcm.emplace(AlsaPcm::open(*alsa));
    }
    if (!pcm->isOpen()) return;
    Synth synth(queue_, AlsaPcm::rate);
    std::vector<float> period(pcm->periodFrames());
    bool playing = false;
    while (!stopping_.load(std::memory_order_relaxed)) {
        if (queue_.front() == nullptr) {
            if (playing) {
                const StallGuard calls(alarm_, stallLimit);
                if (!pcm->finish()) break;
                playing = false;
            }
            queue_.waitForSound();
            continue;
        }
        synth.render(period);
        const StallGuard calls(alarm_, stallLimit);
        if (!pcm->write(period)) break;
        playing = true;
    }
    const StallGuard calls(alarm_, stallLimit);
    pcm->close();
}
