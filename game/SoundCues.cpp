/*
 * Turns moments of the game into speaker calls: a first-guess win queues 27 tones, a later one
 * nine.
 */
#include "game/SoundCues.h"

void SoundCues::gameStart() {
    speaker_.playTune(sounds::introTune);
}

void SoundCues::winCue(int attempt) {
    const int sweeps = attempt == 1 ? 3 : 1;
    for (int i = 0; i < sweeps; ++i) sweep();
}

void SoundCues::recordTune() {
    speaker_.playTune(sounds::recordTune);
}

void SoundCues::sweep() {
    for (const std::int16_t frequencyHz : sounds::winSweep) speaker_.tone(frequencyHz, 1);
}
