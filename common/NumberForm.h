#pragma once
// The number display form, shared by the screen and the score file: a sign position (a blank
// for 0 or more, "-" below 0), the digits, one trailing blank. Whole numbers of up to seven
// digits are plain digits (" 120 "); other values use the shortest decimal form that reads back
// to the same float (" 4.5 ", " 1.2345679e+08 "), so a stored score never changes on the way.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A score, a running total or a guess: single precision, as the game stores them.
using Score = float;

std::string numberForm(Score value);
std::string numberForm(std::int16_t value);

// A decimal number as typed or stored: an optional sign, digits with an optional point and
// exponent. The whole of `text` must be the number; values out of float range, "nan" and "inf"
// are not numbers.
std::optional<Score> parseDecimal(std::string_view text);
