#include "game/GameLoop.h"

#include <array>
#include <cmath>

namespace {

constexpr int roundForeground = 1;   // blue
constexpr int roundBackground = 10;  // light green
constexpr int revealForeground = 4;  // red
constexpr int exitForeground = 7;    // light grey
constexpr int exitBackground = 8;    // dark grey
// Indexed by attempt - 1: a win at the second guess adds `awards[1]`, 10.
constexpr std::array<Score, 3> awards = {20, 10, 5};

}  // namespace

GameLoop::Ending GameLoop::run() {
    for (;;) {
        cues_.gameStart();
        Next next = Next::Round;
        while (next == Next::Round) next = playRound();
        if (next == Next::ExitScreen) {
            exitScreen();
            return Ending::ExitScreen;
        }
        if (next == Next::InputEnded) return Ending::InputEnded;
    }
}

GameLoop::Next GameLoop::playRound() {
    record_.roundStart();
    screen_.setColors(roundForeground, roundBackground);
    // The round's number is drawn as soon as its screen is out, before the first guess is
    // read: the time of day's first reading (the time zone's file) need not hold up the screen.
    screen_.onceShown([this] {
        random_.reseed(timeOfDay_());
        state_.target = static_cast<std::int16_t>(std::floor(random_.next() * 10) + 1);
    });
    screen_.clearScreen();
    record_.header();
    screen_.endLine();
    screen_.putText("  Ty masz "_mz);
    screen_.putNumber(state_.points);
    screen_.putText(" punktów."_mz);
    screen_.endLine();
    screen_.endLine();
    screen_.putText(" Odgadnij liczbę, od 1 do 10 (masz tylko trzy szanse!)"_mz);
    screen_.endLine();

    for (int attempt = 1; attempt <= 3; ++attempt) {
        if (screen_.inputEnded()) return Next::InputEnded;
        const Score guess = screen_.readNumber(" "_mz);
        const Score target = state_.target;
        if (attempt < 3) {
            if (guess > target) {
                screen_.putText(attempt == 1 ? " Za duża!"_mz : " Zbyt duża liczba!"_mz);
                screen_.endLine();
            }
            if (guess < target) {
                screen_.putText(" Za mała!"_mz);
                screen_.endLine();
            }
        }
        if (guess == target) return win(attempt);
    }
    return loss();
}

GameLoop::Next GameLoop::win(int attempt) {
    screen_.putText(" Zgadłeś!"_mz);
    screen_.endLine();
    cues_.winCue(attempt);
    // Has to precede the award: when the bonus falls, 35 points become 85 here and 105 once the 20
    // is added.
    if (attempt == 1) bonus_.firstTryExtra(state_.points);
    if (screen_.inputEnded()) return Next::InputEnded;
    screen_.readNumber(""_mz);  // the pause: its value is not used
    state_.points += awards[attempt - 1];
    return Next::Round;
}

GameLoop::Next GameLoop::loss() {
    screen_.putText(" Nie zgadłeś! To była liczba"_mz);
    screen_.setColors(revealForeground);
    screen_.putNumber(state_.target);
    screen_.endLine();
    screen_.setColors(roundForeground);
    screen_.endLine();
    if (screen_.inputEnded()) return Next::InputEnded;
    const Text answer = screen_.readText(" Chcesz grać jeszcze raz? (T/N) "_mz);
    // The record is checked whatever the answer, even when the keyboard has just run out, so a
    // game that beat the record still stores it.
    record_.afterAnswer(state_.points);
    // Cleared only after `afterAnswer` has compared the total with the record.
    state_.points = 0;
    if (answer == "T" || answer == "t") return Next::Round;
    if (answer == "N" || answer == "n") return Next::ExitScreen;
    // Any other answer also begins again from 0 points, but with the opening tune first.
    return Next::GameStart;
}

void GameLoop::exitScreen() {
    screen_.setColors(exitForeground, exitBackground);
    screen_.clearScreen();
    screen_.putText(" Zgadnij - gra w zgadywanie liczb, (c) 2026 autorzy gry Zgadnij"_mz);
    screen_.endLine();
    screen_.putText("01 Sty 1999"_mz);
    screen_.endLine();
}
