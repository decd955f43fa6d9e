#pragma once
// A sound sink for tests: it keeps every segment it is given and never waits, so the game and
// the speaker run without a sound device or a clock.

#include <vector>

#include "console/sound/SoundSink.h"

class RecordingSoundSink : public SoundSink {
  public:
    void play(const SoundSegment& segment) override { segments.push_back(segment); }
    void waitUntilPlayed() override { ++waits; }

    std::vector<SoundSegment> segments;
    int waits = 0;
};
