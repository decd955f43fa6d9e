#include "console/sound/AlsaPcm.h"

#include <dlfcn.h>

#include <cerrno>
#include <utility>

struct AlsaPcm::Library {
    decltype(&snd_pcm_open) open = nullptr;
    decltype(&snd_pcm_set_params) setParams = nullptr;
    decltype(&snd_pcm_get_params) getParams = nullptr;
    decltype(&snd_pcm_nonblock) nonblock = nullptr;
    decltype(&snd_pcm_writei) writei = nullptr;
    decltype(&snd_pcm_recover) recover = nullptr;
    decltype(&snd_pcm_prepare) prepare = nullptr;
    decltype(&snd_pcm_drain) drain = nullptr;
    decltype(&snd_pcm_drop) drop = nullptr;
    decltype(&snd_pcm_close) close = nullptr;
};

namespace {

void ignoreMessage(const char*, int, const char*, int, const char*, ...) {}

template <typename Function>
bool lookUp(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

}  // namespace

// Loads libasound and silences its error messages, which would scribble over the game's screen.
// Nothing when the library is missing.
std::unique_ptr<const AlsaPcm::Library> AlsaPcm::loadLibrary() {
    // Never closed: the library stays for the process's life, as a linked one would.
    void* library = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    decltype(&snd_lib_error_set_handler) setErrorHandler = nullptr;
    auto alsa = std::make_unique<Library>();
    if (!lookUp(library, "snd_lib_error_set_handler", setErrorHandler) ||
        !lookUp(library, "snd_pcm_open", alsa->open) ||
        !lookUp(library, "snd_pcm_set_params", alsa->setParams) ||
        !lookUp(library, "snd_pcm_get_params", alsa->getParams) ||
        !lookUp(library, "snd_pcm_nonblock", alsa->nonblock) ||
        !lookUp(library, "snd_pcm_writei", alsa->writei) ||
        !lookUp(library, "snd_pcm_recover", alsa->recover) ||
        !lookUp(library, "snd_pcm_prepare", alsa->prepare) ||
        !lookUp(library, "snd_pcm_drain", alsa->drain) ||
        !lookUp(library, "snd_pcm_drop", alsa->drop) ||
        !lookUp(library, "snd_pcm_close", alsa->close))
        return nullptr;
    setErrorHandler(ignoreMessage);
    return alsa;
}

AlsaPcm::AlsaPcm() = default;

AlsaPcm::~AlsaPcm() {
    close();
}

bool AlsaPcm::open() {
    close();
    if (!alsa_) alsa_ = loadLibrary();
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
