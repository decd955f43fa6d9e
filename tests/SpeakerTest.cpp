#include "console/sound/Speaker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "console/sound/SilentTimekeeper.h"
#include "tests/RecordingSoundSink.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

constexpr double tick = 1 / Speaker::ticksPerSecond;

TEST(Speaker, QueuesEachNoteAsItsSoundingPartAndItsRest) {
    RecordingSoundSink sink;
    Speaker(sink).playTune("O3L8A P8");
    ASSERT_EQ(sink.segments.size(), 2u);
    EXPECT_DOUBLE_EQ(sink.segments[0].frequencyHz, 440);
    EXPECT_DOUBLE_EQ(sink.segments[0].soundSeconds, 0.25 * 7 / 8);
    EXPECT_DOUBLE_EQ(sink.segments[0].restSeconds, 0.25 / 8);
    EXPECT_DOUBLE_EQ(sink.segments[1].soundSeconds, 0);
    EXPECT_DOUBLE_EQ(sink.segments[1].restSeconds, 0.25);
}

TEST(Speaker, TonesLastTheirTicksWholeAndLeaveTheTuneSettings) {
    RecordingSoundSink sink;
    Speaker speaker(sink);
    speaker.playTune("T200O2L8");
    const PlayerSettings before = speaker.settings();
    speaker.tone(300, 1);
    speaker.tone(0, 2.5f);  // silence for the length
    speaker.tone(440, 0);   // nothing at all, as for the lengths below
    speaker.tone(440, -1);
    speaker.tone(440, std::numeric_limits<float>::quiet_NaN());
    ASSERT_EQ(sink.segments.size(), 2u);
    EXPECT_DOUBLE_EQ(sink.segments[0].frequencyHz, 300);
    EXPECT_DOUBLE_EQ(sink.segments[0].soundSeconds, tick);
    EXPECT_DOUBLE_EQ(sink.segments[0].restSeconds, 0);
    EXPECT_DOUBLE_EQ(sink.segments[1].frequencyHz, 0);
    EXPECT_DOUBLE_EQ(sink.segments[1].soundSeconds, 2.5 * tick);
    EXPECT_EQ(speaker.settings(), before);
}

TEST(Speaker, WaitsForItsSoundOnlyInForegroundMode) {
    RecordingSoundSink sink;
    Speaker speaker(sink);
    speaker.tone(300, 1);
    speaker.playTune("A");
    EXPECT_EQ(sink.waits, 2);
    speaker.playTune("AMB");  // the mode after the string decides
    speaker.tone(300, 1);
    speaker.playTune("A");
    EXPECT_EQ(sink.waits, 2);
    speaker.playTune("MFA");
    EXPECT_EQ(sink.waits, 3);
}

TEST(Speaker, AMalformedTuneSoundsNothingAndKeepsTheSettings) {
    RecordingSoundSink sink;
    Speaker speaker(sink);
    speaker.playTune("T200O2");
    const PlayerSettings before = speaker.settings();
    EXPECT_THROW(speaker.playTune("MBT100AB H"), TuneError);
    EXPECT_TRUE(sink.segments.empty());
    EXPECT_EQ(speaker.settings(), before);
}

// The silent timekeeper stands in for the device: it keeps real time, so these measure the
// waits a player would feel. Bounds are generous so that a loaded machine does not fail them.
TEST(SilentSpeaker, BackgroundCallsReturnAtOnceAndTheQueuePlaysInRealTime) {
    SilentTimekeeper sink;
    Speaker speaker(sink);
    speaker.playTune("MB");
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < 27; ++i) speaker.tone(static_cast<std::int16_t>(300 + 10 * (i % 9)), 1);
    EXPECT_LT(secondsSince(start), 0.05);
    sink.waitUntilPlayed();
    EXPECT_GE(secondsSince(start), 27 * tick - 0.005);
    EXPECT_LT(secondsSince(start), 27 * tick + 1.0);
}

TEST(SilentSpeaker, ForegroundCallsReturnWhenTheirSoundHasFinished) {
    SilentTimekeeper sink;
    Speaker speaker(sink);
    Clock::time_point start = Clock::now();
    speaker.tone(440, 4);
    EXPECT_GE(secondsSince(start), 4 * tick - 0.005);
    EXPECT_LT(secondsSince(start), 4 * tick + 1.0);

    start = Clock::now();
    speaker.playTune("T240L8CDEF");  // four eighths at tempo 240: half a second
    EXPECT_GE(secondsSince(start), 0.5 - 0.005);
    EXPECT_LT(secondsSince(start), 0.5 + 1.0);
}

TEST(SilentSpeaker, StopsAtOnceWithALongTuneStillQueued) {
    Clock::time_point start;
    {
        SilentTimekeeper sink;
        Speaker speaker(sink);
        speaker.playTune("MBT32L1CDEFGAB");  // 52.5 seconds of whole notes
        start = Clock::now();
    }
    EXPECT_LT(secondsSince(start), 0.1);
}

}  // namespace
