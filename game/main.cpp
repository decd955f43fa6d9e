// zgadnij: guess a number from 1 to 10 in three chances, beat the record.
// Started in a directory that holds the record files hi.dat and points.dat; takes no arguments.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <string>

#include "common/Mazovia.h"
#include "console/screen/Terminal.h"
#include "console/screen/TextScreen.h"
#include "console/sound/AudioDevice.h"
#include "game/FirstTryBonus.h"
#include "game/GameLoop.h"
#include "game/RandomSource.h"
#include "game/RecordHolder.h"
#include "game/SoundCues.h"
#include "records/RecordFiles.h"

namespace {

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

// A directory name from the file system may hold any bytes; none of them may steer the
// terminal the report is shown on.
std::string printable(std::string_view bytes) {
    std::string out;
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        out += (u < 0x20 || u == 0x7F) ? '?' : c;
    }
    return out;
}

std::string report(const RecordFileError& error) {
    const std::string file = "\u201E" + printable(error.file) + "\u201D";
    const std::string where = " w katalogu " + printable(error.directory.string());
    std::string what;
    switch (error.kind) {
        case RecordFileError::Kind::Missing:
            what = "nie znaleziono pliku rekordu " + file + where + ".";
            break;
        case RecordFileError::Kind::Empty:
            what =
                "plik rekordu " + file + where + " jest pusty (brak rekordu przed końcem pliku).";
            break;
        case RecordFileError::Kind::NotANumber:
            what = "plik rekordu " + file + where + " nie zaczyna się od liczby.";
            break;
        case RecordFileError::Kind::Unreadable:
            what = "nie można odczytać pliku rekordu " + file + where + ": " +
                   std::strerror(error.error) + ".";
            break;
        case RecordFileError::Kind::Unwritable:
            what = "nie można zapisać nowego rekordu do pliku " + file + where + ": " +
                   std::strerror(error.error) + ".";
            return "zgadnij: " + what + "\n";
        case RecordFileError::Kind::NoDirectory: {
            const std::string directory = error.directory.empty()
                                              ? std::string("bieżącego katalogu")
                                              : "katalogu " + printable(error.directory.string());
            return "zgadnij: nie można otworzyć " + directory +
                   ", w którym leżą pliki rekordu: " + std::strerror(error.error) + ".\n";
        }
    }
    return "zgadnij: " + what + "\n         Skopiuj pliki startowe hi.dat i points.dat z " +
           std::string(ZGADNIJ_STARTING_FILES_DIR) + " do tego katalogu i uruchom grę ponownie.\n";
}

}  // namespace

int main() {
    std::ios::sync_with_stdio(false);
    Terminal terminal(STDIN_FILENO, STDOUT_FILENO);
    TextScreen screen(std::cin, std::cout, terminal.isTerminal(),
                      [&terminal] { return terminal.windowSize(); });
    // A working directory that is gone has no path; the first round start reports it.
    std::error_code noDirectory;
    RecordFiles files(std::filesystem::current_path(noDirectory));
    // sound: the device opens in the background; its destructor stops the sound at the end.
    AudioDevice audio;
    Speaker speaker(audio);
    SoundCues cues(speaker);
    RecordHolder record(files, screen, cues);
    TimeSeededRandom random;
    FirstTryBonus bonus(screen, random);
    GameLoop game(screen, record, bonus, cues, random, timeOfDay);
    try {
        game.run();
    } catch (const RecordFileError& error) {
        std::cout.flush();
        terminal.restore(!screen.atLineStart());
        std::cerr << report(error);
        return 1;
    }
    std::cout.flush();
    terminal.restore(!screen.atLineStart());
    return 0;
}
