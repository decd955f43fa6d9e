#include "console/sound/Synth.h"

#include <algorithm>
#include <cmath>

namespace {

// The integral of a square wave of period 1 (+1 in the first half, -1 in the second) from 0 to x.
double squareIntegral(double x) {
    const double u = x - std::floor(x);
    return u < 0.5 ? u : 1.0 - u;
}

}  // namespace

void Synth::render(std::span<float> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        if (!haveSegment_ && !startSegment()) {
            std::fill(out.begin() + static_cast<std::ptrdiff_t>(done), out.end(), 0.0f);
            inRun_ = false;
            return;
        }
        const auto left = static_cast<std::int64_t>(out.size() - done);
        const bool sounding = position_ < soundEnd_;
        const std::int64_t count = std::min(left, (sounding ? soundEnd_ : segmentEnd_) - position_);
        const auto block = out.subspan(done, static_cast<std::size_t>(count));
        if (sounding)
            renderSquare(block);
        else
            std::fill(block.begin(), block.end(), 0.0f);
        done += static_cast<std::size_t>(advance(count));
    }
}

void Synth::skip(std::int64_t samples) {
    while (samples > 0) {
        if (!haveSegment_ && !startSegment()) {
            inRun_ = false;
            return;
        }
        samples -= advance(samples);
    }
}

std::int64_t Synth::advance(std::int64_t samples) {
    const std::int64_t count = std::min(samples, segmentEnd_ - position_);
    position_ += count;
    if (position_ == segmentEnd_) {
        haveSegment_ = false;
        queue_.pop();
    }
    return count;
}

std::optional<std::int64_t> Synth::samplesLeftInSegment() {
    if (!haveSegment_ && !startSegment()) {
        inRun_ = false;
        return std::nullopt;
    }
    return segmentEnd_ - position_;
}

void Synth::skipSegment() {
    if (!haveSegment_ && !startSegment()) return;
    position_ = segmentEnd_;
    haveSegment_ = false;
    queue_.pop();
}

bool Synth::startSegment() {
    const SoundSegment* segment = queue_.front();
    if (segment == nullptr) return false;
    if (!inRun_) {
        inRun_ = true;
        position_ = 0;
        runSeconds_ = 0;
    }
    segmentStart_ = position_;
    const bool audible = segment->frequencyHz > 0 && segment->soundSeconds > 0;
    soundEnd_ = audible ? toSamples(runSeconds_ + segment->soundSeconds) : position_;
    runSeconds_ += segment->soundSeconds + segment->restSeconds;
    segmentEnd_ = std::max(toSamples(runSeconds_), position_);
    soundEnd_ = std::clamp(soundEnd_, position_, segmentEnd_);
    cyclesPerSample_ = segment->frequencyHz / sampleRate_;
    haveSegment_ = true;
    return true;
}

// The queue keeps every length safe, and a run lasts no longer than it takes to play.
std::int64_t Synth::toSamples(double seconds) const {
    return std::llround(seconds * sampleRate_);
}

// Each sample is the wave's mean over the sample's span, so edges fall between samples at their
// exact phase: the pitch stays exact to a fraction of a sample and aliasing is a little softer.
// The phase counts from the segment's start, so it runs on unbroken within a tone.
void Synth::renderSquare(std::span<float> out) const {
    const double step = cyclesPerSample_;
    std::int64_t sample = position_ - segmentStart_;
    for (float& value : out) {
        const double from = static_cast<double>(sample++) * step;
        const double mean = (squareIntegral(from + step) - squareIntegral(from)) / step;
        value = static_cast<float>(mean) * peakLevel;
    }
}
