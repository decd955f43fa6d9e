#pragma once
// The game's sound output: ALSA's default PCM, float mono at 48000 Hz, fed by one sound thread.
// The thread opens the device itself, so the game never waits for it; sound queued meanwhile
// plays from its beginning once the device is ready. It renders the queue a period at a time
// into the device and, when nothing is queued, plays out what the device holds, stops it and
// sleeps on the queue. Without a device (no sound card, an SSH session), when opening fails, or
// once the device fails or stalls (a call into the library not over within a second), the
// thread keeps silent time instead, so the game's timing is the same with or without sound.
// Stopping drops what is still queued at once and never waits long on a sound library that
// hangs: a thread still in it after a moment is cancelled there. The device it was writing to is
// then left open: the process is ending, or the device is lost anyway.

#include <atomic>
#include <semaphore>
#include <thread>

#include "console/sound/SoundQueue.h"
#include "console/sound/SoundSink.h"
#include "console/sound/StallAlarm.h"

class AudioDevice : public SoundSink {
  public:
    AudioDevice();  // starts the sound thread and returns at once
    ~AudioDevice() override;
    AudioDevice(const AudioDevice&) = delete;
    AudioDevice& operator=(const AudioDevice&) = delete;

    void play(const SoundSegment& segment) override;
    void waitUntilPlayed() override;

    // Silences whatever is still queued at once and closes the device; from then on sound is
    // dropped. The destructor does it too.
    void stop();

  private:
    void run();
    void playOnDevice();

    SoundQueue queue_;
    std::atomic<bool> stopping_{false};
    StallAlarm alarm_;
    std::binary_semaphore ended_{0};  // the thread has done with the library and the queue
    std::thread thread_;              // last: it starts once the rest is ready
};
