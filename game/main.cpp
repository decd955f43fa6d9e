// zgadnij: guess a number from 1 to 10 in three chances, beat the record.
// Plays in the directory it is started in, which must hold the record files hi.dat and
// points.dat; takes no arguments. Built to be installed, it plays there only when that directory
// holds a record file, and otherwise with the player's own (records/PlayerRecordDirectory.h).

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>

#include "common/Mazovia.h"
#include "console/screen/Charset.h"
#include "console/screen/CodePageDisplay.h"
#include "console/screen/Terminal.h"
#include "console/screen/TextScreen.h"
#include "console/sound/AudioDevice.h"
#include "game/Game.h"
#include "game/RandomSource.h"
#include "records/PlayerRecordDirectory.h"
#include "records/RecordFiles.h"

namespace {

// The width of the terminal the game's screen is made for, and so of its reports.
constexpr std::size_t terminalColumns = 80;

// A build to install finds the player's record directory; the development build, which play.sh
// starts, plays where it is started and reads no variable for it.
constexpr bool findsPlayerRecordDirectory = ZGADNIJ_FINDS_PLAYER_RECORD_DIRECTORY;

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

// The system's reason for a failure, in the locale's messages.
std::string systemReason(int error, Charset locale) {
    return printable(std::strerror(error), locale);
}

// What went wrong, after "zgadnij: ".
std::string whatFailed(const RecordFileError& error, Charset locale) {
    const std::string file = "\u201E" + printable(error.file(), locale) + "\u201D";
    const std::string where = " w katalogu " + printable(error.directory(), locale);
    switch (error.kind()) {
        case RecordFileError::Kind::Missing:
            return "nie znaleziono pliku rekordu " + file + where + ".";
        case RecordFileError::Kind::Empty:
            return "plik rekordu " + file + where +
                   " jest pusty (brak rekordu przed końcem pliku).";
        case RecordFileError::Kind::NotANumber:
            return "plik rekordu " + file + where + " nie zaczyna się od liczby.";
        case RecordFileError::Kind::Unreadable:
            return "nie można odczytać pliku rekordu " + file + where + ": " +
                   systemReason(error.error(), locale) + ".";
        case RecordFileError::Kind::Unwritable:
            return "nie można zapisać nowego rekordu do pliku " + file + where + ": " +
                   systemReason(error.error(), locale) + ".";
        case RecordFileError::Kind::ReadOnly:
            return "nie można zapisać nowego rekordu do pliku " + file + where +
                   ": plik jest tylko do odczytu.";
        case RecordFileError::Kind::NoDirectory: {
            const std::string directory = error.directory().empty()
                                              ? std::string("bieżącego katalogu")
                                              : "katalogu " + printable(error.directory(), locale);
            return "nie można otworzyć " + directory +
                   ", w którym leżą pliki rekordu: " + systemReason(error.error(), locale) + ".";
        }
        case RecordFileError::Kind::NoHome:
            return "nie wiadomo, gdzie jest katalog rekordu gracza: zmienna HOME nie jest "
                   "ustawiona na ścieżkę bezwzględną.";
        case RecordFileError::Kind::NotMade:
            return "nie można utworzyć katalogu " + printable(error.directory(), locale) +
                   ", w którym ma leżeć rekord gracza: " + systemReason(error.error(), locale) +
                   ".";
        case RecordFileError::Kind::NotSeeded:
            return "nie można skopiować pliku startowego " + file + " z " +
                   ZGADNIJ_STARTING_FILES_DIR + " do katalogu " +
                   printable(error.directory(), locale) + ": " +
                   systemReason(error.error(), locale) + ".";
        case RecordFileError::Kind::OthersFile:
            return "plik " + file + where +
                   " należy do innego użytkownika, który nie może zmienić rekordu, więc gra go "
                   "nie używa.";
    }
    return {};
}

std::string report(const RecordFileError& error, Charset locale) {
    std::string text = "zgadnij: " + whatFailed(error, locale) + "\n";
    // Only a record that is missing or empty is mended by the starting files; a file that is
    // unreadable or holds something else is the player's to look at, and a copy would lose it.
    if (error.kind() == RecordFileError::Kind::Missing ||
        error.kind() == RecordFileError::Kind::Empty)
        text += wrapped("Skopiuj pliki startowe hi.dat i points.dat z " +
                            std::string(ZGADNIJ_STARTING_FILES_DIR) +
                            " do tego katalogu i uruchom grę ponownie.",
                        "         ", terminalColumns);
    return text;
}

}  // namespace

int main() {
    openClosedStandardStreams();
    // A file-size limit makes the record's write fail, reported as such, instead of ending
    // the game.
    std::signal(SIGXFSZ, SIG_IGN);
    const Charset locale = adoptEnvironmentLocale();
    std::ios::sync_with_stdio(false);
    Terminal terminal(locale);
    const auto shownReport = [locale, &terminal](const RecordFileError& error) {
        return mazovia::recode(report(error, locale), Charset::utf8, terminal.errorCharset());
    };
    // The device opens in the background, on the sound thread, which starts once the first
    // screen is out.
    AudioDevice audio;
    TextScreen screen(
        std::cin, std::cout, terminal.display(), [&terminal] { return terminal.windowSize(); },
        [&terminal](std::string_view bytes) { terminal.showOnResume(bytes); },
        [&audio] { audio.start(); });
    // The wait line is on the screen while the wait lasts, and the opening tune need not wait
    // with it.
    const auto waitLine = [&screen, &audio] {
        screen.putText(" Czekam, aż inna gra zwolni plik rekordu..."_mz);
        screen.endLine();
        std::cout.flush();
        audio.start();
    };
    if constexpr (findsPlayerRecordDirectory) {
        try {
            enterPlayerRecordDirectory(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"),
                                       ZGADNIJ_STARTING_FILES_DIR, waitLine);
        } catch (const RecordFileError& error) {
            std::cout.flush();
            terminal.restore(!screen.atLineStart());
            std::cerr << shownReport(error) << std::flush;
            if (!audio.stop()) std::_Exit(1);
            return 1;
        }
    }
    // The record directory is held open from here on, wherever it is moved.
    RecordFiles files = RecordFiles::inWorkingDirectory(waitLine);
    TimeSeededRandom random;
    Game game(screen, files, audio, random, timeOfDay);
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
