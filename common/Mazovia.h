#pragma once
// The game keeps every text as bytes of the Mazovia code page, the Polish DOS code page: ASCII
// below 128, the Polish letters at their Mazovia places and the PC's glyphs everywhere else.
// Texts are written in the source as readable Polish and turned into Mazovia bytes by the
// compiler (`"Zgadłeś!"_mz`). The glyph table below is the page itself: the character of every
// byte, which the screen uses to show texts (console/screen/CodePageDisplay.h).

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

// A text of the game: Mazovia bytes.
using Text = std::string;

namespace mazovia {

// The character the PC showed for each byte, as a Unicode code point. Bytes 1-31 and 127 are
// the PC's glyphs (smileys, card suits, arrows), byte 0 shows as a blank.
// clang-format off
inline constexpr std::array<char32_t, 256> glyphs = {
    /* 00h */ U' ', U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',
    /* 08h */ U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
    /* 10h */ U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
    /* 18h */ U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC',
    /* 20h */ U' ', U'!', U'"', U'#', U'$', U'%', U'&', U'\'',
    /* 28h */ U'(', U')', U'*', U'+', U',', U'-', U'.', U'/',
    /* 30h */ U'0', U'1', U'2', U'3', U'4', U'5', U'6', U'7',
    /* 38h */ U'8', U'9', U':', U';', U'<', U'=', U'>', U'?',
    /* 40h */ U'@', U'A', U'B', U'C', U'D', U'E', U'F', U'G',
    /* 48h */ U'H', U'I', U'J', U'K', U'L', U'M', U'N', U'O',
    /* 50h */ U'P', U'Q', U'R', U'S', U'T', U'U', U'V', U'W',
    /* 58h */ U'X', U'Y', U'Z', U'[', U'\\', U']', U'^', U'_',
    /* 60h */ U'`', U'a', U'b', U'c', U'd', U'e', U'f', U'g',
    /* 68h */ U'h', U'i', U'j', U'k', U'l', U'm', U'n', U'o',
    /* 70h */ U'p', U'q', U'r', U's', U't', U'u', U'v', U'w',
    /* 78h */ U'x', U'y', U'z', U'{', U'|', U'}', U'~', U'\u2302',
    /* 80h */ U'Ç', U'ü', U'é', U'â', U'ä', U'à', U'ą', U'ç',
    /* 88h */ U'ê', U'ë', U'è', U'ï', U'î', U'ć', U'Ä', U'Ą',
    /* 90h */ U'Ę', U'ę', U'ł', U'ô', U'ö', U'Ć', U'û', U'ù',
    /* 98h */ U'Ś', U'Ö', U'Ü', U'¢', U'Ł', U'¥', U'ś', U'ƒ',
    /* A0h */ U'Ź', U'Ż', U'ó', U'Ó', U'ń', U'Ń', U'ź', U'ż',
    /* A8h */ U'¿', U'\u2310', U'¬', U'½', U'¼', U'¡', U'«', U'»',
    /* B0h */ U'\u2591', U'\u2592', U'\u2593', U'\u2502', U'\u2524', U'\u2561', U'\u2562', U'\u2556',
    /* B8h */ U'\u2555', U'\u2563', U'\u2551', U'\u2557', U'\u255D', U'\u255C', U'\u255B', U'\u2510',
    /* C0h */ U'\u2514', U'\u2534', U'\u252C', U'\u251C', U'\u2500', U'\u253C', U'\u255E', U'\u255F',
    /* C8h */ U'\u255A', U'\u2554', U'\u2569', U'\u2566', U'\u2560', U'\u2550', U'\u256C', U'\u2567',
    /* D0h */ U'\u2568', U'\u2564', U'\u2565', U'\u2559', U'\u2558', U'\u2552', U'\u2553', U'\u256B',
    /* D8h */ U'\u256A', U'\u2518', U'\u250C', U'\u2588', U'\u2584', U'\u258C', U'\u2590', U'\u2580',
    /* E0h */ U'α', U'ß', U'Γ', U'π', U'Σ', U'σ', U'µ', U'τ',
    /* E8h */ U'Φ', U'Θ', U'Ω', U'δ', U'\u221E', U'φ', U'ε', U'\u2229',
    /* F0h */ U'\u2261', U'±', U'\u2265', U'\u2264', U'\u2320', U'\u2321', U'÷', U'\u2248',
    /* F8h */ U'°', U'\u2219', U'·', U'\u221A', U'\u207F', U'²', U'\u25A0', U'\u00A0',
};
// clang-format on

// The Mazovia byte of a character, or -1 when the code page has none. ASCII control characters
// keep their byte: the glyph table shows them harmlessly.
constexpr int byteOf(char32_t c) {
    if (c < 0x80) return static_cast<int>(c);
    for (std::size_t b = 0x80; b < glyphs.size(); ++b)
        if (glyphs[b] == c) return static_cast<int>(b);
    for (std::size_t b = 1; b < 0x20; ++b)
        if (glyphs[b] == c) return static_cast<int>(b);
    if (c == glyphs[0x7F]) return 0x7F;
    return -1;
}

// One step of UTF-8 decoding: the code point at `pos` and its length, or -1 (length 1) for a
// byte that does not start a valid, shortest-form sequence.
struct Decoded {
    long codePoint;
    std::size_t length;
};
constexpr Decoded decodeUtf8(std::string_view s, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) return {lead, 1};
    std::size_t length = 0;
    long cp = 0;
    long least = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, cp = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, cp = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, cp = lead & 0x07, least = 0x10000;
    } else {
        return {-1, 1};
    }
    if (pos + length > s.size()) return {-1, 1};
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80) return {-1, 1};
        cp = (cp << 6) | (byte(pos + i) & 0x3F);
    }
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {-1, 1};
    return {cp, length};
}

// Compile-time conversion of the game's own texts; a character outside the code page is a
// compile error.
template <std::size_t N>
struct Utf8Literal {
    char bytes[N]{};
    consteval Utf8Literal(const char (&s)[N]) {
        for (std::size_t i = 0; i < N; ++i) bytes[i] = s[i];
    }
    consteval std::size_t characters() const {
        std::size_t count = 0;
        const std::string_view view(bytes, N - 1);
        for (std::size_t pos = 0; pos < view.size(); ++count) {
            const Decoded d = decodeUtf8(view, pos);
            if (d.codePoint < 0 || byteOf(static_cast<char32_t>(d.codePoint)) < 0)
                throw "text has a character outside the Mazovia code page";
            pos += d.length;
        }
        return count;
    }
};

template <Utf8Literal S>
struct Converted {
    static constexpr std::size_t size = S.characters();
    static constexpr std::array<char, size + 1> bytes = [] {
        std::array<char, size + 1> out{};
        const std::string_view view(S.bytes, sizeof(S.bytes) - 1);
        std::size_t n = 0;
        for (std::size_t pos = 0; pos < view.size(); ++n) {
            const Decoded d = decodeUtf8(view, pos);
            out[n] = static_cast<char>(byteOf(static_cast<char32_t>(d.codePoint)));
            pos += d.length;
        }
        return out;
    }();
};

}  // namespace mazovia

template <mazovia::Utf8Literal S>
constexpr std::string_view operator""_mz() {
    return {mazovia::Converted<S>::bytes.data(), mazovia::Converted<S>::size};
}
