#pragma once
// The game's sound output: ALSA's default PCM, fed by a sound thread that opens it itself, so
// the game never waits for a device. A call into the library may never return (a device that
// stopped taking data); the queue keeps that from holding the game, and stopping does not wait
// for it either.

#include <atomic>
#include <semaphore>
#include <thread>

#include "console/sound/SoundQueue.h"
#include "console/sound/SoundSink.h"

class AudioDevice : public SoundSink {
  public:
    AudioDevice();  // starts the sound thread and returns at once
    ~AudioDevice() override;
    AudioDevice(const AudioDevice&) = delete;
    AudioDevice& operator=(const AudioDevice&) = delete;

    void play(const SoundSegment& segment) override;
    void waitUntilPlayed() override;

    // Silences whatever is still queued and closes the device; from then on sound is dropped.
    // False when the sound thread is still in a call of the library a moment later: the owner
    // then ends the process (std::_Exit) rather than destroy the device, whose destructor
    // waits for the thread however long it takes.
    [[nodiscard]] bool stop();

  private:
    void run();
    void playOnDevice();

    SoundQueue queue_;
    std::atomic<bool> stopping_{false};
    std::binary_semaphore ended_{0};  // the thread has done with the library and the queue
    std::thread thread_;              // last: it starts once the rest is ready
};
