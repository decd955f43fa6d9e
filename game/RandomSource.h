#pragma once
// The game's chance: values r with 0 <= r < 1, re-seeded from the time of day at every round
// start and from nothing else, so the same moment always gives the same round.

#include <chrono>
#include <cstdint>
#include <random>

class RandomSource {
  public:
    virtual ~RandomSource() = default;
    virtual void reseed(std::chrono::nanoseconds sinceMidnight) = 0;
    virtual double next() = 0;
};

class TimeSeededRandom final : public RandomSource {
  public:
    void reseed(std::chrono::nanoseconds sinceMidnight) override;
    double next() override;

  private:
    std::mt19937_64 engine_;
};
