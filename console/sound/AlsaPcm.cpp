#include "console/sound/AlsaPcm.h"

#include <cerrno>
#include <utility>

AlsaPcm AlsaPcm::open(const AlsaLibrary& alsa) {
    snd_pcm_t* pcm = nullptr;
    if (alsa.open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) pcm = nullptr;
    AlsaPcm device(alsa, pcm, 0);
    if (pcm == nullptr) return device;
    snd_pcm_uframes_t buffer = 0, period = 0;
    // Writes wait for room from here on.
    if (alsa.nonblock(pcm, 0) < 0 ||
        alsa.setParams(pcm, SND_PCM_FORMAT_FLOAT, SND_PCM_ACCESS_RW_INTERLEAVED, 1, rate, 1,
                       bufferMicroseconds) < 0 ||
        alsa.getParams(pcm, &buffer, &period) < 0 || period == 0)
        device.close();
    device.periodFrames_ = period;
    return device;
}

AlsaPcm::AlsaPcm(AlsaPcm&& other) noexcept
    : alsa_(other.alsa_),
      pcm_(std::exchange(other.pcm_, nullptr)),
      periodFrames_(other.periodFrames_) {}

AlsaPcm::~AlsaPcm() {
    close();
}

bool AlsaPcm::write(std::span<const float> samples) {
    bool recovered = false;
    while (!samples.empty()) {
        const snd_pcm_sframes_t written = alsa_->writei(pcm_, samples.data(), samples.size());
        if (written < 0) {
            // An underrun (the device ran dry while the machine was busy) is no failure; an
            // error again right after the library has come back from one is.
            if (recovered || alsa_->recover(pcm_, static_cast<int>(written), 1) < 0) return false;
            recovered = true;
            continue;
        }
        if (written == 0) return false;
        recovered = false;
        samples = samples.subspan(static_cast<std::size_t>(written));
    }
    return true;
}

bool AlsaPcm::finish() {
    // A drain that finds the device run dry has nothing left to play.
    const int drained = alsa_->drain(pcm_);
    return (drained >= 0 || drained == -EPIPE) && alsa_->prepare(pcm_) >= 0;
}

void AlsaPcm::close() {
    if (pcm_ == nullptr) return;
    alsa_->drop(pcm_);
    alsa_->close(std::exchange(pcm_, nullptr));
}
