/*
 * Turns record lines into checksummed bytes and back, working on strings alone with no file access
 * and no shared state. Both writers go through entryBytes, so an entry and an in-place mark have
 * one layout and differ only in how many lines follow the name. Both readers check the checksum
 * and then hold the score line to firstNumber's rules. Malformed bytes come back as an empty
 * optional or an error kind.
 */
#include "records/RecordFormat.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <limits>

#include "common/Bytes.h"

namespace recordFormat {

namespace {

bool isLineEnd(char c) {
    return c == '\r' || c == '\n';
}

// FNV-1a in 16 hex digits: enough to tell a torn or cut file from a whole one.
std::string checksum(std::string_view bytes) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : bytes) {
        // Without the cast, a byte above 127 would be sign-extended where char is signed, and the
        // sum would differ between platforms.
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    // Sixteen digits and the terminating null. The zero padding matters: both readers take the
    // last 17 bytes, digits and line feed, as the checksum line.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return hex;
}

}  // namespace

// Name "AB\r\n" and score "7\r\n" give "4\nAB\r\n7\r\n", then the checksum line.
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
    // The test against end must come before the dereference, as the digits may run to the end of
    // the covered bytes.
    if (error != std::errc() || header == end || *header != '\n') return std::nullopt;
    const std::string_view body(header + 1, end);
    // A length past the body would make the second substr below throw.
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

// The two score lines go in as one score, so entryIn, which wants a single line there, refuses a
// mark.
std::string inPlaceMark(const Lines& old, const std::string& newScore) {
    return entryBytes({old.name, old.score + newScore});
}

std::optional<InPlaceMark> markIn(std::string_view nameBytes) {
    constexpr std::size_t sumLine = 17;
    if (nameBytes.size() < sumLine) return std::nullopt;
    // Each of its lines after the line feed before it, from the last; none of them holds
    // another line feed.
    std::size_t at = nameBytes.size() - sumLine;
    std::string_view lines[3];  // the old name's, the old score's, the new score's
    for (auto line = std::rbegin(lines); line != std::rend(lines); ++line) {
        // The byte at at - 1 is the line's own line feed, so the search starts one before it;
        // below 2 the subtraction would wrap.
        const std::size_t before = at < 2 ? std::string_view::npos : nameBytes.rfind('\n', at - 2);
        if (before == std::string_view::npos) return std::nullopt;
        *line = nameBytes.substr(before + 1, at - before - 1);
        at = before + 1;
    }
    // The length is computed from the line found, then matched against the text before it. After
    // "CD\r\n", a mark for "AB\r\n" has its header "4\n" at offset 4, which becomes at.
    const std::string header = std::to_string(lines[0].size()) + "\n";
    if (!nameBytes.substr(0, at).ends_with(header)) return std::nullopt;
    at -= header.size();
    InPlaceMark mark{{std::string(lines[0]), std::string(lines[1])}, std::string(lines[2]), at};
    const bool whole = std::ranges::all_of(lines, [](auto line) { return line.ends_with("\r\n"); });
    // Rebuilding the mark checks header, checksum and final line feed in one comparison.
    if (!whole || !std::holds_alternative<Score>(firstNumber(mark.newScore)) ||
        inPlaceMark(mark.old, mark.newScore) != nameBytes.substr(at))
        return std::nullopt;
    return mark;
}

std::optional<Text> firstField(std::string_view bytes) {
    // Only zero bytes give none; a file of blanks alone gives an empty name.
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
    // The whole token must match, so "inf,3" is infinity but "info" goes on to parseDecimal.
    if (number == "inf") return infinity;
    if (number == "-inf") return -infinity;
    const auto score = parseDecimal(number);
    if (!score) return RecordFileError::Kind::NotANumber;
    return *score;
}

}  // namespace recordFormat
