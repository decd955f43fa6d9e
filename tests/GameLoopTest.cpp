#include <gtest/gtest.h>

#include <sstream>

#include "console/sound/TuneParser.h"
#include "game/Game.h"
#include "tests/RecordingSoundSink.h"
#include "tests/ScriptedRandom.h"
#include "tests/TempDirectory.h"

namespace fs = std::filesystem;

namespace {

// The draw that makes `target` the number to guess.
double drawFor(int target) {
    return (target - 1 + 0.5) / 10;
}

const std::string exitScreen =
    " Zgadnij - gra w zgadywanie liczb, (c) 2026 autorzy gry Zgadnij\n"
    "01 Sty 1999\n";

std::string roundScreen(const std::string& holder, const std::string& best, int points) {
    return " Najlepszy gracz to " + holder + ", ma aż  " + best + "  punktów!           \n\n" +
           "  Ty masz  " + std::to_string(points) + "  punktów.\n\n" +
           " Odgadnij liczbę, od 1 do 10 (masz tylko trzy szanse!)\n";
}

class GameLoopTest : public ::testing::Test {
  protected:
    void SetUp() override { storeRecord("Ola\r\n", " 25 \r\n"); }

    void storeRecord(const std::string& name, const std::string& score) {
        temp.put("hi.dat", name);
        temp.put("points.dat", score);
    }
    std::string stored(const std::string& file) { return temp.get(file); }

    // Plays the typed script with the listed draws, the sounds going to `sound` (by default
    // `recorded`); returns the transcript.
    std::string play(const std::string& typed, std::vector<double> draws,
                     GameLoop::Ending expected = GameLoop::Ending::ExitScreen,
                     SoundSink* sound = nullptr) {
        std::istringstream keyboard(typed);
        output.str("");
        TextScreen screen(keyboard, output, Display{});
        RecordFiles files(dir);
        RecordingSoundSink recorded;
        ScriptedRandom random(std::move(draws));
        Game game(screen, files, sound ? *sound : recorded, random,
                  [] { return std::chrono::hours(10); });
        EXPECT_EQ(game.run(), expected);
        rounds = random.reseeds();
        soundsQueued = recorded.segments.size();
        return output.str();
    }

