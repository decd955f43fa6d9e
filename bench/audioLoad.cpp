// bench_audio_load: how long loading the audio library takes, timed on the steady clock around
// one dlopen of libasound, as the sound thread does it and as a process linked with it would pay
// before main. Prints one JSON object.

#include <dlfcn.h>

#include <chrono>
#include <cstdio>

int main() {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    void* library = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    const Clock::time_point end = Clock::now();
    if (library == nullptr) {
        std::fprintf(stderr, "bench_audio_load: %s\n", dlerror());
        return 1;
    }
    std::printf("{\"dlopen_us\": %.1f}\n",
                std::chrono::duration<double, std::micro>(end - start).count());
    return 0;
}
