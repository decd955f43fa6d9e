#pragma once
// The game's sound output: ALSA's default PCM, float mono at 48000 Hz, fed by one sound thread.
// The thread opens the device itself, so the game never waits for it; sound queued meanwhile
// plays from its beginning once the device is ready. It renders the queue a period at a time
// into the device and, when nothing is queued, plays out what the device holds, stops it and
// sleeps on the queue. Without a device (no sound card, an SSH session), when opening fails, or
// once the device fails or stalls (a call into the library not over within a second), the
// thread keeps silent time instead, so the game's timing is the same with or without sound.
// Stopping drops what is still queued at once and never waits long on a sound library that
// hangs: a write into a device that stopped taking data may never return (the library retries
// it), and such a thread cannot be waited for; its owner then ends the process around it.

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
    // dropped. False when the sound thread is still in a call of the library a moment later;
    // an owner that must not wait for it then ends the process (std::_Exit) instead of
    // destroying the device. The destructor stops too and waits for the thread however long.
    [[nodiscard]] bool stop();

  private:
    void run();
    void playOnDevice();

    SoundQueue queue_;
    std::atomic<bool> stopping_{false};
    StallAlarm alarm_;
    std::binary_semaphore ended_{0};  // the thread has done with the library and the queue
    std::thread thread_;              // last: it starts once the rest is ready
};