    TempDirectory temp;
    const fs::path& dir = temp.path();
    std::ostringstream output;  // the screen
    int rounds = 0;
    std::size_t soundsQueued = 0;  // tones and notes
};

TEST_F(GameLoopTest, ALostRoundShowsHintsRevealsTheNumberAndAsks) {
    EXPECT_EQ(play("3\n9\n8\nN\n", {drawFor(7)}), roundScreen("Ola", "25", 0) +
                                                      " 3\n"
                                                      " Za mała!\n"
                                                      " 9\n"
                                                      " Zbyt duża liczba!\n"
                                                      " 8\n"
                                                      " Nie zgadłeś! To była liczba 7 \n"
                                                      "\n"
                                                      " Chcesz grać jeszcze raz? (T/N) N\n" +
                                                      exitScreen);
}

TEST_F(GameLoopTest, HintsCompareTheGuessAsItIs) {
    const std::string shown = play("11\n4.5\n\nN\n", {drawFor(5)});
    EXPECT_NE(shown.find(" 11\n Za duża!\n 4.5\n Za mała!\n \n Nie zgadłeś!"), std::string::npos)
        << shown;
}

TEST_F(GameLoopTest, WinsAtTheFirstSecondAndThirdGuessMake35) {
    const std::string shown = play("4\n\n1\n6\n\n1\n1\n2\n\n0\n0\n0\nN\n",
                                   {drawFor(4), drawFor(6), drawFor(2), drawFor(3)});
    EXPECT_EQ(shown,
              roundScreen("Ola", "25", 0) + " 4\n Zgadłeś!\n\n" + roundScreen("Ola", "25", 20) +
                  " 1\n Za mała!\n 6\n Zgadłeś!\n\n" + roundScreen("Ola", "25", 30) +
                  " 1\n Za mała!\n 1\n Za mała!\n 2\n Zgadłeś!\n\n" + roundScreen("Ola", "25", 35) +
                  " 0\n Za mała!\n 0\n Za mała!\n 0\n Nie zgadłeś! To była liczba 3 \n\n"
                  " Chcesz grać jeszcze raz? (T/N) N\n Wpisz łaskawie swoje imię mistrzu: "
                  "\n" +
                  exitScreen);
    EXPECT_EQ(stored("hi.dat"), "\r\n");  // an empty name is stored as an empty line
    EXPECT_EQ(stored("points.dat"), " 35 \r\n");
}

TEST_F(GameLoopTest, AFirstTryWinWithABonusTriplesTheTotal) {
    // 20 from a plain first-try win, then a bonus win: 3 x 20 = 60.
    const std::string shown =
        play("4\n\n4\n\n0\n0\n0\nN\nx\n", {drawFor(4), drawFor(4), 0.6, drawFor(9)});
    EXPECT_NE(shown.find(" 4\n Zgadłeś!\n\n  Bonus!!!\n 3x 20 = 60 \n\n"), std::string::npos)
        << shown;
    EXPECT_NE(shown.find("  Ty masz  60  punktów."), std::string::npos);
    EXPECT_EQ(stored("points.dat"), " 60 \r\n");
    EXPECT_EQ(stored("hi.dat"), "x\r\n");
}

TEST_F(GameLoopTest, TheAnswerDecidesWhatFollows) {
    // Lost with 0 points, the games set no record: the opening tune is all they play.
    constexpr std::size_t openingTuneNotes = 9;
    struct Case {
        const char* answer;
        int roundsPlayed;  // before the final "N"
        int openingTunes;  // twice when the answer starts a new game
    };
    const Case cases[] = {
        {"N", 1, 1},   {"n", 1, 1}, {"T", 2, 1}, {"t", 2, 1},  {"Tt", 2, 2},
        {"TAK", 2, 2}, {"y", 2, 2}, {"", 2, 2},  {" T", 2, 2},
    };
    for (const auto& c : cases) {
        const std::string typed = std::string("0\n0\n0\n") + c.answer + "\n0\n0\n0\nN\n";
        const std::string shown = play(typed, {drawFor(5), drawFor(5)});
        EXPECT_EQ(rounds, c.roundsPlayed) << '"' << c.answer << '"';
        EXPECT_EQ(soundsQueued, c.openingTunes * openingTuneNotes) << '"' << c.answer << '"';
        EXPECT_TRUE(shown.ends_with(exitScreen)) << c.answer;
    }
}

TEST_F(GameLoopTest, ARecordNeedsATotalStrictlyAboveTheStoredOne) {
    // 25 points (a win at the first and at the third guess) ties the record of 25.
    std::string shown = play("1\n\n0\n0\n2\n\n0\n0\n0\nN\n", {drawFor(1), drawFor(2), drawFor(9)});
    EXPECT_EQ(shown.find("Wpisz"), std::string::npos);
    EXPECT_EQ(stored("hi.dat"), "Ola\r\n");
    EXPECT_EQ(stored("points.dat"), " 25 \r\n");

    // 30 beats it, after the answer "N" too; the record line of the next round shows it.
    shown = play("1\n\n0\n1\n\n0\n0\n0\nT\nEla\n0\n0\n0\nn\n",
                 {drawFor(1), drawFor(1), drawFor(9), drawFor(9)});
    EXPECT_NE(shown.find(" Chcesz grać jeszcze raz? (T/N) T\n"
                         " Wpisz łaskawie swoje imię mistrzu: Ela\n" +
                         roundScreen("Ela", "30", 0)),
              std::string::npos)
        << shown;
    EXPECT_EQ(stored("hi.dat"), "Ela\r\n");
    EXPECT_EQ(stored("points.dat"), " 30 \r\n");
}

TEST_F(GameLoopTest, ALostGameWithZeroBeatsOnlyANegativeRecord) {
    storeRecord("Ola\r\n", "-1 \r\n");
    const std::string shown = play("0\n0\n0\nn\nŁukasz\n", {drawFor(3)});
    EXPECT_NE(shown.find("ma aż -1  punktów!"), std::string::npos);
    EXPECT_EQ(stored("hi.dat"),
              "\x9C"
              "ukasz\r\n");
    EXPECT_EQ(stored("points.dat"), " 0 \r\n");
}

TEST_F(GameLoopTest, EndOfInputStopsAtTheNextWaitButKeepsARecord) {
    // The keyboard runs out at the play-again question of a game that beat the record.
    const std::string shown =
        play("1\n\n1\n\n0\n0\n0\n", {drawFor(1), drawFor(1), 0.1, drawFor(9), drawFor(5)},
             GameLoop::Ending::InputEnded);
    EXPECT_TRUE(
        shown.ends_with(" Chcesz grać jeszcze raz? (T/N) \n"
                        " Wpisz łaskawie swoje imię mistrzu: \n" +
                        roundScreen("", "40", 0)))
        << shown;
    EXPECT_EQ(stored("points.dat"), " 40 \r\n");

    // Running out in the middle of a round: a last line without its line end is a guess.
    EXPECT_TRUE(play("3", {drawFor(5)}, GameLoop::Ending::InputEnded).ends_with(" 3\n Za mała!\n"));
}

// The end of input is no entry: no hint follows it, and the game ends at the prompt it comes at
// or, after the pause or the play-again question, at the next round's first guess.
TEST_F(GameLoopTest, EndOfInputAtEachPromptEndsTheGameThere) {
    struct Case {
        const char* where;
        const char* typed;
        std::string endsWith;
    };
    const Case cases[] = {
        {"the first guess", "", roundScreen("Ola", "25", 0) + " \n"},
        {"the second guess", "9\n", " 9\n Za duża!\n \n"},
        {"a guess asked again", "abc\n", " abc\n To nie jest liczba, spróbuj jeszcze raz.\n \n"},
        {"the pause after a win", "5\n", " 5\n Zgadłeś!\n\n" + roundScreen("Ola", "25", 20)},
        {"the play-again question", "0\n0\n0\n", " (T/N) \n" + roundScreen("Ola", "25", 0)},
    };
    for (const auto& c : cases) {
        const std::string shown =
            play(c.typed, {drawFor(5), drawFor(5)}, GameLoop::Ending::InputEnded);
        EXPECT_TRUE(shown.ends_with(c.endsWith)) << c.where << ":\n" << shown;
        EXPECT_EQ(stored("points.dat"), " 25 \r\n") << c.where;
    }
}

// Notes each sound with the length of the transcript when it was queued.
class CueLog : public SoundSink {
  public:
    explicit CueLog(std::ostringstream& output) : output_(output) {}
    void play(const SoundSegment& segment) override {
        const auto at = static_cast<std::size_t>(output_.tellp());
        if (cues.empty() || cues.back().at != at) cues.push_back({at, 0, 0});
        ++cues.back().segments;
        cues.back().seconds += segment.soundSeconds + segment.restSeconds;
    }
    void waitUntilPlayed() override {}

