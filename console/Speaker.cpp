/*
 * Both calls return at once, ignoring their arguments, and keep nothing.
 */
#include "console/Speaker.h"

void Speaker::tone(std::int16_t, float) {}
void Speaker::playTune(std::string_view) {}
