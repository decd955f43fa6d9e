/*
 * Loads libasound at run time and fills a table of its functions, all or nothing: one missing
 * symbol gives the same empty result as a missing library, so a caller holding a table can call
 * any entry without a null check.
 */
#include "console/sound/AlsaLibrary.h"

#include <dlfcn.h>

namespace {

void ignoreMessage(const char*, int, const char*, int, const char*, ...) {}

// `Function` is deduced from the pointer being filled, and the cast is unchecked, so the name must
// be that of the function the field was declared from.
template <typename Function>
bool lookUp(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

}  // namespace

std::optional<AlsaLibrary> loadAlsaLibrary() {
    // Never closed: the library stays for the process's life, as a linked one would.
    void* library = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return std::nullopt;
    decltype(&snd_lib_error_set_handler) setErrorHandler = nullptr;
    AlsaLibrary alsa;
    if (!lookUp(library, "snd_lib_error_set_handler", setErrorHandler) ||
        !lookUp(library, "snd_pcm_open", alsa.open) ||
        !lookUp(library, "snd_pcm_set_params", alsa.setParams) ||
        !lookUp(library, "snd_pcm_get_params", alsa.getParams) ||
        !lookUp(library, "snd_pcm_nonblock", alsa.nonblock) ||
        !lookUp(library, "snd_pcm_writei", alsa.writei) ||
        !lookUp(library, "snd_pcm_recover", alsa.recover) ||
        !lookUp(library, "snd_pcm_prepare", alsa.prepare) ||
        !lookUp(library, "snd_pcm_drain", alsa.drain) ||
        !lookUp(library, "snd_pcm_drop", alsa.drop) ||
        !lookUp(library, "snd_pcm_close", alsa.close))
        return std::nullopt;
    // Reached once every symbol is found; the no-op handler then replaces the library's own
    // printing.
    setErrorHandler(ignoreMessage);
    return alsa;
}
