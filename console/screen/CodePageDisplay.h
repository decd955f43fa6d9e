#pragma once
// How Mazovia texts meet a terminal in its character set. Every byte of a text goes out as the
// character of the code page's glyph table, in the terminal's set: UTF-8 shows them all;
// ISO-8859-2 shows the Polish letters and what else it has; a set lacking a letter gets the
// letter without its marks ("ą" as "a") and a glyph it lacks as "?". So no byte of a text,
// whatever its origin, reaches the terminal as a control character, and a terminal that is not
// UTF-8 never gets a byte 0x80-0x9F (8-bit controls there). Typed bytes come back as Mazovia.

#include <string>
#include <string_view>

#include "common/Mazovia.h"
#include "console/screen/Charset.h"

namespace mazovia {

// Typed bytes in `charset` to Mazovia bytes; a character the code page lacks, and every byte
// that is not a character of the set, becomes "?".
Text fromTerminal(std::string_view typed, Charset charset);

// Mazovia bytes to the terminal's set through the glyph table.
std::string toTerminal(std::string_view text, Charset charset);

}  // namespace mazovia
