#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <semaphore>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "console/sound/SoundPlayer.h"
#include "console/sound/SoundQueue.h"
#include "console/sound/Synth.h"
#include "tests/OfflineSound.h"

namespace {

constexpr std::size_t periodFrames = 1000;
// Only a thread that never comes waits this long: the test then fails rather than hangs.
constexpr auto giveUp = std::chrono::seconds(30);
// 2880 samples: three periods, the last one part silent.
constexpr SoundSegment sound{440, 0.05, 0.01};

// A device that a test scripts: whether an open finds it, after how many writes it fails (and
// stays failed until it is opened again), or that it takes no write at all. What it was given
// is what a player would hear.
class FakeOutput : public SoundOutput {
  public:
    std::atomic<bool> present = true;
    int presentFromOpen = 0;       // the open that finds it again, once gone; 0: none
    int writesBeforeFailure = -1;  // none: it never fails
    bool takesNothing = false;
    std::chrono::milliseconds openTakes{0};  // as a sound server slow to answer

    std::atomic<int> opens = 0;
    std::binary_semaphore opened{0};
    std::vector<float> heard;

    bool open() override {
        std::this_thread::sleep_for(openTakes);
        if (++opens == presentFromOpen) present = true;
        failed_ = false;
        isOpen_ = present;
        opened.release();  // after the answer, which a test may change from now on
        return isOpen_;
    }
    bool isOpen() const override { return isOpen_; }
    std::size_t periodFrames() const override { return ::periodFrames; }
    bool write(std::span<const float> samples) override {
        if (writesBeforeFailure == 0) {
            failed_ = true;
            writesBeforeFailure = -1;
        }
        if (failed_ || takesNothing) return false;
        if (writesBeforeFailure > 0) --writesBeforeFailure;
        heard.insert(heard.end(), samples.begin(), samples.end());
        return true;
    }
    bool finish() override { return !failed_; }
    void close() override { isOpen_ = false; }

  private:
    bool isOpen_ = false;
    bool failed_ = false;
};

// The sound as a device with that period hears it, rendered offline.
std::vector<float> rendered(const SoundSegment& segment) {
    SoundQueue queue;
    queue.push(segment);
    return renderAll(queue, SoundOutput::rate, periodFrames);
}

struct SoundCase {
    const char* what;
    void (*before)(FakeOutput&);  // what happens to the device before the sound
    int opens;                    // opens so far, once the sound has ended
    std::size_t periodsHeard;     // of the sound's three
};

// One player through a run of sounds, each starting where the one before left the device.
TEST(SoundPlayer, ADeviceThatFailsIsOpenedAgainOnceBySoundAndNeverBetweenSounds) {
    const SoundCase cases[] = {
        {"the first sound opens the device", [](FakeOutput&) {}, 1, 3},
        {"the next plays on it", [](FakeOutput&) {}, 1, 3},
        {"failed while nothing played: opened again, the sound whole",
         [](FakeOutput& d) { d.writesBeforeFailure = 0; }, 2, 3},
        {"failed mid-sound and back at once: the lost period written again",
         [](FakeOutput& d) { d.writesBeforeFailure = 1; }, 3, 3},
        {"gone mid-sound: the rest passes in silence",
         [](FakeOutput& d) {
             d.writesBeforeFailure = 1;
             d.present = false;
         },
         4, 1},
        {"still gone: the next sound asks once", [](FakeOutput&) {}, 5, 0},
        {"and so does the one after", [](FakeOutput&) {}, 6, 0},
        {"back: the next sound opens it", [](FakeOutput& d) { d.present = true; }, 7, 3},
        {"opens but takes nothing: no second open", [](FakeOutput& d) { d.takesNothing = true; }, 8,
         0},
        {"takes sound again: opened by the next one", [](FakeOutput& d) { d.takesNothing = false; },
         9, 3},
    };
    const std::vector<float> whole = rendered(sound);
    ASSERT_EQ(whole.size(), 3 * periodFrames);
    SoundQueue queue;
    FakeOutput device;
    SoundPlayer player(queue, device);
    const std::stop_source noStop;
    for (const SoundCase& c : cases) {
        SCOPED_TRACE(c.what);
        c.before(device);
        device.heard.clear();
        queue.push(sound);
        player.playSound(noStop.get_token());
        EXPECT_EQ(queue.front(), nullptr);
        EXPECT_EQ(device.opens, c.opens);
        EXPECT_EQ(device.heard,
                  std::vector<float>(whole.begin(), whole.begin() + c.periodsHeard * periodFrames));
    }
}

// Without a device a sound still takes its time, so that the sounds after it keep theirs and a
// wait for it lasts as long as it would have sounded.
TEST(SoundPlayer, ASoundWithoutADeviceTakesItsTime) {
    SoundQueue queue;
    FakeOutput device;
    device.present = false;
    SoundPlayer player(queue, device);
    const std::stop_source noStop;
    for (int i = 0; i < 3; ++i) queue.push(sound);
    const auto start = std::chrono::steady_clock::now();
    player.playSound(noStop.get_token());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(180));
    EXPECT_EQ(queue.front(), nullptr);
    EXPECT_EQ(device.opens, 1);
}

