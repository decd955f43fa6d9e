#include "game/RandomSource.h"

void TimeSeededRandom::reseed(std::chrono::nanoseconds sinceMidnight) {
    // The engine's own seeding from one number: a seed sequence would cost a round start some
    // fifty thousand instructions more, for nothing a number from 1 to 10 needs.
    engine_.seed(static_cast<std::uint64_t>(sinceMidnight.count()));
}

double TimeSeededRandom::next() {
    // 53 random bits scaled into [0, 1): never 1, unlike some generate_canonical builds.
    return static_cast<double>(engine_() >> 11) * 0x1.0p-53;
}