    struct Cue {
        std::size_t at;
        int segments;
        double seconds;
    };
    std::vector<Cue> cues;

  private:
    std::ostringstream& output_;
};

TEST_F(GameLoopTest, SoundsComeAtTheirPlacesInTheFlow) {
    // A first-try win, a first-try win with a bonus, a loss that beats the record with the
    // answer TAK (a new game), then a loss and N.
    CueLog sound(output);
    const std::string shown = play("4\n\n4\n\n0\n0\n0\nTAK\nEla\n0\n0\n0\nN\n",
                                   {drawFor(4), drawFor(4), 0.6, drawFor(9), drawFor(9)},
                                   GameLoop::Ending::ExitScreen, &sound);

    const auto after = [&](const std::string& text, std::size_t from = 0) {
        return shown.find(text, from) + text.size();
    };
    const std::size_t firstWin = after(" Zgadłeś!\n");
    const std::size_t secondWin = after(" Zgadłeś!\n", firstWin);
    const std::size_t answer = after(" Chcesz grać jeszcze raz? (T/N) TAK\n");
    const std::size_t name = after(" Wpisz łaskawie swoje imię mistrzu: Ela\n");
    ASSERT_EQ(sound.cues.size(), 5u);
    const int recordNotes = static_cast<int>(parseTune(sounds::recordTune, {}).notes.size());
    const std::pair<std::size_t, int> expected[] = {
        {0, 9}, {firstWin, 27}, {secondWin, 27}, {answer, recordNotes}, {name, 9}};
    for (std::size_t i = 0; i < sound.cues.size(); ++i) {
        EXPECT_EQ(sound.cues[i].at, expected[i].first) << "cue " << i;
        EXPECT_EQ(sound.cues[i].segments, expected[i].second) << "cue " << i;
    }
    EXPECT_TRUE(shown.substr(secondWin).starts_with("\n  Bonus!!!\n"));
    EXPECT_TRUE(shown.substr(answer).starts_with(" Wpisz"));
    // The opening tune of the new game plays at the record tune's tempo 200: 1.8 s, not 3.0.
    EXPECT_NEAR(sound.cues[4].seconds, 1.8, 1e-9);
}

}  // namespace
