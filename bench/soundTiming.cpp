// bench_sound_timing: renders the game's opening tune, its record tune and a first-try win's
// three sweeps offline, through the game's own cues, speaker and synthesizer, and measures the
// samples against the tunes worked out by hand from the notation's rules: every note's start and
// end to the sample, and every note's pitch from its wave's edges. Prints one JSON object a line.
//
// The expected notes come from a reading of the tune strings written here, independently of the
// game's tune parser, so a slip in either shows up.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string_view>
#include <vector>

#include "console/sound/SoundQueue.h"
#include "console/sound/SoundSink.h"
#include "console/sound/Speaker.h"
#include "console/sound/Synth.h"
#include "game/SoundCues.h"
#include "tests/OfflineSound.h"

namespace {

// One expected note: it sounds from `start` to `soundEnd` seconds, at `frequencyHz`, and the
// next one starts at `end`.
struct Note {
    double frequencyHz;
    double start;
    double soundEnd;
    double end;
};

double pitch(int semitone, int octave) {
    return 440.0 * std::pow(2.0, (semitone - 9) / 12.0 + (octave - 3));
}

int readNumber(std::string_view text, std::size_t& i) {
    int n = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') n = n * 10 + (text[i++] - '0');
    return n;
}

// The notation as far as the game's two tunes use it: MB, T tempo, O octave, L default length, a
// letter with an optional + and dot. A note of length n at tempo t lasts 240 / (n t) seconds,
// half as long again when dotted, and sounds for 7/8 of it; A in octave 3 is 440 Hz.
std::vector<Note> expectedTune(std::string_view text, int& tempo) {
    constexpr int semitones[] = {9, 11, 0, 2, 4, 5, 7};  // A to G
    int octave = 4, length = 4;
    double now = 0;
    std::vector<Note> notes;
    for (std::size_t i = 0; i < text.size();) {
        const char c = static_cast<char>(text[i] & ~0x20);  // upper case
        ++i;
        if (c == 'M') {
            ++i;  // MB: background
        } else if (c == 'T') {
            tempo = readNumber(text, i);
        } else if (c == 'O') {
            octave = readNumber(text, i);
        } else if (c == 'L') {
            length = readNumber(text, i);
        } else {
            int semitone = semitones[c - 'A'];
            if (i < text.size() && text[i] == '+') ++semitone, ++i;
            double seconds = 240.0 / (length * tempo);
            if (i < text.size() && text[i] == '.') seconds *= 1.5, ++i;
            notes.push_back({pitch(semitone, octave), now, now + seconds * 7 / 8, now + seconds});
            now += seconds;
        }
    }
    return notes;
}

std::vector<Note> expectedSweeps() {
    std::vector<Note> notes;
    for (int sweep = 0; sweep < 3; ++sweep)
        for (int hz = 300; hz <= 380; hz += 10) {
            const double start = static_cast<double>(notes.size()) / 18.2;
            notes.push_back({static_cast<double>(hz), start, start + 1 / 18.2, start + 1 / 18.2});
        }
    return notes;
}

std::vector<float> render(const std::function<void(SoundCues&, Speaker&)>& cue, double rate) {
    QueueSink sink;
    Speaker speaker(sink);
    SoundCues cues(speaker);
    cue(cues, speaker);
    return renderAll(sink.queue, rate, 512);
}

struct Result {
    int notes = 0;
    int expectedNotes = 0;
    long long edgeError = 0;    // samples, sound starts and ends against the formula
    double phaseError = 0;      // samples, each note's wave traced back to its start
    double frequencyError = 0;  // relative
    double seconds = 0;
};

// Where the wave's edges fall within [from, to), to a fraction of a sample. Each sample is the
// mean of a square wave of amplitude 1 over its span, so a sample that an edge crosses tells
// where it crossed.
std::vector<double> edges(const std::vector<float>& wave, std::int64_t from, std::int64_t to) {
    std::vector<double> found;
    const auto at = [&](std::int64_t j) {
        return static_cast<double>(wave[static_cast<std::size_t>(j)]) / Synth::peakLevel;
    };
    const auto full = [](double v) { return std::abs(std::abs(v) - 1) < 1e-4; };
    for (std::int64_t j = from + 1; j + 1 < to; ++j) {
        const double v = at(j), before = at(j - 1);
        if (!full(v) && full(before))
            found.push_back(static_cast<double>(j) + (before > 0 ? (v + 1) / 2 : (1 - v) / 2));
        else if (full(v) && full(before) && (v > 0) != (before > 0))
            found.push_back(static_cast<double>(j));
    }
    return found;
}

Result measure(const std::vector<float>& wave, const std::vector<Note>& notes, double rate,
               bool gaps) {
    Result result;
    result.expectedNotes = static_cast<int>(notes.size());
    result.seconds = notes.back().end;
    const auto sample = [rate](double seconds) { return std::llround(seconds * rate); };

    // Sound starts and ends: where the silence between notes ends and begins again.
    if (gaps) {
        std::vector<std::pair<std::int64_t, std::int64_t>> runs;
        for (std::int64_t i = 0; i < static_cast<std::int64_t>(wave.size()); ++i) {
            if (wave[static_cast<std::size_t>(i)] == 0.0f) continue;
            if (!runs.empty() && i - runs.back().second < static_cast<std::int64_t>(rate / 200))
                runs.back().second = i + 1;
            else
                runs.emplace_back(i, i + 1);
        }
        result.notes = static_cast<int>(runs.size());
        for (std::size_t n = 0; n < std::min(runs.size(), notes.size()); ++n) {
            result.edgeError =
                std::max(result.edgeError, std::abs(runs[n].first - sample(notes[n].start)));
            result.edgeError =
                std::max(result.edgeError, std::abs(runs[n].second - sample(notes[n].soundEnd)));
        }
    } else {
        // Back to back: the starts are traced below; here the end of the last one.
        result.notes = static_cast<int>(notes.size());
        const auto last = std::find_if(wave.rbegin(), wave.rend(), [](float x) { return x != 0; });
        const auto end = static_cast<long long>(wave.rend() - last);
        result.edgeError = std::abs(end - sample(notes.back().soundEnd));
    }

    // Each note's edges fall at start + m / (2 f): a straight line through them gives its true
    // start (m = 0) and its frequency.
    for (const Note& note : notes) {
        const std::int64_t from = sample(note.start), to = sample(note.soundEnd);
        const double halfPeriod = rate / (2 * note.frequencyHz);
        const std::vector<double> found = edges(wave, from, to);
        if (found.size() < 2) {
            result.frequencyError = 1;
            continue;
        }
        double sm = 0, se = 0, smm = 0, sme = 0;
        for (const double e : found) {
            const double m = std::round((e - static_cast<double>(from)) / halfPeriod);
            sm += m, se += e, smm += m * m, sme += m * e;
        }
        const double n = static_cast<double>(found.size());
        const double slope = (n * sme - sm * se) / (n * smm - sm * sm);
        const double start = (se - slope * sm) / n;
        const double frequency = rate / (2 * slope);
        result.phaseError =
            std::max(result.phaseError, std::abs(start - static_cast<double>(from)));
        result.frequencyError =
            std::max(result.frequencyError, std::abs(frequency / note.frequencyHz - 1));
        if (!gaps) {
            result.edgeError = std::max(result.edgeError, std::abs(std::llround(start) - from));
        }
    }
    return result;
}

void print(const char* cue, double rate, const Result& r) {
    std::printf(
        "{\"cue\": \"%s\", \"rate\": %.0f, \"notes\": %d, \"expected_notes\": %d, "
        "\"seconds\": %.4f, \"edge_error_samples\": %lld, \"phase_error_samples\": %.3g, "
        "\"frequency_error_percent\": %.3g}\n",
        cue, rate, r.notes, r.expectedNotes, r.seconds, static_cast<long long>(r.edgeError),
        r.phaseError, r.frequencyError * 100);
}

}  // namespace

int main() {
    for (const double rate : {48000.0, 44100.0}) {
        int tempo = 120;
        const std::vector<Note> intro = expectedTune(sounds::introTune, tempo);
        const std::vector<Note> record = expectedTune(sounds::recordTune, tempo);
        print("opening tune", rate,
              measure(render([](SoundCues& cues, Speaker&) { cues.gameStart(); }, rate), intro,
                      rate, true));
        print("record tune", rate,
              measure(render([](SoundCues& cues, Speaker&) { cues.recordTune(); }, rate), record,
                      rate, true));
        // As in the game: the opening tune has put the speaker into background mode.
        print("first-try sweeps", rate,
              measure(render(
                          [](SoundCues& cues, Speaker& speaker) {
                              speaker.playTune("MB");
                              cues.winCue(1);
                          },
                          rate),
                      expectedSweeps(), rate, false));
    }
    return 0;
}
