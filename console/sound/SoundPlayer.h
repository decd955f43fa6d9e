#pragma once
// The sound thread's work: plays the queue on an output, a sound at a time. A sound is what the
// thread finds queued once the queue has run dry, up to its running dry again.
//
// The device comes back after it fails: a sound opens it when it is closed, once at most, so a
// device that has gone is not asked for again until the next sound, and never while nothing
// plays. A sound that finds no device, or loses it after that one open, passes in silence in its
// own time, so that the sounds after it keep theirs: all that was queued when the device was
// looked for. What is queued after that is the next sound.

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <vector>

#include "console/sound/SoundOutput.h"
#include "console/sound/SoundQueue.h"
#include "console/sound/Synth.h"

class SoundPlayer {
  public:
    SoundPlayer(SoundQueue& queue, SoundOutput& output)
        : queue_(queue), output_(output), synth_(queue, SoundOutput::rate) {}

    // Plays until `stop` is requested, then closes the output.
    void run(std::stop_token stop);

    // Plays one sound: what is queued, until the queue runs dry.
    void playSound(const std::stop_token& stop);

  private:
    // The `queued` segments at the front, in the time they would have sounded.
    void passInSilence(std::uint32_t queued, const std::stop_token& stop);

    SoundQueue& queue_;
    SoundOutput& output_;
    Synth synth_;
    std::vector<float> period_;
};
