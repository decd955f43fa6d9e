#include "game/SoundCues.h"

void SoundCues::gameStart() {}
void SoundCues::winCue(int) {}
void SoundCues::recordTune() {}
