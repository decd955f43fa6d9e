// play_tune TUNE: plays one tune string through the game's own sound path (the default output
// device, or none), waits until it has sounded, and exits. For the end-to-end sound tests.

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "console/sound/AudioDevice.h"
#include "console/sound/Speaker.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: play_tune TUNE\n";
        return 2;
    }
    AudioDevice device;
    device.start();
    Speaker speaker(device);
    try {
        speaker.playTune(argv[1]);
    } catch (const TuneError& error) {
        std::cerr << "play_tune: " << error.what() << '\n';
        return 2;
    }
    device.waitUntilPlayed();
    // The last samples rendered are still in the device's buffer: give them time to be heard.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!device.stop()) std::_Exit(0);  // stuck in the library: see AudioDevice::stop
    return 0;
}
