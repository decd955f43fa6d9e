#pragma once
// Which sound the game makes, and when: the opening tune at every game start, a rising sweep
// for a win (three in a row for a win at the first guess), and the record tune while a new
// record holder types the name. All of them are queued on the speaker and play while the game
// goes on, since the opening tune puts the speaker into background mode.

#include <array>
#include <cstdint>
#include <string_view>

#include "console/sound/Speaker.h"

namespace sounds {

inline constexpr std::string_view introTune = "MBo3L8ED+ED+Eo2Bo3DCL2o2A";

inline constexpr std::string_view recordTune =
    "MBT200O4L2CO3L4B.L8AL2G.L4FL2EDC.L4GL2A.L4AL2B.L4BO4L1CL4CL4CO3BAGG.L8FL4EO4CCO3BAGG.L8FL4E"
    "EEEEL8EFL2G.L8FEL4DDDL8DEL2F.L8EDL4CO4L2CO3L4AG.L8FL4EFL2EDL1C";

// One tick each, rising: from 300 Hz up to 380 Hz in steps of 10.
inline constexpr std::array<std::int16_t, 9> winSweep = {300, 310, 320, 330, 340,
                                                         350, 360, 370, 380};

}  // namespace sounds

class SoundCues {
  public:
    explicit SoundCues(Speaker& speaker) : speaker_(speaker) {}

    void gameStart();
    void winCue(int attempt);  // the guess that won, 1 to 3
    void recordTune();

  private:
    void sweep();

    Speaker& speaker_;
};
