// zgadnij: guess a number from 1 to 10 in three chances, beat the record.
// Plays in the directory it is started in, which must hold the record files hi.dat and
// points.dat; takes no arguments. Built to be installed, it plays there only when that directory
// holds a record file, and otherwise with the player's own (records/PlayerRecordDirectory.h).

#include <fcntl.h>
#include <langinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>

#include "common/Mazovia.h"
#include "console/screen/CodePageDisplay.h"
#include "console/screen/Terminal.h"
#include "console/screen/TextScreen.h"
#include "console/sound/AudioDevice.h"
#include "game/FirstTryBonus.h"
#include "game/GameLoop.h"
#include "game/RandomSource.h"
#include "game/RecordHolder.h"
#include "game/SoundCues.h"
#include "records/PlayerRecordDirectory.h"
#include "records/RecordFiles.h"

namespace {

// The width of the terminal the game's screen is made for, and so of its reports.
constexpr std::size_t terminalColumns = 80;

// A build to install finds the player's record directory; the development build, which play.sh
// starts, plays where it is started and reads no variable for it.
constexpr bool findsPlayerRecordDirectory = ZGADNIJ_FINDS_PLAYER_RECORD_DIRECTORY;

// A standard stream left closed by whoever started the game is opened on /dev/null, before any
// other file takes its number: the game would read a sound library's file as guesses, or write
// the screen into one. A closed input then ends the game as the end of input does.
void openClosedStandardStreams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) ::open("/dev/null", O_RDWR);
}

// The locale asked for, found as the C library looks for it.
std::string_view requestedLocale() {
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"})
        if (const char* value = std::getenv(variable); value && *value) return value;
    return "C";
}

// Seconds since local midnight, at the clock's full resolution.
std::chrono::nanoseconds timeOfDay() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    const auto sinceEpoch = now.time_since_epoch();
    const auto fraction = sinceEpoch - std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
    return std::chrono::hours(local.tm_hour) + std::chrono::minutes(local.tm_min) +
           std::chrono::seconds(local.tm_sec) +
           std::chrono::duration_cast<std::chrono::nanoseconds>(fraction);
}

// A name from the file system may hold any bytes, in the locale's character set; none of them
// may steer the terminal the report is shown on. The report itself is UTF-8 until it is shown.
std::string printable(std::string_view bytes, Charset locale) {
    std::string line;
    for (const char c : bytes) line += c == '\n' ? '?' : c;
    return mazovia::recode(line, locale, Charset::utf8);
}

// `words` broken at their blanks into lines of at most `columns` characters, each begun by
// `indent`; a word too long for a line stands alone on one.
std::string wrapped(std::string_view words, std::string_view indent, std::size_t columns) {
    const auto characters = [](std::string_view utf8) {
        return static_cast<std::size_t>(
            std::ranges::count_if(utf8, [](char c) { return (c & 0xC0) != 0x80; }));
    };
    std::string lines;
    std::string line;
    while (!words.empty()) {
        const std::size_t end = std::min(words.find(' '), words.size());
        const std::string_view word = words.substr(0, end);
        words.remove_prefix(std::min(end + 1, words.size()));
        if (!line.empty() &&
            characters(indent) + characters(line) + 1 + characters(word) > columns) {
            lines += std::string(indent) + line + "\n";
            line.clear();
        }
        if (!line.empty()) line += ' ';
        line += word;
    }
    return lines + std::string(indent) + line + "\n";
}

