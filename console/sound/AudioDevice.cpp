#include "console/sound/AudioDevice.h"

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <optional>
#include <vector>

#include "console/sound/AlsaLibrary.h"
#include "console/sound/AlsaPcm.h"
#include "console/sound/Synth.h"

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
    if (!stopping_.exchange(true)) queue_.wakeConsumer();
    if (!ended_.try_acquire_for(stopGrace)) return false;
    thread_.join();
    return true;
}

void AudioDevice::run() {
    blockAllSignalsButFaults();
    playOnDevice();
    // No device, or it failed: the queue keeps the sound's time without it.
    queue_.leave();
    ended_.release();
}

// Returns when the game stops, or when there is no device or it fails.
void AudioDevice::playOnDevice() {
    const std::optional<AlsaLibrary> alsa = loadAlsaLibrary();
    if (!alsa) return;
    AlsaPcm pcm = AlsaPcm::open(*alsa);
    if (!pcm.isOpen()) return;
    Synth synth(queue_, AlsaPcm::rate);
    std::vector<float> period(pcm.periodFrames());
    bool playing = false;
    while (!stopping_.load()) {
        if (queue_.front() == nullptr) {
            if (playing && !pcm.finish()) return;
            playing = false;
            queue_.waitForSound(stopping_);
            continue;
        }
        synth.render(period);
        if (!pcm.write(period)) return;
        playing = true;
    }
}
