#include "console/sound/AlsaPcm.h"

#include <cerrno>
#include <utility>

AlsaPcm::~AlsaPcm() {
    close();
}

bool AlsaPcm::open() {
    close();
    if (!alsa_) alsa_ = loadAlsaLibrary();
    if (!alsa_ || alsa_->open(&pcm_, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
        pcm_ = nullptr;
        return false;
    }
    snd_pcm_uframes_t buffer = 0, period = 0;
    // Writes wait for room from here on.
    if (alsa_->nonblock(pcm_, 0) < 0 ||
        alsa_->setParams(pcm_, SND_PCM_FORMAT_FLOAT, SND_PCM_ACCESS_RW_INTERLEAVED, 1, rate, 1,
                         bufferMicroseconds) < 0 ||
        alsa_->getParams(pcm_, &buffer, &period) < 0 || period == 0) {
        close();
        return false;
    }
    periodFrames_ = period;
    return true;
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
