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
    const auto ready = [&] {
        return output_.isOpen() || (std::exchange(mayOpen, false) && output_.open());
    };
    if (!ready()) return passInSilence(stop);
    while (queue_.front() != nullptr && !stop.stop_requested()) {
        period_.resize(output_.periodFrames());
        synth_.render(period_);
        // A period lost with the device is written again once the device is back.
        while (!output_.write(period_)) {
            output_.close();
            if (!ready()) return passInSilence(stop);
        }
    }
    if (!output_.finish()) output_.close();
}

void SoundPlayer::passInSilence(const std::stop_token& stop) {
    using Clock = std::chrono::steady_clock;
    Clock::time_point end = Clock::now();
    for (std::uint32_t left = queue_.size(); left > 0; --left) {
        const std::optional<std::int64_t> samples = synth_.samplesLeftInSegment();
        if (!samples) return;
        end += std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(static_cast<double>(*samples) / SoundOutput::rate));
        if (!sleepUntil(end, stop)) return;
        synth_.skipSegment();
    }
}
