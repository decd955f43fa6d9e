/*
 * Runs firstTryExtra on a fresh screen and a scripted random source for each row, then compares
 * the new total, the number of draws used and the exact text shown.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "game/FirstTryBonus.h"
#include "tests/ScriptedRandom.h"

namespace {

TEST(FirstTryBonus, TriplesOneTimeInFour) {
    struct Case {
        Score before;
        std::vector<double> draws;
        Score after;
        std::size_t drawsUsed;
        const char* shown;
    };
    // Draws from 0.5 up to but not including 0.75 win. A win leaves three times the total less 20:
    // 40 shows 120 but becomes 100, and the 20 points for the first-try win then make it 120.
    const Case cases[] = {
        {0, {0.6}, 0, 0, ""},
        {5, {0.6}, 5, 0, ""},
        {40, {0.5}, 100, 1, "\n  Bonus!!!\n 3x 40 = 120 \n"},
        {40, {0.7499}, 100, 1, "\n  Bonus!!!\n 3x 40 = 120 \n"},
        {40, {0.4999}, 40, 1, ""},
        {40, {0.75}, 40, 1, ""},
        {40, {0.0}, 40, 1, ""},
        {10, {0.6}, 10, 1, "\n  Bonus!!!\n 3x 10 = 30 \n"},
        {-5, {0.6}, -35, 1, "\n  Bonus!!!\n 3x-5 =-15 \n"},
    };
    for (const auto& c : cases) {
        std::istringstream keyboard;
        std::ostringstream output;
        TextScreen screen(keyboard, output, Display{});
        ScriptedRandom random(c.draws);
        FirstTryBonus bonus(screen, random);
        Score points = c.before;
        bonus.firstTryExtra(points);
        EXPECT_EQ(points, c.after) << c.before;
        EXPECT_EQ(random.drawn(), c.drawsUsed) << c.before;
        EXPECT_EQ(output.str(), c.shown) << c.before;
    }
}

}  // namespace
