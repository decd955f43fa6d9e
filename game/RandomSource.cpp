#include "game/RandomSource.h"

void TimeSeededRandom::reseed(std::chrono::nanoseconds sinceMidnight) {
    const auto count = static_cast<std::uint64_t>(sinceMidnight.count());
    std::seed_seq seed{static_cast<std::uint32_t>(count), static_cast<std::uint32_t>(count >> 32)};
    engine_.seed(seed);
}

double TimeSeededRandom::next() {
    // 53 random bits scaled into [0, 1): never 1, unlike some generate_canonical builds.
    return static_cast<double>(engine_() >> 11) * 0x1.0p-53;
}
