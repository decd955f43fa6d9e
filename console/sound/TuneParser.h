#pragma once
// Tunes in the music-macro notation, read into notes timed in seconds from the start of the
// string; a tune outside the notation (a number out of its range, an octave below 0 or above 6)
// is an error. Pure: it makes no sound and reads no clock.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

enum class PlayMode { Foreground, Background };

// How much of each note's length sounds: MN 7/8 of it, ML all of it, MS 3/4 of it.
enum class Articulation { Normal, Legato, Staccato };

// The player's settings, kept from one tune string to the next until a string changes them.
struct PlayerSettings {
    int tempo = 120;  // quarter notes per minute
    int octave = 4;
    int length = 4;  // a note lasts 1/length of a whole note
    PlayMode mode = PlayMode::Foreground;
    Articulation articulation = Articulation::Normal;

    bool operator==(const PlayerSettings&) const = default;
};

// One note, or a rest with frequency 0, in seconds from the start of its string. It sounds from
// startSeconds to soundEndSeconds and is silent from there to endSeconds.
struct TuneNote {
    double frequencyHz = 0;
    double startSeconds = 0;
    double soundEndSeconds = 0;
    double endSeconds = 0;
};

struct Tune {
    std::vector<TuneNote> notes;
    PlayerSettings settings;  // in force after the string
};

// A malformed tune string; position() is the index of the offending character, from 0.
class TuneError : public std::invalid_argument {
  public:
    TuneError(std::size_t position, const std::string& problem);
    std::size_t position() const { return position_; }

  private:
    std::size_t position_;
};

// Reads the whole string, starting from `settings`; throws TuneError for a malformed one.
Tune parseTune(std::string_view text, const PlayerSettings& settings);

// Equal temperament: octave 3 begins at middle C and its A is 440 Hz. The semitone counts from C
// (0) to B (11); -1 and 12 reach into the neighbouring octaves.
double noteFrequency(int semitone, int octave);
