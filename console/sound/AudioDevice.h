#pragma once
// The game's sound output: the default output device through PortAudio, float mono at the
// device's usual rate. The device is opened on a thread of its own, so the game never waits for
// it; sound queued meanwhile plays from its beginning once the device is ready. Without a device
// (no sound card, a server, an SSH session), or when opening takes longer than a few seconds,
// the queue is drained silently in real time, so the game's timing is the same with or without
// sound. Stopping never waits on a sound library that hangs.

#include <memory>
#include <thread>

#include "console/sound/SoundSink.h"

class AudioDevice : public SoundSink {
  public:
    AudioDevice();  // starts opening the device and returns at once
    ~AudioDevice() override;
    AudioDevice(const AudioDevice&) = delete;
    AudioDevice& operator=(const AudioDevice&) = delete;

    void play(const SoundSegment& segment) override;
    void waitUntilPlayed() override;

    // Silences whatever is still queued at once and closes the device; from then on sound is
    // dropped. The destructor does it too.
    void stop();

    // What the opening thread and the audio callback share with the device; it lives as long
    // as the longest of them.
    struct Shared;

  private:
    std::shared_ptr<Shared> shared_;
    std::thread opener_;
    std::thread keeper_;  // waits for the device to open, or keeps time without it
};
