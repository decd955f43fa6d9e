// bench_queue_timing LABEL REPETITIONS: how long the game's thread spends queueing a first-try
// win's three sweeps (27 `tone` calls in background mode), measured on the steady clock. Each
// repetition starts a fresh sound output as the game does, on whatever device the environment
// gives it (or none), queues the opening tune, lets the output settle and then times the sweeps.
// Prints one JSON object: the label, the median, the fastest and the slowest, in microseconds.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "console/sound/AudioDevice.h"
#include "console/sound/Speaker.h"
#include "game/SoundCues.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_queue_timing LABEL REPETITIONS\n");
        return 2;
    }
    const int repetitions = std::max(1, std::atoi(argv[2]));
    using Clock = std::chrono::steady_clock;
    std::vector<double> micros;
    for (int i = 0; i < repetitions; ++i) {
        AudioDevice device;
        device.start();
        Speaker speaker(device);
        SoundCues cues(speaker);
        cues.gameStart();
        // The game's first win comes long after the output has opened.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const Clock::time_point start = Clock::now();
        cues.winCue(1);
        const Clock::time_point end = Clock::now();
        micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    std::sort(micros.begin(), micros.end());
    std::printf(
        "{\"sink\": \"%s\", \"repetitions\": %d, \"median_us\": %.2f, \"min_us\": %.2f, "
        "\"max_us\": %.2f}\n",
        argv[1], repetitions, micros[micros.size() / 2], micros.front(), micros.back());
    return 0;
}
