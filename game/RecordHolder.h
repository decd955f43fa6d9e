#pragma once
// The best game total and its holder's name, kept across program runs in the record files:
// shown at the top of every round, and replaced when a lost game has beaten it.

#include "console/screen/TextScreen.h"
#include "game/SoundCues.h"
#include "records/RecordFiles.h"

class RecordHolder {
  public:
    RecordHolder(RecordFiles& files, TextScreen& screen, SoundCues& cues)
        : files_(files), screen_(screen), cues_(cues) {}

    // Round start: a fresh copy of the stored record.
    void roundStart();
    // Header: the record line at the top of the round screen.
    void header();
    // After the play-again answer of a lost game: a total strictly above the record asks for
    // the new holder's name and stores the new record.
    void afterAnswer(Score points);

  private:
    RecordFiles& files_;
    TextScreen& screen_;
    SoundCues& cues_;
    Text bestName_;
    Score bestScore_ = 0;
};
