#pragma once
// ALSA's default PCM, open for playback in float mono at 48000 Hz (the library resamples when
// the device wants another rate), written a period at a time. Every call may block in the
// library for good when the device stops taking data.

#include <cstddef>
#include <span>

#include "console/sound/AlsaLibrary.h"

class AlsaPcm {
  public:
    static constexpr unsigned rate = 48000;
    // About four periods of 5 ms: short enough that a sound starts within a few milliseconds of
    // being queued, long enough to ride out a busy moment of the machine.
    static constexpr unsigned bufferMicroseconds = 20000;

    // Opens the default PCM without waiting for a busy device; closed when there is none or
    // it refuses the format.
    static AlsaPcm open(const AlsaLibrary& alsa);

    AlsaPcm(AlsaPcm&& other) noexcept;
    AlsaPcm& operator=(AlsaPcm&&) = delete;
    AlsaPcm(const AlsaPcm&) = delete;
    ~AlsaPcm();

    bool isOpen() const { return pcm_ != nullptr; }
    std::size_t periodFrames() const { return periodFrames_; }

    // Waits for room and writes all of `samples`; false when the device failed. An underrun
    // (the device ran dry) is recovered from.
    bool write(std::span<const float> samples);

    // Plays out what has been written and stops the PCM, ready to start again on the next
    // write; false when the device failed.
    bool finish();

    // Throws away what the device still holds and closes it.
    void close();

  private:
    AlsaPcm(const AlsaLibrary& alsa, snd_pcm_t* pcm, std::size_t periodFrames)
        : alsa_(&alsa), pcm_(pcm), periodFrames_(periodFrames) {}

    const AlsaLibrary* alsa_;
    snd_pcm_t* pcm_;
    std::size_t periodFrames_;
};
