#include "common/NumberForm.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace {

constexpr float largestPlainWhole = 9'999'999.0f;  // seven digits

}  // namespace

std::string numberForm(Score value) {
    std::string out(1, value < 0 ? '-' : ' ');
    const float magnitude = std::fabs(value);
    if (magnitude == std::trunc(magnitude) && magnitude <= largestPlainWhole) {
        out += std::to_string(static_cast<long>(magnitude));
    } else {
        std::array<char, 32> digits{};
        const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), magnitude);
        out.append(digits.data(), result.ptr);
    }
    out += ' ';
    return out;
}

std::string numberForm(std::int16_t value) {
    return numberForm(static_cast<Score>(value));
}

std::optional<Score> parseDecimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // from_chars would also take "nan", "inf" and hex digits after a "0x": a number here starts
    // with a digit or a point followed by a digit.
    const bool startsWithDigit =
        !text.empty() && (std::isdigit(static_cast<unsigned char>(text.front())) ||
                          (text.front() == '.' && text.size() > 1 &&
                           std::isdigit(static_cast<unsigned char>(text[1]))));
    if (!startsWithDigit) return std::nullopt;
    float value = 0;
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (end != text.data() + text.size()) return std::nullopt;
    if (error == std::errc::result_out_of_range) {
        // Too close to zero for a float is zero; too far from it is no number for the game.
        if (std::fabs(std::strtod(std::string(text).c_str(), nullptr)) >= 1) return std::nullopt;
        value = 0;
    } else if (error != std::errc{} || !std::isfinite(value)) {
        return std::nullopt;
    }
    return negative ? -value : value;
}
