#pragma once
// Where the speaker's sounds go: the sound device, a silent timekeeper, or a test's recorder.

#include "console/sound/SoundQueue.h"

class SoundSink {
  public:
    virtual ~SoundSink() = default;

    // Queues the segment behind everything queued before and returns; it may wait while the
    // queue is full, but never for the segment itself to sound.
    virtual void play(const SoundSegment& segment) = 0;

    // Returns once everything queued so far has sounded.
    virtual void waitUntilPlayed() = 0;
};
