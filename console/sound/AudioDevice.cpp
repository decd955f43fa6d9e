#include "console/sound/AudioDevice.h"

#include <dlfcn.h>
#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <initializer_list>
#include <optional>
#include <span>

#include "common/StopSignals.h"
#include "console/sound/SilentTimekeeper.h"
#include "console/sound/SoundQueue.h"
#include "console/sound/Synth.h"

// The game does not use JACK, and PortAudio's probe of it is a hazard: libjack opens a database
// shared by all the user's JACK clients, and a client killed in the middle of that (a Ctrl-C at
// the wrong moment) leaves it locked, so that every later probe hangs. This definition takes the
// place of libjack's for PortAudio, which then finds no JACK server and goes on with ALSA.
extern "C" void* jack_client_open(const char*, int, int* status, ...) {
    constexpr int jackFailure = 0x01, jackServerFailed = 0x10;
    if (status != nullptr) *status = jackFailure | jackServerFailed;
    return nullptr;
}

namespace {

using Clock = std::chrono::steady_clock;

// A device that has not opened by then is taken as none.
constexpr auto openingTimeLimit = std::chrono::seconds(3);
// How long stopping waits for an opening still under way before leaving it to the process's end.
constexpr auto openingGrace = std::chrono::milliseconds(500);

enum class Consumer { None, Device, Timekeeper };

}  // namespace

// The queue has one consumer, chosen once: the device's callback or the silent timekeeper.
// PortAudio's entry points. The library (and ALSA and JACK behind it) is loaded on the opening
// thread rather than linked: loading it takes longer than drawing the first screen.
struct PortAudio {
    decltype(&Pa_Initialize) initialize = nullptr;
    decltype(&Pa_Terminate) terminate = nullptr;
    decltype(&Pa_GetDefaultOutputDevice) defaultOutputDevice = nullptr;
    decltype(&Pa_GetDeviceInfo) deviceInfo = nullptr;
    decltype(&Pa_OpenStream) openStream = nullptr;
    decltype(&Pa_StartStream) startStream = nullptr;
    decltype(&Pa_AbortStream) abortStream = nullptr;
    decltype(&Pa_CloseStream) closeStream = nullptr;
};

struct AudioDevice::Shared {
    SoundQueue queue;
    PortAudio pa;
    std::atomic<bool> stopping{false};
    std::atomic<Consumer> consumer{Consumer::None};
    std::atomic<bool> openerDone{false};
    std::optional<Synth> synth;
    PaStream* stream = nullptr;
    bool initialized = false;
};

namespace {

void ignoreAlsaMessage(const char*, int, const char*, int, const char*, ...) {}
void ignoreJackMessage(const char*) {}

void* openLibrary(std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL)) return library;
    return nullptr;
}

template <typename Function>
bool lookUp(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

// While PortAudio probes, ALSA (and JACK, should it be reached) print dozens of lines to stderr
// that would scribble over the game's screen: their message handlers are set to no-ops first.
bool loadPortAudio(PortAudio& pa) {
    using AlsaHandler = void (*)(const char*, int, const char*, int, const char*, ...);
    using SetAlsaHandler = int (*)(AlsaHandler);
    if (void* alsa = openLibrary({"libasound.so.2"})) {
        SetAlsaHandler setHandler = nullptr;
        if (lookUp(alsa, "snd_lib_error_set_handler", setHandler)) setHandler(ignoreAlsaMessage);
    }
    void* library = openLibrary({"libportaudio.so.2", "libportaudio.2.dylib", "libportaudio.so"});
    if (library == nullptr) return false;
    using SetJackHandler = void (*)(void (*)(const char*));
    for (const char* name : {"jack_set_error_function", "jack_set_info_function"}) {
        SetJackHandler setHandler = nullptr;
        if (lookUp(library, name, setHandler)) setHandler(ignoreJackMessage);
    }
    return lookUp(library, "Pa_Initialize", pa.initialize) &&
           lookUp(library, "Pa_Terminate", pa.terminate) &&
           lookUp(library, "Pa_GetDefaultOutputDevice", pa.defaultOutputDevice) &&
           lookUp(library, "Pa_GetDeviceInfo", pa.deviceInfo) &&
           lookUp(library, "Pa_OpenStream", pa.openStream) &&
           lookUp(library, "Pa_StartStream", pa.startStream) &&
           lookUp(library, "Pa_AbortStream", pa.abortStream) &&
           lookUp(library, "Pa_CloseStream", pa.closeStream);
}

// Runs on PortAudio's audio thread: pop, synthesize, done.
int renderCallback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                   PaStreamCallbackFlags, void* shared) {
    auto& device = *static_cast<AudioDevice::Shared*>(shared);
    const std::span out(static_cast<float*>(output), frames);
    if (device.consumer.load(std::memory_order_acquire) == Consumer::Device)
        device.synth->render(out);
    else
        std::fill(out.begin(), out.end(), 0.0f);
    return paContinue;
}

