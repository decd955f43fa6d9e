#pragma once
// The game's sound output: ALSA's default PCM, fed by a sound thread that opens it itself, so
// the game never waits for a device, and opens it again for the next sound after it fails (see
// SoundPlayer.h). A call into the library may never return (a device that stopped taking
// data); the queue keeps that from holding the game, and stopping does not wait for it either.
// Without a thread (the process may start no more) the game plays on in silence. The thread is
// started by start(), which the game calls once its first screen is out: making a thread costs
// about as much as drawing that screen, and the opening tune loses nothing by the moment.

#include <memory>
#include <semaphore>
#include <stop_token>
#include <thread>

#include "console/sound/SoundOutput.h"
#include "console/sound/SoundPlayer.h"
#include "console/sound/SoundQueue.h"
#include "console/sound/SoundSink.h"

class AudioDevice : public SoundSink {
  public:
    AudioDevice();
    AudioDevice(const AudioDevice&) = delete;
    AudioDevice& operator=(const AudioDevice&) = delete;

    // Starts the sound thread, the first time, and returns at once; what was queued before then
    // plays from then on.
    void start();

    void play(const SoundSegment& segment) override { queue_.push(segment); }
    void waitUntilPlayed() override { queue_.waitUntilPlayed(); }

    // Silences whatever is still queued and closes the device; from then on sound is dropped.
    // False when the sound thread is still in a call of the library a moment later, or is
    // opening the device (nothing is open to close yet, and a game that ends at its first
    // prompt need not wait for the library to load): the owner then ends the process
    // (std::_Exit) rather than destroy the device, whose destructor waits for the thread
    // however long it takes.
    [[nodiscard]] bool stop();

  private:
    void run(std::stop_token stop);

    SoundQueue queue_;
    const std::unique_ptr<SoundOutput> pcm_;  // ALSA's, whose header stays out of the game
    SoundPlayer player_{queue_, *pcm_};
    bool started_ = false;
    std::binary_semaphore ended_{0};  // the thread has done with the library and the queue
    std::jthread thread_;             // last: it starts once the rest is ready, and goes first
};
