#pragma once
// The game's one-voice speaker: single tones and tunes in the music-macro notation (see
// TuneParser.h), played through a sink that the caller chooses. The player settings (tempo,
// octave, default length, articulation, mode) carry over from one tune string to the next. In
// background mode every call returns at once and its sound is queued behind the sound before it;
// in foreground mode a call returns once its sound has finished.

#include <cstdint>
#include <string_view>

#include "console/sound/SoundSink.h"
#include "console/sound/TuneParser.h"

class Speaker {
  public:
    // The length unit of single tones: a tick of the PC's system timer.
    static constexpr double ticksPerSecond = 18.2;

    explicit Speaker(SoundSink& sink) : sink_(sink) {}

    // Sounds frequencyHz for that many ticks, all of it (no articulation). A frequency of 0 or
    // below is silence for the length; a length of 0 or below, or not a number, is nothing.
    void tone(std::int16_t frequencyHz, float ticks);

    // Plays a tune string. A malformed one throws TuneError before anything sounds and leaves
    // the settings as they were. The mode in force after the string decides whether it waits.
    void playTune(std::string_view text);

    const PlayerSettings& settings() const { return settings_; }

  private:
    void finish();

    SoundSink& sink_;
    PlayerSettings settings_;
};
