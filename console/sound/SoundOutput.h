#pragma once
// What the sound thread plays on: a device that may be missing, may fail at any call and may
// come back. The game's is ALSA's default PCM (AlsaPcm.h); a test gives the thread a fake one.

#include <cstddef>
#include <span>

class SoundOutput {
  public:
    // Every output takes float mono samples at this rate.
    static constexpr unsigned rate = 48000;

    virtual ~SoundOutput() = default;

    // Opens the device; false when there is none or it refuses the format.
    virtual bool open() = 0;
    virtual bool isOpen() const = 0;

    // How many samples to write at a time, once open.
    virtual std::size_t periodFrames() const = 0;

    // Waits for room and writes all of `samples`; false when the device failed.
    virtual bool write(std::span<const float> samples) = 0;

    // Plays out what has been written and stops, ready to start again on the next write; false
    // when the device failed.
    virtual bool finish() = 0;

    // Throws away what the device still holds and closes it.
    virtual void close() = 0;
};
