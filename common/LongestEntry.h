#pragma once

#include <cstddef>

// The bytes of a typed line that the game keeps, more than any answer needs (and a terminal's
// line entry holds); so no name the game stores is longer, and no record file is read further.
inline constexpr std::size_t longestEntry = 4096;
