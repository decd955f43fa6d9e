/*
 * Checks the tune parser against pitches and times worked out here independently. Well-formed
 * strings run through a table in which each note's start must equal the sum of the lengths before
 * it, and malformed ones must throw a TuneError with the exact position. Further tests cover the
 * game's own tunes, the whole range of pitches, and settings handed from one string to the next
 * through the parsed tune's settings.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/sound/TuneParser.h"
#include "game/SoundCues.h"

namespace {

// Frequencies by name, from the equal-temperament formula with A in octave 3 at 440 Hz.
double hz(int semitone, int octave) {
    // Semitones count from C, so A is 9: hz(9, 3) is 440 and hz(9, 4) is 880. Values outside 0 to
    // 11 run into the neighbouring octave, so hz(12, 3) equals hz(0, 4).
    return 440.0 * std::pow(2.0, (semitone - 9) / 12.0 + (octave - 3));
}
constexpr int C = 0, Cs = 1, D = 2, Ds = 3, E = 4, A = 9, B = 11;

// What one note should be. A rest has frequency 0 and a sounding part of 0, but its full length
// still moves the next note's start.
struct Expected {
    double frequencyHz;
    double seconds;   // the whole length
    double sounding;  // the part that sounds
};

struct TuneCase {
    const char* name;
    const char* text;
    std::vector<Expected> notes;
    // The settings in force before the first command; left out, they are the player's defaults.
    PlayerSettings start = {};
};

void PrintTo(const TuneCase& c, std::ostream* os) {
    *os << c.name << " \"" << c.text << "\"";
}

class TuneParserTable : public ::testing::TestWithParam<TuneCase> {};

TEST_P(TuneParserTable, TimesEachNoteFromTheRunningTimeOfTheString) {
    const TuneCase& c = GetParam();
    const Tune tune = parseTune(c.text, c.start);
    // Stops the test when the counts differ, since the loop indexes both lists.
    ASSERT_EQ(tune.notes.size(), c.notes.size());
    double start = 0;
    for (std::size_t i = 0; i < c.notes.size(); ++i) {
        SCOPED_TRACE(i);
        const TuneNote& note = tune.notes[i];
        EXPECT_NEAR(note.frequencyHz, c.notes[i].frequencyHz, 1e-9);
        EXPECT_NEAR(note.startSeconds, start, 1e-12);
        EXPECT_NEAR(note.soundEndSeconds - note.startSeconds, c.notes[i].sounding, 1e-12);
        EXPECT_NEAR(note.endSeconds - note.startSeconds, c.notes[i].seconds, 1e-12);
        // Adds the expected length, not the parsed one, so an error in one note's length also
        // shows in the starts after it.
        start += c.notes[i].seconds;
    }
}

constexpr double q = 0.5;  // a quarter note at tempo 120
// The part of a note that sounds under normal articulation, the default; legato sounds for all of
// it and staccato for 3/4.
constexpr double n78 = 7.0 / 8.0;

INSTANTIATE_TEST_SUITE_P(
    Notation, TuneParserTable,
    ::testing::Values(
        TuneCase{"intro",
                 "MBo3L8ED+ED+Eo2Bo3DCL2o2A",
                 {{hz(E, 3), q / 2, q / 2 * n78},
                  {hz(Ds, 3), q / 2, q / 2 * n78},
                  {hz(E, 3), q / 2, q / 2 * n78},
                  {hz(Ds, 3), q / 2, q / 2 * n78},
                  {hz(E, 3), q / 2, q / 2 * n78},
                  {hz(B, 2), q / 2, q / 2 * n78},
                  {hz(D, 3), q / 2, q / 2 * n78},
                  {hz(C, 3), q / 2, q / 2 * n78},
                  {hz(A, 2), 2 * q, 2 * q* n78}}},
        TuneCase{"defaults are octave 4, quarter notes, tempo 120", "A", {{880, q, q* n78}}},
        TuneCase{"lower case and blanks", " t 60 o 3 a 2 ", {{440, 2.0, 2.0 * n78}}},
        // Each dot adds half as much again: 3/2, then 9/4, then 27/8.
        TuneCase{"dots multiply by 3/2 each",
                 "O3A.A..L8A...",
                 {{440, q * 1.5, q * 1.5 * n78},
                  {440, q * 2.25, q * 2.25 * n78},
                  {440, q / 2 * 3.375, q / 2 * 3.375 * n78}}},
        TuneCase{"sixteen dots, the most a note takes",
                 "O3T60L1A................",
                 {{440, 4 * std::pow(1.5, 16), 4 * std::pow(1.5, 16) * n78}}},
        TuneCase{"sharps and flats",
                 "O3C+C#D-B+",
                 {{hz(Cs, 3), q, q* n78},
                  {hz(Cs, 3), q, q* n78},
                  {hz(Cs, 3), q, q* n78},
                  {hz(C, 4), q, q* n78}}},
        TuneCase{"a length after the note overrides L once",
                 "L2A16.A",
                 {{880, q / 4 * 1.5, q / 4 * 1.5 * n78}, {880, 2 * q, 2 * q* n78}}},
        TuneCase{"N counts semitones from C in octave 0; N0 is a rest",
                 "L8N1N37N46N84N0",
                 {{hz(C, 0), q / 2, q / 2 * n78},
                  {hz(C, 3), q / 2, q / 2 * n78},
                  {440, q / 2, q / 2 * n78},
                  {hz(B, 6), q / 2, q / 2 * n78},
                  {0, q / 2, 0}}},
        // P n lasts as long as a note of length n, whatever L says.
        TuneCase{"P is a rest of length n", "L16P4P2.", {{0, q, 0}, {0, 3 * q, 0}}},
        TuneCase{
            "octave steps", "O3A>A<<A", {{440, q, q* n78}, {880, q, q* n78}, {220, q, q* n78}}},
        TuneCase{"articulation", "MLAMSAMNA", {{880, q, q}, {880, q, q * 0.75}, {880, q, q* n78}}},
        TuneCase{"tempo changes mid-string", "T240AT60A", {{880, 0.25, 0.25 * n78}, {880, 1, n78}}},
        TuneCase{"settings carried in from the string before",
                 "A",
                 {{hz(A, 5), 0.3, 0.3}},
                 {200, 5, 4, PlayMode::Background, Articulation::Legato}}),
    [](const auto& instance) {
        std::string name;
        // GoogleTest accepts only letters, digits and underscores in these names, and they must
        // differ within the suite, so two case names must not differ in punctuation alone.
        for (const char ch : std::string(instance.param.name)) name += std::isalnum(ch) ? ch : '_';
        return name;
    });

TEST(TuneParser, IntroLastsThreeSecondsAndPutsTheSpeakerInBackground) {
    const Tune tune = parseTune(sounds::introTune, {});
    EXPECT_EQ(tune.notes.size(), 9u);
    EXPECT_NEAR(tune.notes.back().endSeconds, 3.0, 1e-12);
    EXPECT_EQ(tune.settings.mode, PlayMode::Background);
}

TEST(TuneParser, RecordTuneIs57NotesOver23Point1SecondsAtTempo200) {
    const Tune tune = parseTune(sounds::recordTune, {});
    ASSERT_EQ(tune.notes.size(), 57u);
    EXPECT_NEAR(tune.notes.back().endSeconds, 23.1, 1e-9);
    EXPECT_EQ(tune.settings.tempo, 200);
    const TuneNote& last = tune.notes.back();
    // Four quarters of 60 / 200 s each.
    EXPECT_NEAR(last.endSeconds - last.startSeconds, 1.2, 1e-12);  // a whole note at tempo 200
    EXPECT_NEAR(last.frequencyHz, hz(C, 3), 1e-9);
}

TEST(TuneParser, EveryNoteOfEveryOctaveIsInTune) {
    // C flat of octave 0 up to B sharp of octave 6, and every note number: the table's steps
    // and octaves, below the A of octave 3 as well as above it.
    for (int octave = 0; octave <= 6; ++octave)
        for (int semitone = -1; semitone <= 12; ++semitone)
            EXPECT_NEAR(noteFrequency(semitone, octave) / hz(semitone, octave), 1.0, 1e-15)
                << "semitone " << semitone << ", octave " << octave;
    // Numbers run through 7 octaves of 12 semitones from 1, hence the subtraction before dividing:
    // 84 gives semitone 11 of octave 6. The tolerance of 1e-15 is only a few rounding steps of a
    // double.
    for (int number = 1; number <= 84; ++number) {
        const Tune tune = parseTune("N" + std::to_string(number), {});
        ASSERT_EQ(tune.notes.size(), 1u);
        EXPECT_NEAR(tune.notes[0].frequencyHz / hz((number - 1) % 12, (number - 1) / 12), 1.0,
                    1e-15)
            << "note number " << number;
    }
}

TEST(TuneParser, TempoAndOctaveStayInForceForTheNextString) {
    const Tune record = parseTune(sounds::recordTune, {});
    const Tune intro = parseTune(sounds::introTune, record.settings);
    // The 3 s that the intro takes at tempo 120 shrink to 3 * 120 / 200 = 1.8 s, because the
    // record tune's tempo carries over.
    EXPECT_NEAR(intro.notes.back().endSeconds, 1.8, 1e-12);
    // An empty string has no notes and must hand the settings on unchanged.
    EXPECT_EQ(parseTune("", record.settings).settings, record.settings);
}

// A string the parser must refuse, with the zero-based index it must report. The index may equal
// the string's length when something is missing at the end, as with "T" and 1.
struct Malformed {
    const char* text;
    std::size_t position;
};

void PrintTo(const Malformed& c, std::ostream* os) {
    *os << '"' << c.text << "\" at position " << c.position;
}

// A case's name spelt from its text: letters and digits as they are, a run of any other sign
// as its count and name ("C++" is C_2_plus).
std::string caseName(std::string_view text) {
    static constexpr std::pair<char, const char*> signs[] = {
        {'+', "plus"},   {'.', "dot"},       {' ', "blank"}, {'<', "down"}, {'>', "up"},
        {'=', "equals"}, {';', "semicolon"}, {'#', "sharp"}, {'-', "minus"}};
    std::string name;
    for (std::size_t i = 0; i < text.size();) {
        // The cast matters because isalnum is undefined for negative values, which a plain char
        // can hold.
        if (std::isalnum(static_cast<unsigned char>(text[i]))) {
            name += text[i++];
            continue;
        }
        std::size_t run = 1;
        while (i + run < text.size() && text[i + run] == text[i]) ++run;
        // The fallback for a sign not in the table. Two texts that differ only in such signs would
        // get the same name, which GoogleTest refuses, so a new sign needs its own entry above.
        std::string sign = "sign";
        for (const auto& [c, word] : signs)
            if (c == text[i]) sign = word;
        // Adds a separator only where the last sign has not left one: "C", 17 dots, a blank and
        // "D" become C_17_dot_blank_D.
        if (!name.empty() && name.back() != '_') name += '_';
        name += (run > 1 ? std::to_string(run) + "_" : "") + sign + "_";
        i += run;
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    return name;
}

class MalformedTune : public ::testing::TestWithParam<Malformed> {};

TEST_P(MalformedTune, IsRejectedNamingThePosition) {
    const Malformed& c = GetParam();
    try {
        parseTune(c.text, {});
        // Reached only when nothing was thrown. An exception of another type is not caught here
        // and fails the test through GoogleTest.
        FAIL() << "accepted \"" << c.text << "\"";
    } catch (const TuneError& error) {
        // The index is compared as a number, and the message must name it as well.
        EXPECT_EQ(error.position(), c.position) << error.what();
        EXPECT_NE(std::string(error.what()).find("position " + std::to_string(c.position)),
                  std::string::npos)
            << error.what();
    }
}

// A bad number is reported where it starts, so "T256" gives 1, while a bad step or sign is
// reported at itself: "O6>" and "C++" give 2. In the last two, the dots begin at index 1 and 2,
// which puts the 17th at 17 and 18.
INSTANTIATE_TEST_SUITE_P(
    Notation, MalformedTune,
    ::testing::Values(Malformed{"CDH", 2},  // no such command
                      Malformed{"T", 1},    // number missing
                      Malformed{"T31", 1}, Malformed{"T256", 1}, Malformed{"O7", 1},
                      Malformed{"L0", 1}, Malformed{"L65", 1}, Malformed{"A65", 1},
                      Malformed{"A0", 1}, Malformed{"N85", 1}, Malformed{"P0", 1},
                      Malformed{"MX", 1}, Malformed{"M", 1}, Malformed{"O6>", 2},
                      Malformed{"O0<", 2}, Malformed{"C++", 2},
                      Malformed{"T99999999999999999999", 1}, Malformed{"A X", 2},
                      Malformed{"A=5;", 1},
                      // a 17th dot; 16 are a note
                      Malformed{"C................. D", 17}, Malformed{"N1.................", 18}),
    [](const auto& instance) { return caseName(instance.param.text); });

}  // namespace
