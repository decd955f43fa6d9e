#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <future>
#include <limits>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "console/sound/SoundQueue.h"

namespace {

std::vector<double> drain(SoundQueue& queue) {
    std::vector<double> heard;
    while (const SoundSegment* segment = queue.front()) {
        heard.push_back(segment->frequencyHz);
        queue.pop();
    }
    return heard;
}

std::vector<double> numbered(std::uint32_t from, std::uint32_t count) {
    std::vector<double> numbers;
    for (std::uint32_t i = 0; i < count; ++i) numbers.push_back(from + i);
    return numbers;
}

// No consumer takes anything while the ring fills: what comes after a full ring is dropped
// at once, and the ring then plays what it holds, in order, and takes sound again.
TEST(SoundQueue, AFullRingDropsWhatComesAfterWithoutWaiting) {
    SoundQueue queue;
    constexpr std::uint32_t capacity = SoundQueue::capacity;
    for (std::uint32_t i = 1; i <= capacity + 10; ++i) queue.push({static_cast<double>(i), 0, 0});
    EXPECT_EQ(drain(queue), numbered(1, capacity));
    for (std::uint32_t i = 1; i <= 3; ++i) queue.push({static_cast<double>(i), 0, 0});
    EXPECT_EQ(drain(queue), numbered(1, 3));
}

// Lengths that are negative, not a number or absurd are made safe where sound enters.
TEST(SoundQueue, LengthsAreMadeSafeOnTheWayIn) {
    SoundQueue queue;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    queue.push({440, -1, nan});
    queue.push({440, inf, 1e300});
    queue.push({440, 0.25, 0.5});
    const SoundSegment* segment = queue.front();
    ASSERT_NE(segment, nullptr);
    EXPECT_EQ(segment->soundSeconds, 0);
    EXPECT_EQ(segment->restSeconds, 0);
    queue.pop();
    EXPECT_EQ(queue.front()->soundSeconds, SoundQueue::maxSeconds);
    EXPECT_EQ(queue.front()->restSeconds, SoundQueue::maxSeconds);
    queue.pop();
    EXPECT_EQ(queue.front()->soundSeconds, 0.25);
    EXPECT_EQ(queue.front()->restSeconds, 0.5);
}

// A consumer on its own thread, as the sound thread is: everything pushed is heard, in order,
// and the producer's wait ends.
TEST(SoundQueue, AConsumerHearsEverythingInOrder) {
    constexpr std::uint32_t count = SoundQueue::capacity;
    SoundQueue queue;
    const std::stop_source never;
    std::vector<double> heard;
    std::thread consumer([&] {
        while (heard.size() < count) {
            queue.waitForSound(never.get_token());
            const std::vector<double> some = drain(queue);
            heard.insert(heard.end(), some.begin(), some.end());
        }
    });
    for (std::uint32_t i = 1; i <= count; ++i) queue.push({static_cast<double>(i), 0, 0});
    queue.waitUntilPlayed();
    consumer.join();
    EXPECT_EQ(heard, numbered(1, count));
}

// A consumer that never takes anything (a device stuck in the library), or one that has left:
// the producer's wait for the sound ends all the same.
TEST(SoundQueue, TheWaitForTheSoundEndsWithoutAConsumer) {
    SoundQueue stuck;
    stuck.push({440, 0.01, 0});
    stuck.waitUntilPlayed();

    SoundQueue left;
    left.push({440, 0.01, 0});
    std::thread consumer([&] { left.leave(); });
    left.waitUntilPlayed();
    consumer.join();
    EXPECT_NE(left.front(), nullptr);  // what was queued before it left stays untouched
}

// Without a consumer the queue keeps the sound's time alone: a wait lasts as long as the sound.
TEST(SoundQueue, WithoutAConsumerAWaitLastsAsLongAsTheSound) {
    SoundQueue queue;
    queue.leave();
    const auto start = std::chrono::steady_clock::now();
    queue.push({440, 0.03, 0.02});
    queue.waitUntilPlayed();
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

// The consumer's wait for sound ends at a push, and at a request to stop.
// How long a test waits for a thread to fall asleep or to end before it calls that a hang:
// far beyond any machine's scheduling delay.
constexpr auto hangAfter = std::chrono::seconds(20);

// True once the thread `tid` of this process sleeps in the kernel (state S): in its wait, for a
// thread that blocks on nothing else.
bool asleep(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto end = line.rfind(") ");
    return end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'S';
}

bool becomesAsleep(const std::atomic<pid_t>& tid) {
    const auto deadline = std::chrono::steady_clock::now() + hangAfter;
    while (tid.load() == 0 || !asleep(tid.load())) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Each wake-up comes while the consumer really sleeps in its wait, so that a lost one leaves it
// asleep: the test then fails instead of hanging.
TEST(SoundQueue, TheConsumerWakesForSoundAndForAStop) {
    // Shared with the consumer, which a lost wake-up leaves behind.
    struct Shared {
        SoundQueue queue;
        std::stop_source stop;
        std::atomic<pid_t> tid{0};
        std::promise<void> ended;
    };
    const auto shared = std::make_shared<Shared>();
    auto ended = shared->ended.get_future();
    std::thread consumer([shared] {
        shared->tid.store(gettid());
        shared->queue.waitForSound(shared->stop.get_token());
        if (shared->queue.front() != nullptr) shared->queue.pop();
        shared->queue.waitForSound(shared->stop.get_token());
        shared->ended.set_value();
    });
    const char* fault = nullptr;
    if (!becomesAsleep(shared->tid)) {
        fault = "the consumer never waits";
    } else {
        shared->queue.push({440, 0, 0});
        shared->queue.waitUntilPlayed();  // at most its slack beyond the sound's end
        if (shared->queue.front() != nullptr) {
            fault = "the consumer slept through a push";
        } else if (!becomesAsleep(shared->tid)) {
            fault = "the consumer never waits again";
        } else {
            shared->stop.request_stop();
            shared->queue.wakeConsumer();
            if (ended.wait_for(hangAfter) != std::future_status::ready)
                fault = "the consumer slept through its stop";
        }
    }
    if (fault != nullptr) {
        consumer.detach();  // asleep for good, with its share of what it uses
        FAIL() << fault;
    }
    consumer.join();
}

}  // namespace
