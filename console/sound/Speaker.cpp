/*
 * Turns tones and tune strings into segments for the sink, then waits for them only when the mode
 * in force is foreground.
 */
#include "console/sound/Speaker.h"

#include <algorithm>
#include <cmath>

void Speaker::tone(std::int16_t frequencyHz, float ticks) {
    if (!(ticks > 0) || !std::isfinite(ticks)) return;
    sink_.play({static_cast<double>(std::max<std::int16_t>(frequencyHz, 0)),
                static_cast<double>(ticks) / ticksPerSecond, 0});
    finish();
}

void Speaker::playTune(std::string_view text) {
    const Tune tune = parseTune(text, settings_);
    settings_ = tune.settings;
    for (const TuneNote& note : tune.notes)
        sink_.play({note.frequencyHz, note.soundEndSeconds - note.startSeconds,
                    note.endSeconds - note.soundEndSeconds});
    finish();
}

void Speaker::finish() {
    // Tested after playTune has stored the new settings, so an MB inside the string already spares
    // this wait.
    if (settings_.mode == PlayMode::Foreground) sink_.waitUntilPlayed();
}
