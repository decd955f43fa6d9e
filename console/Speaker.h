/*
 * A speaker without state, taking single tones or tunes as text.
 */
#pragma once
#include <cstdint>
#include <string_view>

class Speaker {
  public:
    void tone(std::int16_t frequencyHz, float ticks);
    void playTune(std::string_view text);
};
