#pragma once
// The game's main line: rounds of guessing a number from 1 to 10 in three chances, a running
// total for won rounds, and after a lost round the play-again question. It owns the order of
// everything on the screen; the record holder, the first-try bonus and the sound cues act at
// their places in it.

#include <chrono>
#include <cstdint>
#include <functional>

#include "console/screen/TextScreen.h"
#include "game/FirstTryBonus.h"
#include "game/RandomSource.h"
#include "game/RecordHolder.h"
#include "game/SoundCues.h"

// The state the game keeps from one step to the next; a guess or an answer lives only in the
// step that reads it.
struct GameState {
    Score points = 0;  // the current game's total, since the last lost round
    std::int16_t target = 0;
};

class GameLoop {
  public:
    using TimeOfDay = std::function<std::chrono::nanoseconds()>;

    GameLoop(TextScreen& screen, RecordHolder& record, FirstTryBonus& bonus, SoundCues& cues,
             RandomSource& random, TimeOfDay timeOfDay)
        : screen_(screen),
          record_(record),
          bonus_(bonus),
          cues_(cues),
          random_(random),
          timeOfDay_(std::move(timeOfDay)) {}

    enum class Ending {
        ExitScreen,  // the player answered "N"
        InputEnded,  // the keyboard ran out; the game stopped at its next wait for input
    };
    // Plays from game start to the end; record-file failures come out as RecordFileError.
    Ending run();

  private:
    enum class Next { Round, GameStart, ExitScreen, InputEnded };
    Next playRound();
    Next win(int attempt);
    Next loss();
    void exitScreen();

    TextScreen& screen_;
    RecordHolder& record_;
    FirstTryBonus& bonus_;
    SoundCues& cues_;
    RandomSource& random_;
    TimeOfDay timeOfDay_;
    GameState state_;
};
