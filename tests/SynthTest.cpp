/*
 * Renders queued sound offline into sample arrays and measures the result: where sound starts and
 * stops, its pitch and its loudness. A Speaker turns a tune into segments on a QueueSink's queue,
 * and a Synth empties that queue while filling blocks of samples. The expected times come from
 * parsing the same tune separately, converted to sample indices by sampleAt. Pitch is recovered
 * from the samples alone by measuredFrequency, so the synth's own numbers are not used to check
 * it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "console/sound/Speaker.h"
#include "console/sound/Synth.h"
#include "console/sound/TuneParser.h"
#include "game/SoundCues.h"
#include "tests/OfflineSound.h"

namespace {

// Rendered in blocks of an odd size, so that boundaries fall anywhere within a block.
constexpr std::size_t oddBlock = 997;

// Rounds to the nearest sample, so that 23.1 s at 44100 Hz is sample 1018710 even if the product
// falls a hair short of it.
std::int64_t sampleAt(double seconds, double rate) {
    return std::llround(seconds * rate);
}

// The frequency of a square wave from its zero crossings, interpolated between samples, as the
// slope of a least-squares line through the crossing times.
double measuredFrequency(const std::vector<float>& wave, std::int64_t from, std::int64_t to,
                         double rate) {
    std::vector<double> crossings;
    for (std::int64_t i = from + 1; i < to; ++i) {
        const double a = wave[i - 1], b = wave[i];
        // A sample of exactly 0 counts as the lower half. Between a = 0.2 and b = -0.1 the
        // crossing lies a / (a - b) = 2/3 of a sample after a.
        if ((a > 0) != (b > 0)) crossings.push_back(static_cast<double>(i - 1) + a / (a - b));
    }
    const double n = static_cast<double>(crossings.size());
    double sumK = 0, sumT = 0, sumKK = 0, sumKT = 0;
    for (std::size_t k = 0; k < crossings.size(); ++k) {
        sumK += k;
        sumT += crossings[k];
        sumKK += static_cast<double>(k) * k;
        sumKT += k * crossings[k];
    }
    // The slope is the time from one crossing to the next, half a period. With fewer than two
    // crossings this is 0/0, and the NaN makes the caller's EXPECT_NEAR fail.
    const double halfPeriod = (n * sumKT - sumK * sumT) / (n * sumKK - sumK * sumK);
    return rate / (2 * halfPeriod);
}

struct RenderCase {
    const char* name;
    std::string_view tune;
    double sampleRate;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter in failure
// messages.
void PrintTo(const RenderCase& c, std::ostream* os) {
    *os << c.name << " at " << c.sampleRate << " Hz";
}

class SynthRender : public ::testing::TestWithParam<RenderCase> {};

TEST_P(SynthRender, NotesStartAndEndExactlyWhereTheTuneSaysAtTheRightPitch) {
    const RenderCase& c = GetParam();
    const Tune tune = parseTune(c.tune, {});
    QueueSink sink;
    Speaker(sink).playTune(c.tune);
    const double rate = c.sampleRate;
    const std::int64_t total = sampleAt(tune.notes.back().endSeconds, rate);
    // One second more than the tune lasts, so that the silence after the last note is checked too.
    const std::vector<float> wave =
        renderOffline(sink.queue, rate, oddBlock, static_cast<std::size_t>(total + rate));

    for (std::size_t i = 0; i < tune.notes.size(); ++i) {
        SCOPED_TRACE("note " + std::to_string(i));
        const TuneNote& note = tune.notes[i];
        const std::int64_t start = sampleAt(note.startSeconds, rate);
        const std::int64_t soundEnd = sampleAt(note.soundEndSeconds, rate);
        const std::int64_t end = sampleAt(note.endSeconds, rate);
        EXPECT_GT(wave[start], 0.0f);  // every note begins on the wave's upper half
        // The sounding part is the half-open range [start, soundEnd): its last sample is still
        // non-zero and the next one is silent. For a legato note soundEnd equals end, and the
        // check for silence passes on an empty range.
        EXPECT_NE(wave[soundEnd - 1], 0.0f);
        EXPECT_TRUE(std::all_of(wave.begin() + soundEnd, wave.begin() + end,
                                [](float x) { return x == 0.0f; }));
        const double frequency = measuredFrequency(wave, start, soundEnd, rate);
        // The ratio allows an error of 0.05 percent at any pitch. It divides by the note's
        // frequency, so the tunes listed below must hold no rests, whose frequency is 0.
        EXPECT_NEAR(frequency / note.frequencyHz, 1.0, 0.0005);
    }
    EXPECT_TRUE(std::all_of(wave.begin() + total, wave.end(), [](float x) { return x == 0.0f; }));
    const float peak = std::abs(*std::max_element(
        wave.begin(), wave.end(), [](float a, float b) { return std::abs(a) < std::abs(b); }));
    EXPECT_LE(peak, 0.25f);
    EXPECT_GT(peak, 0.1f);
}

INSTANTIATE_TEST_SUITE_P(Tunes, SynthRender,
                         ::testing::Values(RenderCase{"record48k", sounds::recordTune, 48000},
                                           RenderCase{"record44k1", sounds::recordTune, 44100},
                                           RenderCase{"intro48k", sounds::introTune, 48000},
                                           RenderCase{"articulation", "MLO3AAMSAAMNAA", 48000}),
                         [](const auto& instance) { return std::string(instance.param.name); });

TEST(Synth, TakesASegmentOffTheQueueWhenItsLastSampleIsRendered) {
    constexpr double rate = 44100;
    QueueSink sink;
    Speaker(sink).playTune(sounds::recordTune);
    const auto total = static_cast<std::size_t>(sampleAt(23.1, rate));
    Synth synth(sink.queue, rate);
    // One sample short of the tune: 1018709 samples, in 248 blocks of 4096 and a last one of 2901.
    // The final segment must then still be at the front of the queue, and the single sample
    // rendered after that must take it off.
    std::vector<float> out(total - 1);
    for (std::size_t at = 0; at < out.size(); at += 4096)
        synth.render(std::span(out).subspan(at, std::min<std::size_t>(4096, out.size() - at)));
    EXPECT_NE(sink.queue.front(), nullptr);
    float last = 0;
    synth.render(std::span(&last, 1));
    EXPECT_EQ(sink.queue.front(), nullptr);
}

TEST(Synth, FirstTryWinIs27TicksOfUnbrokenRisingTones) {
    constexpr double rate = 48000;
    QueueSink sink;
    Speaker speaker(sink);
    speaker.playTune("MB");
    SoundCues(speaker).winCue(1);
    const double tick = 1 / Speaker::ticksPerSecond;
    const std::int64_t total = sampleAt(27 * tick, rate);
    const std::vector<float> wave =
        renderOffline(sink.queue, rate, oddBlock, static_cast<std::size_t>(total + 100));

    EXPECT_TRUE(std::none_of(wave.begin(), wave.begin() + total, [](float x) { return x == 0; }));
    EXPECT_TRUE(std::all_of(wave.begin() + total, wave.end(), [](float x) { return x == 0; }));
    for (int k = 0; k < 27; ++k) {
        SCOPED_TRACE("tone " + std::to_string(k));
        // Both ends are computed from the tick number, not by adding up rounded lengths, so
        // rounding errors do not build up over the 27 tones.
        const std::int64_t start = sampleAt(k * tick, rate), end = sampleAt((k + 1) * tick, rate);
        EXPECT_GT(wave[start], 0.0f);
        // The pitch climbs from 300 to 380 Hz in nine steps, three times over: tone 8 is 380 Hz
        // and tone 9 is 300 Hz again.
        EXPECT_NEAR(measuredFrequency(wave, start, end, rate) / (300 + 10 * (k % 9)), 1.0, 0.0005);
    }
}

TEST(Synth, SoundQueuedWhileSilentStartsAtTheNextBlock) {
    constexpr double rate = 48000;
    SoundQueue queue;
    Synth synth(queue, rate);
    // Filled with ones, so that a render that left the block untouched on an empty queue would be
    // noticed.
    std::vector<float> out(1000, 1.0f);
    synth.render(out);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float x) { return x == 0; }));

    // 0.01 s at 48000 Hz is 480 samples, so indices 0 to 479 sound and 480 is silent. The 1000
    // silent samples rendered before must not delay the start.
    queue.push({1000, 0.01, 0});
    synth.render(out);
    EXPECT_GT(out[0], 0.0f);
    EXPECT_NE(out[479], 0.0f);
    EXPECT_EQ(out[480], 0.0f);
    EXPECT_EQ(queue.front(), nullptr);
}

}  // namespace
