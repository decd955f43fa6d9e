// zgadnij: guess a number from 1 to 10 in three chances, beat the record.
// Plays in the directory it is started in, which must hold the record files hi.dat and
// points.dat; takes no arguments. Built to be installed, it plays there only when that directory
// holds a record file, and otherwise with the player's own (records/PlayerRecordDirectory.h).

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "common/Mazovia.h"
#include "console/screen/Charset.h"
#include "console/screen/Terminal.h"
#include "console/screen/TextScreen.h"
#include "console/sound/AudioDevice.h"
#include "game/Game.h"
#include "game/RandomSource.h"
#include "game/RecordReport.h"
#include "records/PlayerRecordDirectory.h"
#include "records/RecordFiles.h"

namespace {

// A build to install finds the player's record directory; the development build, which play.sh
// starts, plays where it is started and reads no variable for it.
constexpr bool findsPlayerRecordDirectory = ZGADNIJ_FINDS_PLAYER_RECORD_DIRECTORY;

// Seconds since midnight, at the clock's full resolution: the system clock's own time of day
// (UTC), which needs no time zone. Reading the zone would cost the first screen some fifteen
// microseconds, and nothing the player sees tells one midnight from another: the same moment
// still gives the same round.
std::chrono::nanoseconds timeOfDay() {
    const auto now = std::chrono::system_clock::now();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        now - std::chrono::floor<std::chrono::days>(now));
}

}  // namespace

int main() {
    openClosedStandardStreams();
    // A file-size limit makes the record's write fail, reported as such, instead of ending
    // the game.
    std::signal(SIGXFSZ, SIG_IGN);
    const Charset locale = adoptEnvironmentLocale();
    // The standard streams stay in step with C's, whose buffers cost nothing to set up (streams
    // of their own would be eight, the wide ones too, some fifteen microseconds before the first
    // screen), and the screen's is fully buffered: a screen goes out in a few writes instead of
    // one for every line on it. The buffer outlives main, for the flush at the program's exit.
    static char screenBuffer[BUFSIZ];
    std::setvbuf(stdout, screenBuffer, _IOFBF, sizeof screenBuffer);
    Terminal terminal(locale);
    const auto shownReport = [locale, &terminal](const RecordFileError& error) {
        ReportPlace place{locale, terminal.errorCharset()};
        if (const auto columns = terminal.errorColumns()) place.columns = *columns;
        return recordReport(error, ZGADNIJ_STARTING_FILES_DIR, place);
    };
    // What the first screen does not need waits until it is out, just before the game first
    // waits: the sound thread, whose device opens in the background, and the rare stop signals'
    // actions.
    AudioDevice audio;
    const auto beforeWaiting = [&terminal, &audio] {
        terminal.takeRareSignals();
        audio.start();
    };
    TextScreen screen(
        std::cin, std::cout, terminal.display(), [&terminal] { return terminal.windowSize(); },
        [&terminal](std::string_view bytes) { terminal.showOnResume(bytes); }, beforeWaiting);
    // The wait line is on the screen while the wait lasts, and the opening tune need not wait
    // with it.
    const auto waitLine = [&screen, &beforeWaiting] {
        screen.putText(" Czekam, aż inna gra zwolni plik rekordu..."_mz);
        screen.endLine();
        std::cout.flush();
        beforeWaiting();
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
