/*
 * Converts text between Mazovia bytes, code points and a terminal's character set. Terminal and
 * outside bytes are cut into characters by `decode`; `fromTerminal` then seeks a Mazovia byte for
 * each, while `recodeOutsideText` hands the code point to `appendShown`. `toTerminal` starts from
 * the glyph table and ends in `appendShown` too, so both outputs treat controls and lacking
 * letters alike. No state is kept between calls.
 */
#include "console/screen/CodePageDisplay.h"

#include <algorithm>
#include <array>

namespace mazovia {

namespace {

// ISO-8859-2 from byte A0h up; below 80h it is ASCII, and 80h-9Fh are its 8-bit controls.
constexpr std::u32string_view iso8859_2High =
    U"\u00A0Ą˘Ł¤ĽŚ§¨ŠŞŤŹ\u00ADŽŻ°ą˛ł´ľśˇ¸šşťź˝žżŔÁÂĂÄĹĆÇČÉĘËĚÍÎĎĐŃŇÓÔŐÖ×ŘŮÚŰÜÝŢßŕáâăäĺćçčéęëěíîďđ"
    U"ńňóôőö÷řůúűüýţ˙";
// A character's place here is its byte less A0h, both ways: "ą" at 11h is byte B1h. One character
// too few would shift all after it and let byte FFh read past the end.
static_assert(iso8859_2High.size() == 0x60);

// What a set lacking a character shows instead: letters without their marks, the quotes of the
// error report as plain ones; anything else is "?".
struct Fallback {
    char32_t character;
    char shown;
};
// Reached only for what the set lacks: under ISO-8859-2 "ü" goes out as itself, but "û" as "u".
constexpr auto fallbacks = std::to_array<Fallback>({
    {U'ą', 'a'}, {U'ć', 'c'}, {U'ę', 'e'},      {U'ł', 'l'},      {U'ń', 'n'},      {U'ó', 'o'},
    {U'ś', 's'}, {U'ź', 'z'}, {U'ż', 'z'},      {U'Ą', 'A'},      {U'Ć', 'C'},      {U'Ę', 'E'},
    {U'Ł', 'L'}, {U'Ń', 'N'}, {U'Ó', 'O'},      {U'Ś', 'S'},      {U'Ź', 'Z'},      {U'Ż', 'Z'},
    {U'Ç', 'C'}, {U'ç', 'c'}, {U'ü', 'u'},      {U'Ü', 'U'},      {U'û', 'u'},      {U'ù', 'u'},
    {U'é', 'e'}, {U'ê', 'e'}, {U'ë', 'e'},      {U'è', 'e'},      {U'â', 'a'},      {U'ä', 'a'},
    {U'à', 'a'}, {U'Ä', 'A'}, {U'ï', 'i'},      {U'î', 'i'},      {U'ô', 'o'},      {U'ö', 'o'},
    {U'Ö', 'O'}, {U'ƒ', 'f'}, {U'\u00A0', ' '}, {U'\u201E', '"'}, {U'\u201D', '"'},
});

constexpr bool isControl(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c < 0xA0);
}

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        // "ą", U+0105, becomes C4h 85h: 105h >> 6 is 4, and the low six bits are 5.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

char fallbackOf(char32_t c) {
    const auto* found = std::find_if(fallbacks.begin(), fallbacks.end(),
                                     [c](const Fallback& f) { return f.character == c; });
    return found == fallbacks.end() ? '?' : found->shown;
}

// A printable character in the terminal's set.
void appendShown(std::string& out, char32_t c, Charset charset) {
    // Tested before the set, so it holds for all three. A line end is a control here too: a caller
    // that wants one kept writes it itself.
    if (isControl(c)) {
        out += '?';
    } else if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (charset == Charset::utf8) {
        appendUtf8(out, c);
    } else if (const auto at = iso8859_2High.find(c);
               charset == Charset::iso8859_2 && at != std::u32string_view::npos) {
        // The sum lies in A0h-FFh, so no 8-bit control can come of it.
        out += static_cast<char>(0xA0 + at);
    } else {
        out += fallbackOf(c);
    }
}

// One character of typed or outside text: its code point, or -1 for a byte that is none.
Decoded decode(std::string_view bytes, std::size_t pos, Charset charset) {
    // Where `char` is signed, a byte from 80h up would be negative and pass for ASCII below.
    const auto byte = static_cast<unsigned char>(bytes[pos]);
    if (charset == Charset::utf8) return decodeUtf8(bytes, pos);
    if (byte < 0x80) return {byte, 1};
    if (charset == Charset::iso8859_2 && byte >= 0xA0) return {iso8859_2High[byte - 0xA0], 1};
    return {-1, 1};
}

}  // namespace

Text fromTerminal(std::string_view typed, Charset charset) {
    Text out;
    out.reserve(typed.size());
    for (std::size_t pos = 0; pos < typed.size();) {
        const Decoded d = decode(typed, pos, charset);
        // A byte that is no character and a character without a Mazovia byte both end as -1, shown
        // as "?".
        const int byte = d.codePoint < 0 ? -1 : byteOf(static_cast<char32_t>(d.codePoint));
        out += byte < 0 ? '?' : static_cast<char>(byte);
        pos += d.length;
    }
    return out;
}

std::string toTerminal(std::string_view text, Charset charset) {
    std::string out;
    // A first guess, not a limit: characters from U+0800 up take three bytes or more in UTF-8.
    out.reserve(text.size() * 2);
    for (const char byte : text)
        appendShown(out, glyphs[static_cast<unsigned char>(byte)], charset);
    return out;
}

}  // namespace mazovia

// Declared in Charset.h; made here, beside the sets' tables.
std::string recodeOutsideText(std::string_view bytes, Charset from, Charset to) {
    using namespace mazovia;
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t pos = 0; pos < bytes.size();) {
        const Decoded d = decode(bytes, pos, from);
        // The line end and -1 are taken out before `appendShown`, which would turn the first into
        // "?" and get the second as the huge code point FFFFFFFFh. A tab or carriage return does
        // go there and becomes "?".
        if (d.codePoint == '\n')
            out += '\n';
        else if (d.codePoint < 0)
            out += '?';
        else
            appendShown(out, static_cast<char32_t>(d.codePoint), to);
        pos += d.length;
    }
    return out;
}
