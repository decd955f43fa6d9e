// bench_pcm_params: opens ALSA's default device for playback as the game does (float mono at the
// game's rate, the game's buffer time) and prints what the device gave back: the buffer and the
// period in frames, as snd_pcm_get_params reports them, and whether they were asked for. Prints
// one JSON object.

#include <alsa/asoundlib.h>

#include <cstdio>

#include "console/sound/AlsaPcm.h"

int main() {
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0) < 0) {
        std::fprintf(stderr, "bench_pcm_params: no default device\n");
        return 1;
    }
    snd_pcm_uframes_t buffer = 0, period = 0;
    if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_FLOAT, SND_PCM_ACCESS_RW_INTERLEAVED, 1,
                           AlsaPcm::rate, 1, AlsaPcm::bufferMicroseconds) < 0 ||
        snd_pcm_get_params(pcm, &buffer, &period) < 0) {
        std::fprintf(stderr, "bench_pcm_params: the device refused the format\n");
        return 1;
    }
    std::printf("{\"buffer_frames\": %lu, \"period_frames\": %lu, \"asked_period_frames\": %u}\n",
                buffer, period, AlsaPcm::framesPerPeriod);
    snd_pcm_close(pcm);
    return 0;
}
