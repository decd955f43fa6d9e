// bench_queue_timing silent|device REPETITIONS: how long the game's thread spends queueing a
// first-try win's three sweeps (27 `tone` calls in background mode), measured on the steady
// clock. Each repetition starts a fresh sound output as the game does, queues the opening tune,
// lets the output settle and then times the sweeps. `silent` times the timekeeper used without a
// device; `device` the game's own sound output on whatever device the environment gives it.
// Prints one JSON object: the median, the fastest and the slowest, in microseconds.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "console/sound/AudioDevice.h"
#include "console/sound/SilentTimekeeper.h"
#include "console/sound/Speaker.h"
#include "game/SoundCues.h"

int main(int argc, char** argv) {
    if (argc != 3 ||
        (std::string_view(argv[1]) != "silent" && std::string_view(argv[1]) != "device")) {
        std::fprintf(stderr, "usage: bench_queue_timing silent|device REPETITIONS\n");
        return 2;
    }
    const bool device = std::string_view(argv[1]) == "device";
    const int repetitions = std::max(1, std::atoi(argv[2]));
    using Clock = std::chrono::steady_clock;
    std::vector<double> micros;
    for (int i = 0; i < repetitions; ++i) {
        std::unique_ptr<SoundSink> sink;
        if (device)
            sink = std::make_unique<AudioDevice>();
        else
            sink = std::make_unique<SilentTimekeeper>();
        Speaker speaker(*sink);
        SoundCues cues(speaker);
        cues.gameStart();
        // The game's first win comes long after the output has opened.
        std::this_thread::sleep_for(std::chrono::milliseconds(device ? 300 : 5));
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
