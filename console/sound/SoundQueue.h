#pragma once
// The speaker's sound queue: a fixed ring between one producer (the game's thread) and one
// consumer (the audio callback, or the silent timekeeper when there is no device). It never
// allocates or locks. The consumer takes a segment off only once it has finished sounding, so
// "everything pushed has been taken off" means "everything has been heard". Waits are atomic
// waits: the consumer's side costs at most a futex wake, and only when someone is waiting.

#include <array>
#include <atomic>
#include <cstdint>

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

    // Producer: queues behind everything queued before, waiting while the ring is full.
    void push(const SoundSegment& segment) {
        const std::uint32_t written = written_.load(std::memory_order_relaxed);
        for (std::uint32_t finished = finished_.load(std::memory_order_acquire);
             written - finished == capacity; finished = finished_.load(std::memory_order_acquire))
            finished_.wait(finished, std::memory_order_acquire);
        slots_[written % capacity] = segment;
        written_.store(written + 1, std::memory_order_release);
        wakeConsumer();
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
    std::array<SoundSegment, capacity> slots_{};
    alignas(64) std::atomic<std::uint32_t> written_{0};
    alignas(64) std::atomic<std::uint32_t> finished_{0};
    alignas(64) std::atomic<std::uint32_t> wakeups_{0};
};
