#pragma once
// ALSA's default PCM, open for playback in float mono at 48000 Hz (the library resamples when
// the device wants another rate), written a period at a time. libasound is loaded at the first
// open. Every call may block in the library for good when the device stops taking data.

#include <alsa/asoundlib.h>

#include <memory>

#include "console/sound/SoundOutput.h"

class AlsaPcm : public SoundOutput {
  public:
    // Periods of 1024 frames: the cycle that a desktop's sound server (PipeWire) runs its whole
    // graph at by default at this rate. A shorter period makes it run every program's sound in
    // shorter cycles, and wakes both it and the game more often, for nothing: the sound is queued
    // ahead. Four of them in the buffer ride out 64 ms of a busy machine.
    static constexpr unsigned framesPerPeriod = 1024;
    static constexpr unsigned bufferMicroseconds = 4ull * framesPerPeriod * 1000000 / rate;

    AlsaPcm();
    AlsaPcm(const AlsaPcm&) = delete;
    AlsaPcm& operator=(const AlsaPcm&) = delete;
    ~AlsaPcm() override;

    // Without waiting for a busy device; false when there is none, or no libasound.
    bool open() override;
    bool isOpen() const override { return pcm_ != nullptr; }
    // What the device gave back, which may differ from what was asked.
    std::size_t periodFrames() const override { return periodFrames_; }
    // An underrun (the device ran dry) is recovered from.
    bool write(std::span<const float> samples) override;
    bool finish() override;
    void close() override;

  private:
    // The few entry points of libasound used here. The library is loaded with dlopen on the
    // sound thread, not linked: loading and relocating it before main would cost more than
    // drawing the first screen (see bench/README.md).
    struct Library;
    static std::unique_ptr<const Library> loadLibrary();
    std::unique_ptr<const Library> alsa_;
    snd_pcm_t* pcm_ = nullptr;
    std::size_t periodFrames_ = 0;
};
