#include "console/sound/SilentTimekeeper.h"

#include "common/StopSignals.h"

#include <algorithm>
#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

// Sleeps in short slices, so that a request to stop is seen within a few milliseconds.
void sleepUntil(Clock::time_point deadline, const std::atomic<bool>& stopping) {
    constexpr auto slice = std::chrono::milliseconds(20);
    for (auto now = Clock::now(); now < deadline && !stopping.load(std::memory_order_relaxed);
         now = Clock::now())
        std::this_thread::sleep_until(std::min(deadline, now + slice));
}

Clock::duration toDuration(double seconds) {
    // Far beyond any real tune, yet safe from overflow however long a segment claims to be.
    constexpr double limit = 1e9;
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(std::clamp(seconds, 0.0, limit)));
}

}  // namespace

void keepTime(SoundQueue& queue, const std::atomic<bool>& stopping) {
    while (!stopping.load(std::memory_order_relaxed)) {
        if (queue.front() == nullptr) {
            queue.waitForSound();
            continue;
        }
        // As in the synthesizer, a run of back-to-back segments is timed from its start, so
        // that the waits do not add up their own delays.
        const Clock::time_point runStart = Clock::now();
        double runSeconds = 0;
        while (const SoundSegment* segment = queue.front()) {
            runSeconds +=
                std::max(segment->soundSeconds, 0.0) + std::max(segment->restSeconds, 0.0);
            sleepUntil(runStart + toDuration(runSeconds), stopping);
            if (stopping.load(std::memory_order_relaxed)) return;
            queue.pop();
        }
    }
}

SilentTimekeeper::SilentTimekeeper()
    : keeper_([this] {
          holdStopSignalsForGood();
          keepTime(queue_, stopping_);
      }) {}

SilentTimekeeper::~SilentTimekeeper() {
    stopping_.store(true, std::memory_order_relaxed);
    queue_.wakeConsumer();
    keeper_.join();
}

void SilentTimekeeper::play(const SoundSegment& segment) {
    queue_.push(segment);
}

void SilentTimekeeper::waitUntilPlayed() {
    queue_.waitUntilPlayed();
}
