/*
 * Checks which tones the game's cues send out, without playing any. SoundCues drives a Speaker,
 * which passes SoundSegments to a sink; the recording sink just stores them, so a test can read
 * back pitches and lengths. In the fixture the record grows until take() empties it, so a test
 * that wants one cue alone first takes what earlier cues left. The last test sends the same cues
 * to a QueueSink as well and compares its ring with the unbounded record.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "console/sound/SoundQueue.h"
#include "console/sound/TuneParser.h"
#include "game/SoundCues.h"
#include "tests/OfflineSound.h"
#include "tests/RecordingSoundSink.h"

namespace {

double totalSeconds(const std::vector<SoundSegment>& segments) {
    // The start value has to be 0.0: accumulate sums in the type of that argument, and an int 0
    // would cut off the fraction at every step.
    return std::accumulate(segments.begin(), segments.end(), 0.0, [](double sum, const auto& s) {
        return sum + s.soundSeconds + s.restSeconds;
    });
}

std::vector<double> frequencies(const std::vector<SoundSegment>& segments) {
    std::vector<double> out;
    for (const SoundSegment& s : segments) out.push_back(s.frequencyHz);
    return out;
}

// One sweep is nine tones, 300 to 380 Hz in steps of 10 with both ends included, so a count of 3
// gives 27.
std::vector<double> sweeps(int count) {
    std::vector<double> out;
    for (int i = 0; i < count; ++i)
        for (int hz = 300; hz <= 380; hz += 10) out.push_back(hz);
    return out;
}

class SoundCuesTest : public ::testing::Test {
  protected:
    // What the cue queued since the last call.
    std::vector<SoundSegment> take() { return std::exchange(sink.segments, {}); }

    // The order of these members matters: each is built from the one before it, and they are
    // destroyed in reverse.
    RecordingSoundSink sink;
    Speaker speaker{sink};
    SoundCues cues{speaker};
};

TEST_F(SoundCuesTest, GameStartPlaysTheIntroInTheBackground) {
    cues.gameStart();
    const std::vector<SoundSegment> intro = take();
    EXPECT_EQ(frequencies(intro),
              (std::vector<double>{noteFrequency(4, 3), noteFrequency(3, 3), noteFrequency(4, 3),
                                   noteFrequency(3, 3), noteFrequency(4, 3), noteFrequency(11, 2),
                                   noteFrequency(2, 3), noteFrequency(0, 3), noteFrequency(9, 2)}));
    EXPECT_EQ(speaker.settings().mode, PlayMode::Background);
    EXPECT_EQ(sink.waits, 0);
}

TEST_F(SoundCuesTest, AWinSweepsOnceAndAFirstTryWinThreeTimes) {
    // Puts the intro before the win, as in a game, and throws its segments away so that only the
    // sweeps are compared.
    cues.gameStart();
    take();
    for (const auto& [attempt, count] : {std::pair{1, 3}, {2, 1}, {3, 1}}) {
        SCOPED_TRACE(attempt);
        cues.winCue(attempt);
        const std::vector<SoundSegment> tones = take();
        EXPECT_EQ(frequencies(tones), sweeps(count));
        // Each tone lasts one tick, rest included: 9 ticks for one sweep, 27 for three.
        EXPECT_NEAR(totalSeconds(tones), 9 * count / Speaker::ticksPerSecond, 1e-9);
    }
    EXPECT_EQ(sink.waits, 0);
}

// The record tune as its string writes it, note by note: pitch, octave, length (1 a whole note,
// 4 a quarter) and dots, at tempo 200 and the normal articulation (7/8 sounds, 1/8 is rest).
struct WrittenNote {
    int semitone;
    int octave;
    // Divides the whole note, so a larger number is a shorter note and zero is not allowed.
    int length;
    int dots;
};
constexpr int C = 0, D = 2, E = 4, F = 5, G = 7, A = 9, B = 11;
constexpr WrittenNote recordTuneNotes[] = {
    {C, 4, 2, 0}, {B, 3, 4, 1}, {A, 3, 8, 0}, {G, 3, 2, 1}, {F, 3, 4, 0}, {E, 3, 2, 0},
    {D, 3, 2, 0}, {C, 3, 2, 1}, {G, 3, 4, 0}, {A, 3, 2, 1}, {A, 3, 4, 0}, {B, 3, 2, 1},
    {B, 3, 4, 0}, {C, 4, 1, 0}, {C, 4, 4, 0}, {C, 4, 4, 0}, {B, 3, 4, 0}, {A, 3, 4, 0},
    {G, 3, 4, 0}, {G, 3, 4, 1}, {F, 3, 8, 0}, {E, 3, 4, 0}, {C, 4, 4, 0}, {C, 4, 4, 0},
    {B, 3, 4, 0}, {A, 3, 4, 0}, {G, 3, 4, 0}, {G, 3, 4, 1}, {F, 3, 8, 0}, {E, 3, 4, 0},
    {E, 3, 4, 0}, {E, 3, 4, 0}, {E, 3, 4, 0}, {E, 3, 4, 0}, {E, 3, 8, 0}, {F, 3, 8, 0},
    {G, 3, 2, 1}, {F, 3, 8, 0}, {E, 3, 8, 0}, {D, 3, 4, 0}, {D, 3, 4, 0}, {D, 3, 4, 0},
    {D, 3, 8, 0}, {E, 3, 8, 0}, {F, 3, 2, 1}, {E, 3, 8, 0}, {D, 3, 8, 0}, {C, 3, 4, 0},
    {C, 4, 2, 0}, {A, 3, 4, 0}, {G, 3, 4, 1}, {F, 3, 8, 0}, {E, 3, 4, 0}, {F, 3, 4, 0},
    {E, 3, 2, 0}, {D, 3, 2, 0}, {C, 3, 1, 0}};

TEST_F(SoundCuesTest, TheRecordTunePlaysItsWrittenNotesInTheBackground) {
    cues.gameStart();
    take();
    cues.recordTune();
    const std::vector<SoundSegment> queued = take();
    // Has to stop the test on a mismatch, because the loop indexes recordTuneNotes by the queue's
    // size and would run past its end.
    ASSERT_EQ(queued.size(), std::size(recordTuneNotes));
    // 0.3 s; the 60.0 keeps the division from being done in integers, which would give 0.
    constexpr double quarterSeconds = 60.0 / 200;
    for (std::size_t i = 0; i < queued.size(); ++i) {
        SCOPED_TRACE("note " + std::to_string(i + 1));
        const WrittenNote& note = recordTuneNotes[i];
        // Each dot multiplies the length by 1.5. A dotted half note is 0.3 * 4 / 2 * 1.5 = 0.9 s,
        // of which 0.7875 s sounds and 0.1125 s is rest.
        const double seconds = quarterSeconds * 4 / note.length * std::pow(1.5, note.dots);
        EXPECT_EQ(queued[i].frequencyHz, noteFrequency(note.semitone, note.octave));
        EXPECT_NEAR(queued[i].soundSeconds, seconds * 7 / 8, 1e-12);
        EXPECT_NEAR(queued[i].restSeconds, seconds / 8, 1e-12);
    }
    // The notes add up to 77 quarters of 0.3 s. This checks the table too, as the loop compares
    // the tune only with what is written there.
    EXPECT_NEAR(totalSeconds(queued), 23.1, 1e-9);
    EXPECT_EQ(speaker.settings().mode, PlayMode::Background);
    EXPECT_EQ(sink.waits, 0);
}

// A player who answers at once may have the opening tune, a first-try win's sweeps and the record
// tune queued before the first of them has played: they fit in the device's ring, which nothing
// plays here, and none of them is dropped.
TEST(SoundCuesQueue, TheMostAGameQueuesAtOnceFitsInTheRing) {
    QueueSink device;
    RecordingSoundSink expected;
    // The casts give both pointers one type, which the braced list needs. Each sink gets its own
    // Speaker and SoundCues, so no settings carry over from the first round to the second.
    for (SoundSink* sink : {static_cast<SoundSink*>(&device), static_cast<SoundSink*>(&expected)}) {
        Speaker speaker(*sink);
        SoundCues cues(speaker);
        cues.gameStart();
        cues.winCue(1);
        // By the tests above this makes 9 intro notes, 27 sweep tones and 57 tune notes: 93
        // segments the ring has to hold at once.
        cues.recordTune();
    }
    std::vector<SoundSegment> queued;
    for (; device.queue.front() != nullptr; device.queue.pop())
        queued.push_back(*device.queue.front());
    // A segment dropped by a full ring would leave this list shorter than the recorded one.
    EXPECT_EQ(frequencies(queued), frequencies(expected.segments));
}

}  // namespace
