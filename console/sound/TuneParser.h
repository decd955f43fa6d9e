#pragma once
// Tunes in the music-macro notation, read into notes timed in seconds from the start of
// the string. Pure: it makes no sound and reads no clock.
//
// The notation: note letters A to G, each optionally followed by `+` or `#` (a semitone up) or
// `-` (a semitone down), a length (`A16`) and dots; `N` n (note 1 to 84, 0 a rest); `P` n (a rest
// as long as a note of length n); `T` n (tempo 32 to 255 quarter notes per minute); `O` n (octave
// 0 to 6), `<` and `>` (an octave down, up); `L` n (default length 1 to 64); `MN`, `ML`, `MS`
// (articulation); `MF`, `MB` (foreground, background). Letters may be of either case and blanks
// are ignored. Each dot makes a note or rest half as long again as it was, so `A..` lasts 9/4 of
// `A`; `P4` is a quarter rest whatever `L` says; `<` below octave 0 or `>` above 6 is an error,
// like any number out of its range.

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
