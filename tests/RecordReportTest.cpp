/*
 * Pins the exact wording of the Polish messages a player gets when a record file cannot be used.
 * The tests go through reportOf, which builds a RecordFileError and hands it to recordReport, and
 * then compare either the whole text or the lines that linesOf cuts from it. They vary in turn the
 * kind of failure, the charsets of names and output, and the width at which lines break.
 * Expectations are literal bytes, so a change of wording, indentation or final newline has to be
 * made here as well.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

#include "game/RecordReport.h"

namespace {

using Kind = RecordFileError::Kind;

// Also spelled out in advice and in the expected texts below, which have to change along with it.
constexpr std::string_view startingFiles = "/usr/share/zgadnij";

// The defaults match the file, directory and errno text that the table of kinds spells out. The
// default place gives UTF-8 text that is not wrapped to a width.
std::string reportOf(Kind kind, std::string file = "points.dat", std::string directory = "/gra",
                     int error = EACCES, ReportPlace place = {}) {
    return recordReport(RecordFileError(kind, std::move(file), std::move(directory), error),
                        startingFiles, place);
}

// getline drops the newline and yields nothing after a final one, so a report of three lines that
// ends in a newline gives three entries, not four.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Indented by nine spaces to line up under the text after "zgadnij: ". It is a std::string because
// the cases join it to string literals with +, which two literals cannot do.
const std::string advice =
    "         Skopiuj pliki startowe hi.dat i points.dat z /usr/share/zgadnij do tego\n"
    "         katalogu i uruchom grę ponownie.\n";

TEST(RecordReport, EveryKindSaysWhatFailedAndWhere) {
    struct Case {
        Kind kind;
        std::string report;
    };
    const Case cases[] = {
        {Kind::Missing,
         "zgadnij: nie znaleziono pliku rekordu „points.dat” w katalogu /gra.\n" + advice},
        // Beside a name file, only the score file is copied in, which neither hides the name
        // nor is put over it.
        {Kind::ScoreFileMissing,
         "zgadnij: nie znaleziono pliku rekordu „points.dat” w katalogu /gra.\n"
         "         Skopiuj plik startowy points.dat z /usr/share/zgadnij do tego katalogu\n"
         "         i uruchom grę ponownie.\n"},
        {Kind::Empty,
         "zgadnij: plik rekordu „points.dat” w katalogu /gra jest pusty (brak rekordu przed "
         "końcem pliku).\n" +
             advice},
        {Kind::NotANumber,
         "zgadnij: plik rekordu „points.dat” w katalogu /gra nie zaczyna się od liczby.\n"},
        {Kind::Unreadable,
         "zgadnij: nie można odczytać pliku rekordu „points.dat” w katalogu /gra: Permission "
         "denied.\n"},
        {Kind::Unwritable,
         "zgadnij: nie można zapisać nowego rekordu do pliku „points.dat” w katalogu /gra: "
         "Permission denied.\n"},
        {Kind::ReadOnly,
         "zgadnij: nie można zapisać nowego rekordu do pliku „points.dat” w katalogu /gra: plik "
         "jest tylko do odczytu.\n"},
        {Kind::NoDirectory,
         "zgadnij: nie można otworzyć katalogu /gra, w którym leżą pliki rekordu: Permission "
         "denied.\n"},
        {Kind::NoHome,
         "zgadnij: nie wiadomo, gdzie jest katalog rekordu gracza: zmienna HOME nie jest "
         "ustawiona na ścieżkę bezwzględną.\n"},
        {Kind::NotMade,
         "zgadnij: nie można utworzyć katalogu /gra, w którym ma leżeć rekord gracza: "
         "Permission denied.\n"},
        {Kind::NotSeeded,
         "zgadnij: nie można skopiować pliku startowego „points.dat” z /usr/share/zgadnij do "
         "katalogu /gra: Permission denied.\n"},
        {Kind::OthersFile,
         "zgadnij: plik „points.dat” w katalogu /gra należy do innego użytkownika, który nie "
         "może zmienić rekordu, więc gra go nie używa.\n"},
    };
    // The default EACCES reads "Permission denied" here, which presumes the C library's
    // untranslated messages. Kinds without a system message in their text show that the errno is
    // left out of them.
    for (const auto& c : cases) EXPECT_EQ(reportOf(c.kind), c.report);
    // A directory the game could not name is the one it was started in.
    EXPECT_EQ(reportOf(Kind::NoDirectory, "", "", ENOENT),
              "zgadnij: nie można otworzyć bieżącego katalogu, w którym leżą pliki rekordu: No "
              "such file or directory.\n");
}

// Names come in the locale's set and go out in the shown one; no byte of them steers the
// terminal.
TEST(RecordReport, NamesAndTextInTheLocalesCharsets) {
    // locale is the set in which the bytes of directory are read, shown the set of the report.
    // firstLine is in the bytes of shown: in ISO-8859-2 "ę" is the single byte EA, and the Polish
    // quotation marks, which that set lacks, become plain ones.
    struct Case {
        const char* what;
        Charset locale;
        Charset shown;
        std::string directory;
        std::string firstLine;
    };
    const Case cases[] = {
        {"UTF-8", Charset::utf8, Charset::utf8, "/gry/Świat",
         "zgadnij: plik rekordu „points.dat” w katalogu /gry/Świat nie zaczyna się od liczby."},
        {"ISO-8859-2", Charset::iso8859_2, Charset::iso8859_2, "/gry/\xA6wiat",
         "zgadnij: plik rekordu \"points.dat\" w katalogu /gry/\xA6wiat nie zaczyna si\xEA od "
         "liczby."},
        // Read as the locale's, the second byte of the UTF-8 "Ś" is a C1 control.
        {"a UTF-8 name in an ISO-8859-2 locale", Charset::iso8859_2, Charset::iso8859_2,
         "/gry/\xC5\x9Awiat",
         "zgadnij: plik rekordu \"points.dat\" w katalogu /gry/\xC5?wiat nie zaczyna si\xEA od "
         "liczby."},
        {"controls in a name", Charset::utf8, Charset::utf8, "/gry/\x1b[2J\n\x9b",
         "zgadnij: plik rekordu „points.dat” w katalogu /gry/?[2J?? nie zaczyna się od liczby."},
    };
    for (const auto& c : cases) {
        // NotANumber has neither advice nor a system message, hence the errno of 0 and the single
        // line expected.
        const auto lines =
            linesOf(reportOf(Kind::NotANumber, "points.dat", c.directory, 0, {c.locale, c.shown}));
        // A newline let through from the directory name would make a second line. This has to stop
        // the test, since lines[0] is read next.
        ASSERT_EQ(lines.size(), 1u) << c.what;
        EXPECT_EQ(lines[0], c.firstLine) << c.what;
    }
    // An ASCII terminal gets nothing but ASCII.
    for (const char byte :
         reportOf(Kind::Missing, "hi.dat", "/gry/Świat", 0, {Charset::utf8, Charset::ascii}))
        EXPECT_LT(static_cast<unsigned char>(byte), 0x80);
}

// On a terminal every line is broken between words at its width, a word longer than a line
// standing alone; off a terminal the line of what failed stays whole.
TEST(RecordReport, LinesBreakBetweenWordsAtTheTerminalsWidth) {
    // 33 characters and 30 more make one word of 63: too long for a line of 20 or 40 columns, but
    // short enough for 80 and 200.
    const std::string directory = "/home/gracz/.local/share/zgadnij/" + std::string(30, 'd');
    for (const std::size_t columns : {20u, 40u, 80u, 200u}) {
        const std::string report = reportOf(Kind::Missing, "hi.dat", directory, 0,
                                            {Charset::utf8, Charset::utf8, columns});
        // The report with its breaks and indents undone. A word cut in two would gain a space here
        // and a dropped one would be missing, so the comparison after the loop catches both.
        std::string words;
        for (const auto& line : linesOf(report)) {
            const std::string_view text(line);
            // Skips the indent, so that an indented lone word still counts as one word. A line of
            // spaces alone would give npos, on which the substr below throws.
            const auto start = text.find_first_not_of(' ');
            const bool oneWord = text.find(' ', start) == std::string_view::npos;
            std::size_t characters = 0;
            // Counts characters, not bytes, by leaving out UTF-8 continuation bytes: "ę" is C4 99
            // and counts once, since C4 & C0 is C0 but 99 & C0 is 80.
            for (const char c : line) characters += (c & 0xC0) != 0x80;
            EXPECT_TRUE(characters <= columns || oneWord) << columns << ": " << line;
            words += (words.empty() ? "" : " ") + line.substr(start);
        }
        EXPECT_EQ(words, "zgadnij: nie znaleziono pliku rekordu „hi.dat” w katalogu " + directory +
                             ". Skopiuj pliki startowe hi.dat i points.dat z /usr/share/zgadnij "
                             "do tego katalogu i uruchom grę ponownie.")
            << columns;
    }
    // No place is passed, so the first line stays in one piece although it runs to some 120
    // characters.
    const auto unwrapped = linesOf(reportOf(Kind::Missing, "hi.dat", directory));
    EXPECT_EQ(unwrapped.front(),
              "zgadnij: nie znaleziono pliku rekordu „hi.dat” w katalogu " + directory + ".");
    // The line of the failure and the two of the advice, which brings its own break.
    EXPECT_EQ(unwrapped.size(), 3u);
}

}  // namespace
