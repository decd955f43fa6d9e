/*
 * Makes the game's random draws predictable and counts draws and reseeds, so that a test can check
 * both; a draw past the end fails the test and gives 0.
 */
#pragma once
// A random source that gives the values a test lists, in order.

#include <gtest/gtest.h>

#include <vector>

#include "game/RandomSource.h"

class ScriptedRandom final : public RandomSource {
  public:
    explicit ScriptedRandom(std::vector<double> values) : values_(std::move(values)) {}
    // Ignores the seed and keeps the position, so the list goes on.
    void reseed(std::chrono::nanoseconds) override { ++reseeds_; }
    double next() override {
        if (next_ >= values_.size()) {
            ADD_FAILURE() << "more random values drawn than scripted";
            return 0;
        }
        return values_[next_++];
    }
    std::size_t drawn() const { return next_; }
    int reseeds() const { return reseeds_; }

  private:
    std::vector<double> values_;
    std::size_t next_ = 0;
    int reseeds_ = 0;
};
