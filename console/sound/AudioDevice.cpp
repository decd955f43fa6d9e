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
// How long stopping waits for the thread before taking it as stuck in the library for good:
// longer than closing a device paced through a pipe takes (its reader plays out 341 ms).
constexpr auto stopGrace = std::chrono::milliseconds(500);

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

// One stretch of calls into the library. The alarm breaks them when they stall; but a library
// that retries on EINTR (the file plugin's write into a pipe nobody reads) never returns, so the
// thread may be cancelled in them, and only in them, when the game ends.
class LibraryCalls {
  public:
    explicit LibraryCalls(StallAlarm& alarm) : stall_(alarm, stallLimit) {
        pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
    }
    ~LibraryCalls() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr); }
    LibraryCalls(const LibraryCalls&) = delete;
    LibraryCalls& operator=(const LibraryCalls&) = delete;

  private:
    StallGuard stall_;
};

}  // namespace

AudioDevice::AudioDevice() : thread_([this] { run(); }) {}

AudioDevice::~AudioDevice() {
    stop();
}

void AudioDevice::play(const SoundSegment& segment) {
    if (!stopping_.load(std::memory_order_relaxed)) queue_.push(segment);
}

void AudioDevice::waitUntilPlayed() {
    if (!stopping_.load(std::memory_order_relaxed)) queue_.waitUntilPlayed();
}

void AudioDevice::stop() {
    if (stopping_.exchange(true)) return;
    queue_.wakeConsumer();
    // Whatever call into the library the thread is in, it returns: the thread sees the stop.
    alarm_.ring();
    if (!ended_.try_acquire_for(stopGrace)) pthread_cancel(thread_.native_handle());
    thread_.join();
}

void AudioDevice::run() {
    holdSignalsForGood();
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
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
    try {
        {
            const LibraryCalls calls(alarm_);
            pcm.emplace(AlsaPcm::open(*alsa));
        }
        if (!pcm->isOpen()) return;
        Synth synth(queue_, AlsaPcm::rate);
        std::vector<float> period(pcm->periodFrames());
        bool playing = false;
        while (!stopping_.load(std::memory_order_relaxed)) {
            if (queue_.front() == nullptr) {
                if (playing) {
                    const LibraryCalls calls(alarm_);
                    if (!pcm->finish()) break;
                    playing = false;
                }
                queue_.waitForSound();
                continue;
            }
            synth.render(period);
            const LibraryCalls calls(alarm_);
            if (!pcm->write(period)) break;
            playing = true;
        }
        const LibraryCalls calls(alarm_);
        pcm->close();
    } catch (...) {
        // Only cancellation comes this way (it must go on): the thread was cancelled in the
        // library, which may still hold the device's lock, so closing could hang.
        if (pcm) pcm->abandon();
        throw;
    }
}
