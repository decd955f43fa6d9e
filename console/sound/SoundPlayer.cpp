#include "console/sound/SoundPlayer.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <limits>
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
    const std::uint32_t queued = queue_.size();  // what passes if there is no device at all
    if (!output_.isOpen() && !openOutput()) {
        if (!hadDevice_) return passInSilence(queued, stop);
        if (!awaitDevice(stop)) return;
    }
    hadDevice_ = true;
    bool unwritten = false;  // `period_` holds a period that the device has not taken
    bool reopened = false;   // the device was opened again at once and has taken nothing since
    while (!stop.stop_requested()) {
        if (!unwritten) {
            if (queue_.front() == nullptr) break;
            period_.resize(output_.periodFrames());
            synth_.render(period_);
        }
        unwritten = !output_.write(period_);
        if (!unwritten) {
            reopened = false;
            continue;
        }
        output_.close();
        // Back at once, the period lost with the device is written again; a device that stays
        // away is looked for once a retry, and its period has passed by then.
        unwritten = !std::exchange(reopened, true) && openOutput();
        if (!unwritten && !awaitDevice(stop)) return;
    }
    if (output_.isOpen() && !output_.finish()) output_.close();
}

bool SoundPlayer::awaitDevice(const std::stop_token& stop) {
    using Clock = std::chrono::steady_clock;
    constexpr double retrySeconds = std::chrono::duration<double>(retry).count();
    // The time that really passes, the looks for the device included (a busy machine, or a
    // sound server slow to answer, makes it longer than the sleeps), moves the sound on.
    auto last = Clock::now();
    const auto passOn = [this, &last] {
        const auto now = Clock::now();
        synth_.skip(
            std::llround(std::chrono::duration<double>(now - last).count() * SoundOutput::rate));
        last = now;
    };
    while (queue_.front() != nullptr) {
        const double seconds = std::min(retrySeconds, secondsQueued(queue_.size(), retrySeconds));
        if (!sleepUntil(last + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(seconds)),
                        stop))
            return false;
        passOn();
        if (queue_.front() == nullptr) break;
        const bool opened = openOutput();
        passOn();
        if (opened) return true;
    }
    return false;
}

bool SoundPlayer::openOutput() {
    opening_ = true;
    const bool opened = output_.open();
    opening_ = false;
    return opened;
}

double SoundPlayer::secondsQueued(std::uint32_t queued, double enough) {
    const std::optional<std::int64_t> front = synth_.samplesLeftInSegment();
    if (!front) return 0;
    double seconds = static_cast<double>(*front) / SoundOutput::rate;
    for (std::uint32_t behind = 1; behind < queued && seconds < enough; ++behind) {
        const SoundSegment& segment = queue_.behindFront(behind);
        seconds += segment.soundSeconds + segment.restSeconds;
    }
    return seconds;
}

void SoundPlayer::passInSilence(std::uint32_t queued, const std::stop_token& stop) {
    // One sleep for all of it: a tune that goes unheard costs no wakeups while its time runs.
    if (synth_.samplesLeftInSegment() == std::nullopt) return;
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(
                             secondsQueued(queued, std::numeric_limits<double>::infinity())));
    if (!sleepUntil(end, stop)) return;
    for (std::uint32_t left = queued; left > 0; --left) synth_.skipSegment();
}
