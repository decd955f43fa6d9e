#pragma once
// The one element of chance in the scoring: a win at the first guess may, one time in four,
// triple the total gathered so far instead of adding the usual 20.

#include "console/screen/TextScreen.h"
#include "game/RandomSource.h"

class FirstTryBonus {
  public:
    FirstTryBonus(TextScreen& screen, RandomSource& random) : screen_(screen), random_(random) {}

    // At a first-try win, before the award: `points` is still the total from before the round.
    // After a bonus it is 3 x points - 20, so that the award of 20 makes it exactly three times.
    void firstTryExtra(Score& points);

  private:
    TextScreen& screen_;
    RandomSource& random_;
};
