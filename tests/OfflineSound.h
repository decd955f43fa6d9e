#pragma once
// The game's sound rendered offline, for the tests and the benchmark: a sink that queues what
// the speaker gives it and never waits, and the synthesizer run over that queue in blocks, as a
// device's periods would take it, with no device and no clock.

#include <algorithm>
#include <cstddef>
#include <span>
#include <vector>

#include "console/sound/SoundQueue.h"
#include "console/sound/SoundSink.h"
#include "console/sound/Synth.h"

class QueueSink : public SoundSink {
  public:
    void play(const SoundSegment& segment) override { queue.push(segment); }
    void waitUntilPlayed() override {}

    SoundQueue queue;
};

// `samples` samples of what `queue` holds, rendered in blocks of `block`.
inline std::vector<float> renderOffline(SoundQueue& queue, double sampleRate, std::size_t block,
                                        std::size_t samples) {
    Synth synth(queue, sampleRate);
    std::vector<float> out(samples);
    for (std::size_t at = 0; at < samples; at += block)
        synth.render(std::span(out).subspan(at, std::min(block, samples - at)));
    return out;
}

// Everything that `queue` holds, in whole blocks of `block`: until the queue is empty.
inline std::vector<float> renderAll(SoundQueue& queue, double sampleRate, std::size_t block) {
    Synth synth(queue, sampleRate);
    std::vector<float> out;
    std::vector<float> period(block);
    while (queue.front() != nullptr) {
        synth.render(period);
        out.insert(out.end(), period.begin(), period.end());
    }
    return out;
}
