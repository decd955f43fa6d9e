// Any typed lines at a number prompt: the entry always ends with a number, never loops forever
// and never lets a byte of the echo steer the terminal.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>

#include "console/screen/TextScreen.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream keyboard(std::string(reinterpret_cast<const char*>(data), size));
    std::ostringstream output;
    TextScreen screen(keyboard, output, Display{});
    while (!screen.inputEnded()) {
        const std::optional<Score> value = screen.readNumber(" ");
        if (value && !std::isfinite(*value)) std::abort();
    }
    for (const char c : output.str()) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\n') || u == 0x7F) std::abort();
    }
    return 0;
}
