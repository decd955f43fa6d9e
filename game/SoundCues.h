#pragma once
// Which sound the game makes, and when.

class SoundCues {
  public:
    void gameStart();
    void winCue(int attempt);
    void recordTune();
};
