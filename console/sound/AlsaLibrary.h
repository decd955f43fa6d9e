#pragma once
// The few entry points of libasound that the sound device uses. The library is loaded with
// dlopen on the sound thread, not linked: loading and relocating it before main would cost more
// than drawing the first screen (see bench/README.md).

#include <alsa/asoundlib.h>

#include <optional>

struct AlsaLibrary {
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

// Loads libasound and silences its error messages, which would scribble over the game's screen.
// Nothing when the library is missing.
std::optional<AlsaLibrary> loadAlsaLibrary();
