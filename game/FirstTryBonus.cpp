#include "game/FirstTryBonus.h"

#include <cmath>

void FirstTryBonus::firstTryExtra(Score& points) {
    // Nothing to triple at 0, and 5 is left out too; no value is drawn for them.
    if (points == 0 || points == 5) return;
    if (std::floor(random_.next() * 4) != 2) return;
    screen_.endLine();
    screen_.putText("  Bonus!!!"_mz);
    screen_.endLine();
    screen_.putText(" 3x"_mz);
    screen_.putNumber(points);
    screen_.putText("="_mz);
    screen_.putNumber(3 * points);
    screen_.endLine();
    points = 3 * points - 20;
}
