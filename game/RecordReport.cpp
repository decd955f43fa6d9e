#include "game/RecordReport.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "console/screen/Charset.h"

namespace {

using Kind = RecordFileError::Kind;

// How a record that is missing or empty is mended: only a file that is missing beside the
// other one is copied in alone, so that nothing of the player's is put over or hidden.
constexpr std::string_view bothStartingFiles =
    "Skopiuj pliki startowe hi.dat i points.dat z {start} do tego katalogu i uruchom grę "
    "ponownie.";
constexpr std::string_view startingScoreFile =
    "Skopiuj plik startowy points.dat z {start} do tego katalogu i uruchom grę ponownie.";

// What failed, after "zgadnij: ", and the advice after it, if any. Filled in: {plik} the file,
// {katalog} the directory, {katalogu} the directory as the object of "otworzyć", {powód} the
// system's reason, {start} the directory of the starting files.
struct ReportText {
    Kind kind;
    std::string_view whatFailed;
    std::string_view advice = {};
};

constexpr std::string_view missingFile =
    "nie znaleziono pliku rekordu {plik} w katalogu {katalog}.";

constexpr std::array reportTexts = {
    ReportText{Kind::Missing, missingFile, bothStartingFiles},
    ReportText{Kind::ScoreFileMissing, missingFile, startingScoreFile},
    ReportText{Kind::Empty,
               "plik rekordu {plik} w katalogu {katalog} jest pusty (brak rekordu przed końcem "
               "pliku).",
               bothStartingFiles},
    ReportText{Kind::NotANumber,
               "plik rekordu {plik} w katalogu {katalog} nie zaczyna się od liczby."},
    ReportText{Kind::Unreadable,
               "nie można odczytać pliku rekordu {plik} w katalogu {katalog}: {powód}."},
    ReportText{Kind::Unwritable,
               "nie można zapisać nowego rekordu do pliku {plik} w katalogu {katalog}: {powód}."},
    ReportText{Kind::ReadOnly,
               "nie można zapisać nowego rekordu do pliku {plik} w katalogu {katalog}: plik jest "
               "tylko do odczytu."},
    ReportText{Kind::NoDirectory,
               "nie można otworzyć {katalogu}, w którym leżą pliki rekordu: {powód}."},
    ReportText{Kind::NoHome,
               "nie wiadomo, gdzie jest katalog rekordu gracza: zmienna HOME nie jest ustawiona "
               "na ścieżkę bezwzględną."},
    ReportText{Kind::NotMade,
               "nie można utworzyć katalogu {katalog}, w którym ma leżeć rekord gracza: {powód}."},
    ReportText{Kind::NotSeeded,
               "nie można skopiować pliku startowego {plik} z {start} do katalogu {katalog}: "
               "{powód}."},
    ReportText{Kind::OthersFile,
               "plik {plik} w katalogu {katalog} należy do innego użytkownika, który nie może "
               "zmienić rekordu, więc gra go nie używa."},
};

// The width of the game's screen, which the advice keeps to.
constexpr std::size_t screenColumns = 80;
constexpr std::string_view lineStart = "zgadnij: ";
constexpr std::string_view followingLineStart = "         ";

// A name or reason from the system may hold any bytes, in the locale's set; none of them may
// steer the terminal the report is shown on. The report is UTF-8 until it is shown.
std::string printable(std::string_view bytes, Charset locale) {
    std::string line(bytes);
    std::ranges::replace(line, '\n', '?');
    return recodeOutsideText(line, locale, Charset::utf8);
}

std::string filledIn(std::string_view text, const RecordFileError& error,
                     std::string_view startingFiles, Charset locale) {
    const std::string directory = printable(error.directory(), locale);
    const std::array<std::pair<std::string_view, std::string>, 5> fields = {{
        {"{plik}", "\u201E" + printable(error.file(), locale) + "\u201D"},
        {"{katalogu}", directory.empty() ? "bieżącego katalogu" : "katalogu " + directory},
        {"{katalog}", directory},
        {"{powód}", printable(std::strerror(error.error()), locale)},
        {"{start}", std::string(startingFiles)},  // the game's own path, in UTF-8
    }};
    std::string filled;
    while (!text.empty()) {
        const auto field = std::ranges::find_if(
            fields, [text](const auto& f) { return text.starts_with(f.first); });
        if (field == fields.end()) {
            filled += text.front();
            text.remove_prefix(1);
        } else {
            filled += field->second;
            text.remove_prefix(field->first.size());
        }
    }
    return filled;
}

std::size_t characters(std::string_view utf8) {
    return static_cast<std::size_t>(
        std::ranges::count_if(utf8, [](char c) { return (c & 0xC0) != 0x80; }));
}

// `words` broken at their blanks into lines of at most `columns` characters, the first begun by
// `first` and the others by `following`; a word too long for a line stands alone on one.
std::string wrapped(std::string_view words, std::string_view first, std::string_view following,
                    std::size_t columns) {
    std::string lines;
    std::string line(first);
    bool lineHasWord = false;
    while (!words.empty()) {
        const std::size_t end = std::min(words.find(' '), words.size());
        const std::string_view word = words.substr(0, end);
        words.remove_prefix(std::min(end + 1, words.size()));
        if (lineHasWord && characters(line) + 1 + characters(word) > columns) {
            lines += line + "\n";
            line = following;
            lineHasWord = false;
        }
        if (lineHasWord) line += ' ';
        line += word;
        lineHasWord = true;
    }
    return lines + line + "\n";
}

}  // namespace

std::string recordReport(const RecordFileError& error, std::string_view startingFiles,
                         const ReportPlace& place) {
    const auto text = std::ranges::find(reportTexts, error.kind(), &ReportText::kind);
    if (text == reportTexts.end()) return {};
    std::string report = wrapped(filledIn(text->whatFailed, error, startingFiles, place.locale),
                                 lineStart, followingLineStart, place.columns);
    // Only a record that is missing or empty is mended by the starting files; a file that is
    // unreadable or holds something else is the player's to look at, and a copy would lose it.
    if (!text->advice.empty())
        report +=
            wrapped(filledIn(text->advice, error, startingFiles, place.locale), followingLineStart,
                    followingLineStart, std::min(place.columns, screenColumns));
    return recodeOutsideText(report, Charset::utf8, place.shown);
}
