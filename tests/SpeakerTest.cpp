/*
 * Plays tunes and tones into a sink that records them, so each test reads back the queued segments
 * and the number of waits instead of listening. A note, a rest or a tone becomes one segment with
 * a frequency, a sounding part and a silent part. Tempo, octave and play mode stay in the speaker
 * between calls, so the order of calls within a test matters.
 */
#include <gtest/gtest.h>

#include <limits>

#include "console/sound/Speaker.h"
#include "tests/RecordingSoundSink.h"

namespace {

constexpr double tick = 1 / Speaker::ticksPerSecond;

TEST(Speaker, QueuesEachNoteAsItsSoundingPartAndItsRest) {
    RecordingSoundSink sink;
    Speaker(sink).playTune("O3L8A P8");
    ASSERT_EQ(sink.segments.size(), 2u);
    EXPECT_DOUBLE_EQ(sink.segments[0].frequencyHz, 440);
    // At the starting tempo of 120 an eighth lasts 0.25 s: 7/8 of it, 0.21875 s, sounds and
    // 0.03125 s is rest.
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
    // All before the H is valid, so the empty sink and unchanged settings show that the whole
    // string is parsed before anything takes effect.
    EXPECT_THROW(speaker.playTune("MBT100AB H"), TuneError);
    EXPECT_TRUE(sink.segments.empty());
    EXPECT_EQ(speaker.settings(), before);
}

}  // namespace
