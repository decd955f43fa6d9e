#pragma once
// The speaker's sound queue: a fixed ring between one producer (the game's thread) and one
// consumer (the sound thread, writing to the device or keeping silent time). It never
// allocates or locks. The consumer takes a segment off only once it has finished sounding, so
// "everything pushed has been taken off" means "everything has been heard". Waits are atomic
// waits: the consumer's side costs at most a futex wake, and only when someone is waiting.
//
// A full ring makes the producer wait, but never much longer than the queued sound lasts in real
// time: a consumer that has fallen that far behind is lost (a sound device that stalled for
// good), and what is pushed then is dropped rather than waited for.

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <semaphore>

// One tone or note: frequencyHz for soundSeconds (0 Hz is silence), then restSeconds of silence.
struct SoundSegment {
    double frequencyHz = 0;
    double soundSeconds = 0;
    double restSeconds = 0;
};

class SoundQueue {
  public:
    // A power of two, so the ring's indices may wrap around freely.
    static constexpr std::uint32_t capacity = 256;
    static_assert((capacity & (capacity - 1)) == 0);

    // How far behind real time a consumer may fall before it is taken as lost: far more than a
    // device's buffer or its opening takes.
    static constexpr auto lostConsumerLag = std::chrono::seconds(2);

    // Producer: queues behind everything queued before, waiting while the ring is full; false
    // when the consumer is lost and the segment is dropped.
    bool push(const SoundSegment& segment) {
        const std::uint32_t written = written_.load(std::memory_order_relaxed);
        if (!room_.try_acquire()) {
            const std::uint32_t front = finished_.load(std::memory_order_acquire) % capacity;
            if (!room_.try_acquire_until(due_[front] + lostConsumerLag)) return false;
        }
        // When the segment has sounded, if the consumer keeps real time.
        const Clock::duration length = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(std::clamp(segment.soundSeconds, 0.0, maxSeconds) +
                                          std::clamp(segment.restSeconds, 0.0, maxSeconds)));
        lastDue_ = std::max(lastDue_, Clock::now()) + length;
        due_[written % capacity] = lastDue_;
        slots_[written % capacity] = segment;
        written_.store(written + 1, std::memory_order_release);
        wakeConsumer();
        return true;
    }

    // Producer: returns once everything pushed so far has finished sounding.
    void waitUntilPlayed() const {
        const std::uint32_t written = written_.load(std::memory_order_relaxed);
        for (std::uint32_t finished = finished_.load(std::memory_order_acquire);
             finished != written; finished = finished_.load(std::memory_order_acquire))
            finished_.wait(finished, std::memory_order_acquire);
    }

    // Consumer: the segment now sounding, or nullptr when nothing is queued.
    const SoundSegment* front() const {
        const std::uint32_t finished = finished_.load(std::memory_order_relaxed);
        if (written_.load(std::memory_order_acquire) == finished) return nullptr;
        return &slots_[finished % capacity];
    }

    // Consumer: the front segment has finished sounding.
    void pop() {
        finished_.store(finished_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
        finished_.notify_all();
        room_.release();
    }

    // Consumer: blocks while the queue is empty, until a push or a wakeConsumer().
    void waitForSound() const {
        const std::uint32_t seen = wakeups_.load(std::memory_order_acquire);
        if (front() == nullptr) wakeups_.wait(seen, std::memory_order_acquire);
    }

    // Ends a consumer's waitForSound, so that it can see a request to stop.
    void wakeConsumer() {
        wakeups_.fetch_add(1, std::memory_order_release);
        wakeups_.notify_all();
    }

  private:
    using Clock = std::chrono::steady_clock;
    // Far beyond any real sound, yet safe from overflow however long a segment claims to be.
    static constexpr double maxSeconds = 1e6;

    std::array<SoundSegment, capacity> slots_{};
    // The producer's own: when each queued segment, and the last one, should have sounded.
    std::array<Clock::time_point, capacity> due_{};
    Clock::time_point lastDue_{};
    std::counting_semaphore<capacity> room_{capacity};
    alignas(64) std::atomic<std::uint32_t> written_{0};
    alignas(64) std::atomic<std::uint32_t> finished_{0};
    alignas(64) std::atomic<std::uint32_t> wakeups_{0};
};
