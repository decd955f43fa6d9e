#include "console/sound/SoundPlayer.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

namespace {

// Sleeps until `time`; false when `stop` is requested first.
bool sleepUntil(std::chrono::steady_clock::time_point time, const std::stop_token& stop) {
    std::mutex mutex;
    std::condition_variable_any stopped;
    std::unique_lock lock(mutex);
    stopped.wait_until(lock, stop, time, [] { return false; });
    return !stop.stop_requested();
}

}  // namespace

void SoundPlayer::run(std::stop_token stop) {
    const std::stop_callback wake(stop, [this] { queue_.wakeConsumer(); });
    while (!stop.stop_requested()) {
        queue_.waitForSound(stop);
        if (queue_.front() != nullptr && !stop.stop_requested()) playSound(stop);
    }
    output_.close();
}

void SoundPlayer::playSound(const std::stop_token& stop) {
    bool mayOpen = true;
    std::uint32_t queued = 0;  // by the last look for the device: what passes if there is none
    const auto ready = [&] {
        queued = queue_.size();
        return output_.isOpen() || (std::exchange(mayOpen, false) && output_.open());
    };
    if (!ready()) return passInSilence(queued, stop);
    while (queue_.front() != nullptr && !stop.stop_requested()) {
        period_.resize(output_.periodFrames());
        synth_.render(period_);
        // A period lost with the device is written again once the device is back.
        while (!output_.write(period_)) {
            output_.close();
            if (!ready()) return passInSilence(queued, stop);
        }
    }
    if (!output_.finish()) output_.close();
}

void SoundPlayer::passInSilence(std::uint32_t queued, const std::stop_token& stop) {
    // One sleep for all of it: a tune that goes unheard costs no wakeups while its time runs.
    const std::optional<std::int64_t> front = synth_.samplesLeftInSegment();
    if (!front) return;
    double seconds = static_cast<double>(*front) / SoundOutput::rate;
    for (std::uint32_t behind = 1; behind < queued; ++behind) {
        const SoundSegment& segment = queue_.behindFront(behind);
        seconds += segment.soundSeconds + segment.restSeconds;
    }
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(seconds));
    if (!sleepUntil(end, stop)) return;
    for (std::uint32_t left = queued; left > 0; --left) synth_.skipSegment();
}
