#pragma once
// How Mazovia texts meet a UTF-8 terminal: every byte goes out through the code page's glyph
// table, so no byte of a text, whatever its origin, reaches the terminal as a control character;
// typed UTF-8 comes back as Mazovia bytes.

#include <string>
#include <string_view>

#include "common/Mazovia.h"

namespace mazovia {

// Typed or written UTF-8 to Mazovia bytes; a character the code page lacks, and every byte of
// invalid UTF-8, becomes "?".
std::string fromUtf8(std::string_view utf8);

// Mazovia bytes to UTF-8 through the glyph table.
std::string toUtf8(std::string_view text);

}  // namespace mazovia
