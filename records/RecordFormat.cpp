#include "records/RecordFormat.h"

#include <limits>

namespace recordFormat {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}
bool isLineEnd(char c) {
    return c == '\r' || c == '\n';
}

}  // namespace

std::optional<Text> firstField(std::string_view bytes) {
    if (bytes.empty()) return std::nullopt;
    std::size_t pos = 0;
    while (pos < bytes.size() && isBlank(bytes[pos])) ++pos;
    std::size_t end = pos;
    while (end < bytes.size() && bytes[end] != ',' && !isLineEnd(bytes[end])) ++end;
    return Text(bytes.substr(pos, end - pos));
}

std::variant<Score, RecordFileError::Kind> firstNumber(std::string_view bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size() && (isBlank(bytes[pos]) || isLineEnd(bytes[pos]))) ++pos;
    if (pos == bytes.size()) return RecordFileError::Kind::Empty;
    std::size_t end = pos;
    while (end < bytes.size() && !isBlank(bytes[end]) && !isLineEnd(bytes[end]) &&
           bytes[end] != ',')
        ++end;
    const std::string_view number = bytes.substr(pos, end - pos);
    // A total past the float range is stored as the display form shows it.
    constexpr Score infinity = std::numeric_limits<Score>::infinity();
    if (number == "inf") return infinity;
    if (number == "-inf") return -infinity;
    const auto score = parseDecimal(number);
    if (!score) return RecordFileError::Kind::NotANumber;
    return *score;
}

}  // namespace recordFormat
