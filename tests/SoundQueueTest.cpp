#include "console/sound/SoundQueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

// Many times the ring's capacity through a slow consumer: the producer must wait rather than
// drop or overwrite, and everything must come out in order.
TEST(SoundQueue, AFullQueueMakesTheProducerWaitAndLosesNothing) {
    constexpr int count = 5 * SoundQueue::capacity;
    SoundQueue queue;
    std::vector<double> heard;
    std::thread consumer([&] {
        // A late start lets the producer fill the ring first.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        while (heard.size() < count) {
            queue.waitForSound();
            while (const SoundSegment* segment = queue.front()) {
                heard.push_back(segment->frequencyHz);
                if (heard.size() % 64 == 0) std::this_thread::yield();
                queue.pop();
            }
        }
    });
    for (int i = 0; i < count; ++i) queue.push({static_cast<double>(i + 1), 0, 0});
    queue.waitUntilPlayed();
    consumer.join();
    ASSERT_EQ(heard.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) ASSERT_EQ(heard[i], i + 1) << i;
}

}  // namespace