// The device comes back while a sound passes in silence: that sound stays silent, and what was
// queued meanwhile is the next sound, which opens the device and is heard, after the silent one.
TEST(SoundPlayer, WhatIsQueuedWhileASoundPassesInSilenceIsTheNextSound) {
    SoundQueue queue;
    FakeOutput device;
    device.present = false;
    SoundPlayer player(queue, device);
    queue.push({440, 0.1, 0});
    queue.push({440, 0.1, 0});
    std::jthread thread([&](std::stop_token stop) { player.run(std::move(stop)); });
    // The device has been looked for: the silence has begun, without what comes next.
    ASSERT_TRUE(device.opened.try_acquire_for(giveUp));
    device.present = true;
    queue.push(sound);
    queue.waitUntilPlayed();
    thread.request_stop();
    thread.join();
    EXPECT_EQ(device.opens, 2);
    EXPECT_EQ(device.heard, rendered(sound));
}

// A device lost in the middle of a long tune and found again at a later look: the rest of the
// tune is heard from where its time has come to, to its last sample, and nothing before.
TEST(SoundPlayer, ASoundServerBackInTheMiddleOfATuneIsHeardFromWhereTheTuneHasGot) {
    constexpr int backAtOpen = 4;  // the first, the one at once, one a retry later, and back
    constexpr int notes = 30;
    const auto tune = [](SoundQueue& queue) {
        for (int i = 0; i < notes; ++i) queue.push({400.0 + 10 * i, 1.0, 0});
    };
    SoundQueue offline;
    tune(offline);
    Synth synth(offline, SoundOutput::rate);
    std::vector<float> whole(notes * SoundOutput::rate);
    synth.render(whole);

    SoundQueue queue;
    FakeOutput device;
    SoundPlayer player(queue, device);
    const std::stop_source noStop;
    queue.push(sound);
    player.playSound(noStop.get_token());  // the game has had a device
    device.heard.clear();
    device.writesBeforeFailure = 1;
    device.present = false;
    device.presentFromOpen = backAtOpen;
    device.openTakes = std::chrono::milliseconds(200);
    tune(queue);
    player.playSound(noStop.get_token());
    EXPECT_EQ(queue.front(), nullptr);
    EXPECT_EQ(device.opens, backAtOpen);

    // One period before the loss; then the rest, to the tune's end and a period's silence.
    ASSERT_GT(device.heard.size(), periodFrames);
    const std::vector<float> rest(device.heard.begin() + periodFrames, device.heard.end());
    const auto lastSound = std::find_if(rest.rbegin(), rest.rend(), [](float x) { return x != 0; });
    ASSERT_NE(lastSound, rest.rend());
    const std::size_t restLength = static_cast<std::size_t>(rest.rend() - lastSound);
    const std::size_t resumedAt = whole.size() - restLength;
    EXPECT_EQ(std::vector<float>(device.heard.begin(), device.heard.begin() + periodFrames),
              std::vector<float>(whole.begin(), whole.begin() + periodFrames));
    EXPECT_EQ(
        std::vector<float>(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(restLength)),
        std::vector<float>(whole.begin() + static_cast<std::ptrdiff_t>(resumedAt), whole.end()));
    // Past the two periods rendered before the loss, and the two retries with the looks for
    // the device after each, the one that found nothing and the one that found it.
    const auto samplesOf = [](auto time) {
        return static_cast<std::size_t>(std::chrono::duration<double>(time).count() *
                                        SoundOutput::rate);
    };
    EXPECT_GE(resumedAt, 2 * periodFrames + 2 * samplesOf(SoundPlayer::retry) +
                             2 * samplesOf(device.openTakes));
}

// A stop ends the thread whatever it does: waiting for sound, or letting a long sound pass in
// silence.
TEST(SoundPlayer, AStopEndsTheThreadAtOnce) {
    for (const bool withSound : {false, true}) {
        SCOPED_TRACE(withSound ? "a sound passing in silence" : "nothing queued");
        SoundQueue queue;
        FakeOutput device;
        device.present = false;
        SoundPlayer player(queue, device);
        if (withSound) queue.push({440, SoundQueue::maxSeconds, 0});
        std::jthread thread([&](std::stop_token stop) { player.run(std::move(stop)); });
        if (withSound) {
            ASSERT_TRUE(device.opened.try_acquire_for(giveUp));
        }
        thread.request_stop();
        thread.join();
        EXPECT_EQ(device.opens, withSound ? 1 : 0);
        EXPECT_FALSE(device.isOpen());
    }
}

}  // namespace
