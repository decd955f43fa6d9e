#include "records/RecordFormat.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "common/Bytes.h"
#include "common/LongestEntry.h"

namespace recordFormat {

namespace {

bool isLineEnd(char c) {
    return c == '\r' || c == '\n';
}

// FNV-1a in 16 hex digits: enough to tell a torn or cut file from a whole one.
std::string checksum(std::string_view bytes) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return hex;
}

}  // namespace

std::string entryBytes(const Lines& lines) {
    const std::string covered = std::to_string(lines.name.size()) + "\n" + lines.name + lines.score;
    return covered + checksum(covered) + "\n";
}

std::optional<Lines> entryIn(std::string_view bytes) {
    constexpr std::size_t sumLine = 17;
    if (bytes.size() < sumLine || bytes.back() != '\n') return std::nullopt;
    const std::string_view covered = bytes.substr(0, bytes.size() - sumLine);
    if (checksum(covered) != bytes.substr(covered.size(), sumLine - 1)) return std::nullopt;
    const char* const end = covered.data() + covered.size();
    std::size_t nameLength = 0;
    const auto [header, error] = std::from_chars(covered.data(), end, nameLength);
    if (error != std::errc() || header == end || *header != '\n') return std::nullopt;
    const std::string_view body(header + 1, end);
    if (nameLength > body.size()) return std::nullopt;
    const std::string_view name = body.substr(0, nameLength);
    const std::string_view score = body.substr(nameLength);
    const auto oneLine = [](std::string_view line) {
        return line.ends_with("\r\n") && line.find('\n') + 1 == line.size();
    };
    if (!oneLine(name) || !oneLine(score) || !std::holds_alternative<Score>(firstNumber(score)))
        return std::nullopt;
    return Lines{std::string(name), std::string(score)};
}

std::string nameFileWithMark(const std::string& newLine, const std::string& oldName,
                             const std::string& newScore) {
    return newLine + entryBytes({oldName + "\r\n", newScore});
}

std::optional<InPlaceMark> markIn(std::string_view nameBytes) {
    const std::size_t line = nameBytes.find("\r\n");
    if (line == std::string_view::npos) return std::nullopt;
    // The mark is short, its name no longer than a typed one; what follows it is an older
    // file's tail.
    const std::string_view tail = nameBytes.substr(line + 2, 2 * longestEntry);
    for (std::size_t end = tail.find('\n'); end != std::string_view::npos;
         end = tail.find('\n', end + 1))
        if (auto lines = entryIn(tail.substr(0, end + 1))) return InPlaceMark{*lines, line + 2};
    return std::nullopt;
}

std::optional<Text> firstField(std::string_view bytes) {
    if (bytes.empty()) return std::nullopt;
    const auto start = std::ranges::find_if_not(bytes, isBlank);
    return Text(start,
                std::find_if(start, bytes.end(), [](char c) { return c == ',' || isLineEnd(c); }));
}

std::variant<Score, RecordFileError::Kind> firstNumber(std::string_view bytes) {
    const auto isSpace = [](char c) { return isBlank(c) || isLineEnd(c); };
    const auto start = std::ranges::find_if_not(bytes, isSpace);
    if (start == bytes.end()) return RecordFileError::Kind::Empty;
    const std::string_view number(
        start, std::find_if(start, bytes.end(), [&](char c) { return isSpace(c) || c == ','; }));
    // A total past the float range is stored as the display form shows it.
    constexpr Score infinity = std::numeric_limits<Score>::infinity();
    if (number == "inf") return infinity;
    if (number == "-inf") return -infinity;
    const auto score = parseDecimal(number);
    if (!score) return RecordFileError::Kind::NotANumber;
    return *score;
}

}  // namespace recordFormat
