#pragma once
// The speaker's voice: a square wave, like the PC speaker's, rendered from the sound queue into
// blocks of float samples. The sound thread uses it, and so do tests, offline.
//
// Segments that follow one another without a gap form a run, and every boundary in a run is
// rounded from the run's ideal running time, so lengths are exact to the sample and nothing
// drifts, however long the tune. A run ends when the queue runs dry; the next one starts at once.

#include <cstdint>
#include <optional>
#include <span>

#include "console/sound/SoundQueue.h"

class Synth {
  public:
    // A quarter of full scale at most, to be kind to headphones.
    static constexpr float peakLevel = 0.2f;

    Synth(SoundQueue& queue, double sampleRate) : queue_(queue), sampleRate_(sampleRate) {}

    // Fills `out` with what the queue holds, taking each segment off once it has been rendered
    // whole, and with silence when the queue is empty. Never allocates, locks or blocks.
    void render(std::span<float> out);

    // For a sound that goes unheard: how many samples are left of the segment being rendered,
    // or of the queue's front one, and taking it off. Nothing when the queue is empty.
    std::optional<std::int64_t> samplesLeftInSegment();
    void skipSegment();
    // Moves on by that many samples, as rendering them would, taking off each segment passed.
    void skip(std::int64_t samples);

  private:
    // Moves on by up to `samples`, within the current segment, and takes it off at its end;
    // how many it moved on by. Needs a segment.
    std::int64_t advance(std::int64_t samples);
    bool startSegment();
    std::int64_t toSamples(double seconds) const;
    void renderSquare(std::span<float> out) const;

    SoundQueue& queue_;
    double sampleRate_;

    bool inRun_ = false;
    std::int64_t position_ = 0;  // samples since the run began
    double runSeconds_ = 0;      // ideal time since the run began, up to the segment's end

    bool haveSegment_ = false;
    std::int64_t segmentStart_ = 0, soundEnd_ = 0, segmentEnd_ = 0;
    double cyclesPerSample_ = 0;
};
