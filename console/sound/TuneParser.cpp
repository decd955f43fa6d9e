/*
 * Turns a tune string into notes timed in seconds, or throws at the first thing it can't accept.
 * parseTune reads one command letter at a time through a Reader, which hides blanks and case, and
 * a helper takes whatever arguments follow. Setting commands write straight into the settings held
 * by the TuneBuilder, so they affect just the notes after them. The builder places each note where
 * the previous one ended. Both objects live inside the call, so an error discards the half-built
 * tune and leaves the caller's settings untouched.
 */
#include "console/sound/TuneParser.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "common/Bytes.h"

namespace {

constexpr int minTempo = 32, maxTempo = 255;
constexpr int maxOctave = 6;
constexpr int minLength = 1, maxLength = 64;
// Seven octaves of twelve notes, so that N84 falls on semitone 11 of octave 6, the last one within
// maxOctave.
constexpr int maxNoteNumber = 84;
// Each dot makes a note half as long again; with this many a whole note at the slowest tempo
// lasts over an hour, and no note or tune grows past what a time can hold.
constexpr int maxDots = 16;

// Equal temperament: 2^(k/12) for the k semitones above a note. From a table, not the maths
// library, whose first call costs the opening tune some twenty microseconds before the first
// screen (its binding and its pages); octaves are exact doublings.
constexpr std::array<double, 12> semitoneRatios = {1.0,
                                                   1.0594630943592953,
                                                   1.122462048309373,
                                                   1.189207115002721,
                                                   1.2599210498948732,
                                                   1.3348398541700344,
                                                   1.4142135623730951,
                                                   1.4983070768766815,
                                                   1.5874010519681996,
                                                   1.681792830507429,
                                                   1.7817974362806785,
                                                   1.887748625363387};

// Semitones of the note letters A to G, counted from C.
constexpr std::array<int, 7> letterSemitones = {9, 11, 0, 2, 4, 5, 7};

// Walks the string left to right, stepping over blanks.
class Reader {
  public:
    explicit Reader(std::string_view text) : text_(text) {}

    // Skipping blanks first means that trailing blanks count as the end, so a string of nothing
    // but blanks yields no notes.
    bool atEnd() {
        skipBlanks();
        return at_ == text_.size();
    }
    // Steps over blanks before answering, so an error reported here points at the offending
    // character and not at a gap before it.
    std::size_t position() {
        skipBlanks();
        return at_;
    }
    // The next character, upper-cased; '\0' at the end.
    char peek() { return atEnd() ? '\0' : asciiUpper(text_[at_]); }
    // At the end it returns '\0' without moving, so a command cut short falls into its caller's
    // error case instead of reading past the text.
    char next() {
        const char c = peek();
        if (at_ < text_.size()) ++at_;
        return c;
    }
    // Consumes the next character only if it matches, which is how optional parts such as
    // accidentals and dots are tried.
    bool take(char c) {
        if (atEnd() || peek() != c) return false;
        ++at_;
        return true;
    }

    // Returns nothing, and consumes no digit, when no digit comes next. Since peek() steps over
    // blanks, "1 2" reads as 12.
    std::optional<int> number() {
        if (peek() < '0' || peek() > '9') return std::nullopt;
        // Saturating keeps an absurdly long number from overflowing; it is out of range anyway.
        int value = 0;
        while (peek() >= '0' && peek() <= '9') value = std::min(value * 10 + (next() - '0'), 99999);
        return value;
    }

    int number(int low, int high, const char* what) {
        // Taken before the digits are consumed, so a number out of range is reported at its first
        // digit.
        const std::size_t at = position();
        const std::optional<int> value = number();
        if (!value) throw TuneError(at, std::string(what) + " needs a number");
        if (*value < low || *value > high)
            throw TuneError(at, std::string(what) + " must be " + std::to_string(low) + " to " +
                                    std::to_string(high));
        return *value;
    }

    int dots() {
        for (int count = 0;; ++count) {
            const std::size_t at = position();
            if (!take('.')) return count;
            // Sixteen dots pass; the seventeenth throws, with its own position.
            if (count == maxDots)
                throw TuneError(at, "a note takes at most " + std::to_string(maxDots) + " dots");
        }
    }

