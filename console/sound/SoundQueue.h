#pragma once
// The speaker's sound queue: a fixed ring from the game's thread to the sound thread, which takes
// a segment off once it has rendered it whole. The game's thread never waits on it longer than
// the queued sound lasts plus a little, so a sound thread stuck in the audio library cannot hold
// the game; lengths are made safe here, once, for everything downstream.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <semaphore>
#include <stop_token>

#include "console/sound/SoundSegment.h"

class SoundQueue {
  public:
    // About a minute of one-tick tones (37 first-try wins), more than a player gets ahead of
    // the sound; small enough to come from the heap the program already has, where a larger
    // ring would be mapped for it before the first screen. A power of two, so that the ring's
    // indices may wrap around freely.
    static constexpr std::uint32_t capacity = 1024;
    static_assert((capacity & (capacity - 1)) == 0);

    // How long past the end of the queued sound a wait for it may last: room for a device that
    // is still being opened, or a busy machine.
    static constexpr auto slack = std::chrono::milliseconds(500);

    // Far beyond any real sound, yet safe from overflow in every sum of lengths.
    static constexpr double maxSeconds = 1e6;

    // Producer: queues behind everything queued before and returns at once. A full ring drops
    // the segment. A length below 0 or not a number counts as 0, one above maxSeconds as that.
    void push(SoundSegment segment) {
        segment.soundSeconds = safeLength(segment.soundSeconds);
        segment.restSeconds = safeLength(segment.restSeconds);
        const auto length = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(segment.soundSeconds + segment.restSeconds));
        if (consumerGone_.load(std::memory_order_acquire)) {
            lastEnd_ = std::max(lastEnd_, Clock::now()) + length;
            return;
        }
        const std::uint32_t written = written_.load(std::memory_order_relaxed);
        if (written - finished_.load(std::memory_order_acquire) == capacity) return;
        lastEnd_ = std::max(lastEnd_, Clock::now()) + length;
        slots_[written % capacity] = segment;
        written_.store(written + 1, std::memory_order_release);
        wakeConsumer();
    }

    // Producer: returns once everything pushed so far has been played, or `slack` after the
    // time that it ends when played at once, whichever comes first. Once the consumer has left,
    // the queue keeps that time alone: the wait ends when the sound would have.
    void waitUntilPlayed() {
        const std::uint32_t written = written_.load(std::memory_order_relaxed);
        while (played_.try_acquire()) {
        }  // left over from an earlier wait that timed out
        for (;;) {
            waiting_.store(true);
            const bool gone = consumerGone_.load();
            if (!gone && finished_.load() == written) return;
            if (!played_.try_acquire_until(gone ? lastEnd_ : lastEnd_ + slack)) return;
        }
    }

    // Consumer: the segment to render, or nullptr when nothing is queued.
    const SoundSegment* front() const {
        const std::uint32_t finished = finished_.load(std::memory_order_relaxed);
        if (written_.load(std::memory_order_acquire) == finished) return nullptr;
        return &slots_[finished % capacity];
    }

    // Consumer: the segment `behind` places after the front one; `behind` < size().
    const SoundSegment& behindFront(std::uint32_t behind) const {
        return slots_[(finished_.load(std::memory_order_relaxed) + behind) % capacity];
    }

    // Consumer: how many segments are queued, the front one included.
    std::uint32_t size() const {
        return written_.load(std::memory_order_acquire) - finished_.load(std::memory_order_relaxed);
    }

    // Consumer: the front segment has been rendered whole.
    void pop() {
        finished_.store(finished_.load(std::memory_order_relaxed) + 1);
        wakeProducer();
    }

    // Consumer: it plays nothing from now on (there is no sound thread, or it has ended).
    void leave() {
        consumerGone_.store(true);
        wakeProducer();
    }

    // Consumer: blocks while the queue is empty and no stop is requested, until a push or a
    // wakeConsumer().
    void waitForSound(const std::stop_token& stop) const {
        const std::uint32_t seen = wakeups_.load(std::memory_order_acquire);
        if (front() == nullptr && !stop.stop_requested())
            wakeups_.wait(seen, std::memory_order_acquire);
    }

    // Ends a consumer's waitForSound; after requesting its stop, so that it sees the stop.
    void wakeConsumer() {
        wakeups_.fetch_add(1, std::memory_order_release);
        wakeups_.notify_all();
    }

  private:
    using Clock = std::chrono::steady_clock;

    static double safeLength(double seconds) {
        return seconds > 0 ? std::min(seconds, maxSeconds) : 0.0;
    }

    // The producer sets `waiting_` before it looks at `finished_`, the consumer clears it after
    // it moves `finished_` on (both sequentially consistent), so no wake-up is lost.
    void wakeProducer() {
        if (waiting_.exchange(false)) played_.release();
    }

    // Not written until used: the first screen does not wait for a ring of zeros.
    const std::unique_ptr<SoundSegment[]> slots_ =
        std::make_unique_for_overwrite<SoundSegment[]>(capacity);
    Clock::time_point lastEnd_{};  // the producer's own: when the queued sound ends at the latest
    std::counting_semaphore<> played_{0};
    std::atomic<bool> consumerGone_{false};
    alignas(64) std::atomic<bool> waiting_{false};
    alignas(64) std::atomic<std::uint32_t> written_{0};
    alignas(64) std::atomic<std::uint32_t> finished_{0};
    alignas(64) std::atomic<std::uint32_t> wakeups_{0};
};