// Opens and starts the default device; its callback stays silent until it becomes the consumer.
bool startStream(AudioDevice::Shared& device) {
    // Only the default device: enumerating them all is slow on some machines.
    const PortAudio& pa = device.pa;
    const PaDeviceIndex index = pa.defaultOutputDevice();
    const PaDeviceInfo* info = index == paNoDevice ? nullptr : pa.deviceInfo(index);
    if (info == nullptr) return false;
    device.synth.emplace(device.queue, info->defaultSampleRate);
    const PaStreamParameters output{index, 1, paFloat32, info->defaultLowOutputLatency, nullptr};
    if (pa.openStream(&device.stream, nullptr, &output, info->defaultSampleRate,
                      paFramesPerBufferUnspecified, paNoFlag, renderCallback,
                      &device) != paNoError) {
        device.stream = nullptr;
        return false;
    }
    if (device.stopping.load() || pa.startStream(device.stream) != paNoError) {
        pa.closeStream(device.stream);
        device.stream = nullptr;
        return false;
    }
    return true;
}

void openDevice(AudioDevice::Shared& device) {
    device.initialized = loadPortAudio(device.pa) && device.pa.initialize() == paNoError;
    const bool started = device.initialized && !device.stopping.load() && startStream(device);
    Consumer none = Consumer::None;
    if (!device.consumer.compare_exchange_strong(
            none, started ? Consumer::Device : Consumer::Timekeeper) &&
        started) {
        // Too late: the timekeeper has taken over, or the game is ending.
        device.pa.abortStream(device.stream);
        device.pa.closeStream(device.stream);
        device.stream = nullptr;
    }
    device.openerDone.store(true, std::memory_order_release);
}

// Waits for the device to open; drains the queue silently if it does not, or not in time.
void keepTimeWithoutDevice(AudioDevice::Shared& device) {
    const Clock::time_point deadline = Clock::now() + openingTimeLimit;
    while (device.consumer.load(std::memory_order_acquire) == Consumer::None &&
           !device.stopping.load() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Consumer none = Consumer::None;
    device.consumer.compare_exchange_strong(none, Consumer::Timekeeper);
    if (device.consumer.load(std::memory_order_acquire) == Consumer::Timekeeper)
        keepTime(device.queue, device.stopping);
}

bool waitUntilSet(const std::atomic<bool>& flag, Clock::duration limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    while (!flag.load(std::memory_order_acquire) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return flag.load(std::memory_order_acquire);
}

}  // namespace

AudioDevice::AudioDevice()
    : shared_(std::make_shared<Shared>()),
      opener_([shared = shared_] {
          // PortAudio's own threads, started from here, inherit the held signals.
          holdStopSignalsForGood();
          openDevice(*shared);
      }),
      keeper_([shared = shared_.get()] {
          holdStopSignalsForGood();
          keepTimeWithoutDevice(*shared);
      }) {}

AudioDevice::~AudioDevice() {
    stop();
}

void AudioDevice::play(const SoundSegment& segment) {
    if (!shared_->stopping.load(std::memory_order_relaxed)) shared_->queue.push(segment);
}

void AudioDevice::waitUntilPlayed() {
    if (!shared_->stopping.load(std::memory_order_relaxed)) shared_->queue.waitUntilPlayed();
}

void AudioDevice::stop() {
    Shared& device = *shared_;
    if (device.stopping.exchange(true)) return;
    device.queue.wakeConsumer();
    keeper_.join();
    // From here the consumer is chosen: an opener that lost the choice closes its own stream.
    if (device.consumer.load() == Consumer::Device ||
        waitUntilSet(device.openerDone, openingGrace)) {
        opener_.join();
        if (device.stream != nullptr) {
            // Aborting drops what the device still holds rather than playing it out.
            device.pa.abortStream(device.stream);
            device.pa.closeStream(device.stream);
        }
        if (device.initialized) device.pa.terminate();
    } else {
        // The sound library hangs; it holds its own share of the state and is left to the end
        // of the process.
        opener_.detach();
    }
}