  private:
    void skipBlanks() {
        while (at_ < text_.size() && isBlank(text_[at_])) ++at_;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

double soundingPart(Articulation articulation) {
    switch (articulation) {
        case Articulation::Legato:
            return 1.0;
        case Articulation::Staccato:
            return 3.0 / 4.0;
        case Articulation::Normal:
            break;
    }
    // Reached for Normal, which leaves the switch by its break.
    return 7.0 / 8.0;
}

// Appends notes at the running ideal time of the string, so no rounding accumulates.
class TuneBuilder {
  public:
    explicit TuneBuilder(const PlayerSettings& settings) { tune_.settings = settings; }

    PlayerSettings& settings() { return tune_.settings; }

    // The articulation divides the length but never changes it: a half-second note in Normal
    // sounds for 0.4375 s, and the next one still starts at 0.5 s.
    void note(double frequencyHz, int length, int dots) {
        const double seconds = lengthSeconds(length, dots);
        const double soundEnd = now_ + seconds * soundingPart(tune_.settings.articulation);
        append(frequencyHz, soundEnd, seconds);
    }
    // The sound ends where it starts, so the whole length is silent.
    void rest(int length, int dots) { append(0, now_, lengthSeconds(length, dots)); }

    // Moves the tune out, so the builder is finished after this call.
    Tune take() { return std::move(tune_); }

  private:
    // A whole note is four quarter notes.
    double lengthSeconds(int length, int dots) const {
        // With the default tempo of 120, a length of 4 gives 240 / 480 = 0.5 s, and one dot makes
        // it 0.75 s.
        double seconds = 240.0 / (length * tune_.settings.tempo);
        for (int dot = 0; dot < dots; ++dot) seconds *= 1.5;
        return seconds;
    }
    void append(double frequencyHz, double soundEnd, double seconds) {
        const double end = now_ + seconds;
        tune_.notes.push_back({frequencyHz, now_, soundEnd, end});
        now_ = end;
    }

    Tune tune_;
    double now_ = 0;
};

// Reads the rest of a note in fixed order: one accidental, a length, then dots. A second
// accidental is left for parseTune, which rejects it as an unknown command. The letter must be an
// upper-case A to G, as it indexes the table.
void readNote(Reader& reader, TuneBuilder& tune, char letter) {
    int semitone = letterSemitones[letter - 'A'];
    if (reader.take('+') || reader.take('#'))
        ++semitone;
    else if (reader.take('-'))
        --semitone;
    const std::size_t at = reader.position();
    // A length written on the note replaces the default for that note alone; the setting stays as
    // it was.
    int length = tune.settings().length;
    if (const std::optional<int> given = reader.number()) {
        if (*given < minLength || *given > maxLength)
            throw TuneError(at, "a note length must be 1 to 64");
        length = *given;
    }
    tune.note(noteFrequency(semitone, tune.settings().octave), length, reader.dots());
}

void readMode(Reader& reader, PlayerSettings& settings) {
    // Kept from before next() moves on, so the error names the character after M, or the end of
    // the string if there is none.
    const std::size_t at = reader.position();
    switch (reader.next()) {
        case 'N':
            settings.articulation = Articulation::Normal;
            break;
        case 'L':
            settings.articulation = Articulation::Legato;
            break;
        case 'S':
            settings.articulation = Articulation::Staccato;
            break;
        case 'F':
            settings.mode = PlayMode::Foreground;
            break;
        case 'B':
            settings.mode = PlayMode::Background;
            break;
        default:
            throw TuneError(at, "M must be followed by N, L, S, F or B");
    }
}

// Checks before it stores, and takes the position of the < or > itself for the error.
void stepOctave(PlayerSettings& settings, int step, std::size_t at) {
    const int octave = settings.octave + step;
    if (octave < 0 || octave > maxOctave) throw TuneError(at, "the octave must stay 0 to 6");
    settings.octave = octave;
}

}  // namespace

TuneError::TuneError(std::size_t position, const std::string& problem)
    : std::invalid_argument("tune error at position " + std::to_string(position) + ": " + problem),
      position_(position) {}

double noteFrequency(int semitone, int octave) {
    // Semitones from the A of octave 3, split into a step within the octave and whole octaves.
    const int fromA = semitone - 9 + 12 * (octave - 3);
    // The second addition and remainder bring a negative remainder into 0 to 11. For C of octave
    // 3, fromA is -9, step is 3 and octaves is -1, so the result is 440 x 1.1892 / 2, about 261.63
    // Hz.
    const int step = (fromA % 12 + 12) % 12;
    const int octaves = (fromA - step) / 12;
    double frequency = 440.0 * semitoneRatios[static_cast<std::size_t>(step)];
    for (int i = 0; i < octaves; ++i) frequency *= 2;
    for (int i = 0; i > octaves; --i) frequency /= 2;
    return frequency;
}

Tune parseTune(std::string_view text, const PlayerSettings& settings) {
    Reader reader(text);
    TuneBuilder tune(settings);
    // A reference to the builder's own settings, not a copy: a change made through it reaches the
    // next note's timing and the settings returned with the tune.
    PlayerSettings& now = tune.settings();
    while (!reader.atEnd()) {
        const std::size_t at = reader.position();
        const char command = reader.next();
        switch (command) {
            case 'A':
            case 'B':
            case 'C':
            case 'D':
            case 'E':
            case 'F':
            case 'G':
                readNote(reader, tune, command);
                break;
            case 'N': {
                const int number = reader.number(0, maxNoteNumber, "N");
                const int dots = reader.dots();
                // N0 is a rest of the default length. Others count from 1 at C of octave 0,
                // whatever the current octave: N46 gives semitone 9 of octave 3, the 440 Hz A.
                if (number == 0)
                    tune.rest(now.length, dots);
                else
                    tune.note(noteFrequency((number - 1) % 12, (number - 1) / 12), now.length,
                              dots);
                break;
            }
            case 'P': {
                const int length = reader.number(minLength, maxLength, "P");
                tune.rest(length, reader.dots());
                break;
            }
            case 'T':
                now.tempo = reader.number(minTempo, maxTempo, "T");
                break;
            case 'O':
                now.octave = reader.number(0, maxOctave, "O");
                break;
            case 'L':
                now.length = reader.number(minLength, maxLength, "L");
                break;
            case '<':
                stepOctave(now, -1, at);
                break;
            case '>':
                stepOctave(now, +1, at);
                break;
            case 'M':
                readMode(reader, now);
                break;
            default:
                throw TuneError(at, "unknown command");
        }
    }
    return tune.take();
}
