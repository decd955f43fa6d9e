#pragma once
// Where the speaker's sounds go: the sound device, or a test's recorder.

#include "console/sound/SoundSegment.h"

class SoundSink {
  public:
    virtual ~SoundSink() = default;

    // Queues the segment behind everything queued before and returns at once.
    virtual void play(const SoundSegment& segment) = 0;

    // Returns once everything queued so far has sounded, or would have: it waits no longer
    // than the queued sound lasts, plus a little.
    virtual void waitUntilPlayed() = 0;
};
