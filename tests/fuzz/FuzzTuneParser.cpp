// Any tune string, from any settings: it is read into notes that follow one another in time with
// audible frequencies and sane settings, or rejected with an error inside the string.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "console/sound/TuneParser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    // The first bytes choose the settings a string starts from, as an earlier tune left them.
    PlayerSettings settings;
    settings.tempo = 32 + data[0] % 224;
    settings.octave = data[1] % 7;
    settings.length = 1 + data[2] % 64;
    const std::string_view text(reinterpret_cast<const char*>(data + 3), size - 3);
    Tune tune;
    try {
        tune = parseTune(text, settings);
    } catch (const TuneError& error) {
        if (error.position() > text.size()) std::abort();
        return 0;
    }
    double previousEnd = 0;
    for (const TuneNote& note : tune.notes) {
        if (!std::isfinite(note.endSeconds) || note.startSeconds < previousEnd - 1e-9 ||
            note.soundEndSeconds < note.startSeconds || note.endSeconds < note.soundEndSeconds)
            std::abort();
        if (!(note.frequencyHz == 0 || (note.frequencyHz > 15 && note.frequencyHz < 8000)))
            std::abort();
        previousEnd = note.endSeconds;
    }
    const PlayerSettings& after = tune.settings;
    if (after.tempo < 32 || after.tempo > 255 || after.octave < 0 || after.octave > 6 ||
        after.length < 1 || after.length > 64)
        std::abort();
    return 0;
}
