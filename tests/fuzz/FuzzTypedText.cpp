// Any bytes typed as text: they become Mazovia bytes ("?" for what the code page lacks), which
// show as UTF-8 without a single control character and read back to the same bytes. In the
// other character sets they show one byte each, with no control byte, C1 included.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "console/screen/CodePageDisplay.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view typed(reinterpret_cast<const char*>(data), size);
    const std::string stored = mazovia::fromTerminal(typed, Charset::utf8);
    if (stored.size() > typed.size()) std::abort();
    const std::string shown = mazovia::toTerminal(stored, Charset::utf8);
    for (std::size_t pos = 0; pos < shown.size();) {
        const mazovia::Decoded d = mazovia::decodeUtf8(shown, pos);
        if (d.codePoint < 0x20 || d.codePoint == 0x7F ||
            (d.codePoint >= 0x80 && d.codePoint < 0xA0))
            std::abort();
        pos += d.length;
    }
    std::string expected = stored;
    for (char& c : expected)
        if (c == '\0') c = ' ';
    if (mazovia::fromTerminal(shown, Charset::utf8) != expected) std::abort();
    for (const Charset charset : {Charset::iso8859_2, Charset::ascii}) {
        const std::string other =
            mazovia::toTerminal(mazovia::fromTerminal(typed, charset), charset);
        if (other.size() > typed.size()) std::abort();
        for (const char c : other) {
            const auto u = static_cast<unsigned char>(c);
            if (u < 0x20 || (u >= 0x7F && u < 0xA0)) std::abort();
        }
    }
    return 0;
}