std::string report(const RecordFileError& error, Charset locale) {
    const std::string file = "\u201E" + printable(error.file(), locale) + "\u201D";
    const std::string where = " w katalogu " + printable(error.directory().string(), locale);
    std::string what;
    switch (error.kind()) {
        case RecordFileError::Kind::Missing:
            what = "nie znaleziono pliku rekordu " + file + where + ".";
            break;
        case RecordFileError::Kind::Empty:
            what =
                "plik rekordu " + file + where + " jest pusty (brak rekordu przed końcem pliku).";
            break;
        case RecordFileError::Kind::NotANumber:
            return "zgadnij: plik rekordu " + file + where + " nie zaczyna się od liczby.\n";
        case RecordFileError::Kind::Unreadable:
            return "zgadnij: nie można odczytać pliku rekordu " + file + where + ": " +
                   std::strerror(error.error()) + ".\n";
        case RecordFileError::Kind::Unwritable:
            return "zgadnij: nie można zapisać nowego rekordu do pliku " + file + where + ": " +
                   std::strerror(error.error()) + ".\n";
        case RecordFileError::Kind::ReadOnly:
            return "zgadnij: nie można zapisać nowego rekordu do pliku " + file + where +
                   ": plik jest tylko do odczytu.\n";
        case RecordFileError::Kind::NoDirectory: {
            const std::string directory =
                error.directory().empty()
                    ? std::string("bieżącego katalogu")
                    : "katalogu " + printable(error.directory().string(), locale);
            return "zgadnij: nie można otworzyć " + directory +
                   ", w którym leżą pliki rekordu: " + std::strerror(error.error()) + ".\n";
        }
        case RecordFileError::Kind::NoHome:
            return "zgadnij: nie wiadomo, gdzie jest katalog rekordu gracza: zmienna HOME nie "
                   "jest ustawiona na ścieżkę bezwzględną.\n";
        case RecordFileError::Kind::NotMade:
            return "zgadnij: nie można utworzyć katalogu " +
                   printable(error.directory().string(), locale) +
                   ", w którym ma leżeć rekord gracza: " + std::strerror(error.error()) + ".\n";
        case RecordFileError::Kind::NotSeeded:
            return "zgadnij: nie można skopiować pliku startowego " + file + " z " +
                   ZGADNIJ_STARTING_FILES_DIR + " do katalogu " +
                   printable(error.directory().string(), locale) + ": " +
                   std::strerror(error.error()) + ".\n";
    }
    // Only a record that is missing or empty is mended by the starting files; a file that is
    // unreadable or holds something else is the player's to look at, and a copy would lose it.
    return "zgadnij: " + what + "\n" +
           wrapped("Skopiuj pliki startowe hi.dat i points.dat z " +
                       std::string(ZGADNIJ_STARTING_FILES_DIR) +
                       " do tego katalogu i uruchom grę ponownie.",
                   "         ", terminalColumns);
}

}  // namespace

int main() {
    openClosedStandardStreams();
    // A file-size limit makes the record's write fail, reported as such, instead of ending
    // the game.
    std::signal(SIGXFSZ, SIG_IGN);
    // Only the character set: it tells how texts reach the terminal and what typed bytes are.
    const char* chosen = std::setlocale(LC_CTYPE, "");
    const Charset locale = chosen ? charsetOfLocale(chosen, nl_langinfo(CODESET))
                                  : charsetOfMissingLocale(requestedLocale());
    std::ios::sync_with_stdio(false);
    const auto shownReport = [locale](const RecordFileError& error) {
        return mazovia::recode(report(error, locale), Charset::utf8,
                               shownCharset(locale, ::isatty(STDERR_FILENO) == 1));
    };
    if constexpr (findsPlayerRecordDirectory) {
        try {
            enterPlayerRecordDirectory(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"),
                                       ZGADNIJ_STARTING_FILES_DIR);
        } catch (const RecordFileError& error) {
            std::cerr << shownReport(error) << std::flush;
            return 1;
        }
    }
    Terminal terminal(STDIN_FILENO, STDOUT_FILENO, locale);
    TextScreen screen(
        std::cin, std::cout, terminal.display(), [&terminal] { return terminal.windowSize(); },
        [&terminal](std::string_view bytes) { terminal.showOnResume(bytes); });
    // The record directory is held open from here on, wherever it is moved.
    RecordFiles files = RecordFiles::inWorkingDirectory([&screen] {
        screen.putText(" Czekam, aż inna gra zwolni plik rekordu..."_mz);
        screen.endLine();
    });
    // sound: the device opens in the background, on the sound thread.
    AudioDevice audio;
    Speaker speaker(audio);
    SoundCues cues(speaker);
    RecordHolder record(files, screen, cues);
    TimeSeededRandom random;
    FirstTryBonus bonus(screen, random);
    GameLoop game(screen, record, bonus, cues, random, timeOfDay);
    std::string failure;
    try {
        game.run();
    } catch (const RecordFileError& error) {
        failure = shownReport(error);
    }
    std::cout.flush();
    terminal.restore(!screen.atLineStart());
    std::cerr << failure << std::flush;
    const int status = failure.empty() ? 0 : 1;
    // A sound thread stuck in the library (a device that stopped taking data) can neither be
    // waited for nor outlived by what it reads. The game's work is done: the process ends.
    if (!audio.stop()) std::_Exit(status);
    return status;
}
