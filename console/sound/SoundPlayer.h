#pragma once
// The sound thread's work: plays the queue on an output, a sound at a time. A sound is what the
// thread finds queued once the queue has run dry, up to its running dry again.
//
// The device comes back after it fails. A sound opens it when it is closed; a device lost in
// the middle of a sound is opened again at once, and the period it lost written again. A sound
// that finds no device passes in silence in its own time, so that the sounds after it keep
// theirs. Once the game has had a device (a sound server that restarts), a sound without one
// passes in place, a retry's time at a time, looking for the device after each, and goes on
// from wherever the queue is by then: the rest of a tune is heard in its time, and nothing is
// looked for while nothing plays. A machine that never had a device asks once a sound, and one
// sleep lets the sound's time pass: all that was queued when the device was looked for. What is
// queued after that is the next sound.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <stop_token>
#include <vector>

#include "console/sound/SoundOutput.h"
#include "console/sound/SoundQueue.h"
#include "console/sound/Synth.h"

class SoundPlayer {
  public:
    SoundPlayer(SoundQueue& queue, SoundOutput& output)
        : queue_(queue), output_(output), synth_(queue, SoundOutput::rate) {}

    // Plays until `stop` is requested, then closes the output.
    void run(std::stop_token stop);

    // Plays one sound: what is queued, until the queue runs dry.
    void playSound(const std::stop_token& stop);

    // Whether the thread is opening the device, or loading the library to: until that is done
    // there is nothing to close, so a program that ends need not wait for it.
    bool opening() const { return opening_.load(); }

    // How often a sound looks for a device that the game has had and lost: a sound server
    // that is back is heard again within this and the time it takes to open.
    static constexpr auto retry = std::chrono::milliseconds(500);

  private:
    // The `queued` segments at the front, in the time they would have sounded.
    void passInSilence(std::uint32_t queued, const std::stop_token& stop);
    // Lets the queued sound pass in place, a retry's time at a time, until the device opens:
    // true then, false once the queue has run dry or a stop is requested.
    bool awaitDevice(const std::stop_token& stop);
    bool openOutput();
    // The seconds of sound queued from the synthesizer's place on, counted up to `enough`.
    double secondsQueued(std::uint32_t queued, double enough);

    SoundQueue& queue_;
    SoundOutput& output_;
    Synth synth_;
    std::vector<float> period_;
    bool hadDevice_ = false;  // once opened, the device is looked for while a sound lacks it
    std::atomic<bool> opening_ = false;
};
