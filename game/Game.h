#pragma once
// The whole game, its parts wired together over its edges: the screen and keyboard, the record
// files, where the sound goes, the random source and the time of day. The program and the tests
// build it alike.

#include <utility>

#include "console/screen/TextScreen.h"
#include "console/sound/SoundSink.h"
#include "console/sound/Speaker.h"
#include "game/FirstTryBonus.h"
#include "game/GameLoop.h"
#include "game/RandomSource.h"
#include "game/RecordHolder.h"
#include "game/SoundCues.h"
#include "records/RecordFiles.h"

class Game {
  public:
    Game(TextScreen& screen, RecordFiles& files, SoundSink& sound, RandomSource& random,
         GameLoop::TimeOfDay timeOfDay)
        : speaker_(sound),
          cues_(speaker_),
          record_(files, screen, cues_),
          bonus_(screen, random),
          loop_(screen, record_, bonus_, cues_, random, std::move(timeOfDay)) {}

    // Plays from game start to the end; record-file failures come out as RecordFileError.
    GameLoop::Ending run() { return loop_.run(); }

  private:
    Speaker speaker_;
    SoundCues cues_;
    RecordHolder record_;
    FirstTryBonus bonus_;
    GameLoop loop_;
};
