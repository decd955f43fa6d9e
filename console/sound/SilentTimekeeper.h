#pragma once
// A speaker without a sound device: it drains the queue in real time and makes no sound, so
// foreground calls last as long as their sound and the game's timing is as with a device.
// While the queue is empty it blocks and costs nothing.

#include <atomic>
#include <thread>

#include "console/sound/SoundQueue.h"
#include "console/sound/SoundSink.h"

// Drains `queue` at the pace of its sound, timed on the steady clock, until `stopping` is set
// (and the queue's consumer woken). The sound device falls back to this when there is none.
void keepTime(SoundQueue& queue, const std::atomic<bool>& stopping);

class SilentTimekeeper : public SoundSink {
  public:
    SilentTimekeeper();
    ~SilentTimekeeper() override;

    void play(const SoundSegment& segment) override;
    void waitUntilPlayed() override;

  private:
    SoundQueue queue_;
    std::atomic<bool> stopping_{false};
    std::thread keeper_;
};
