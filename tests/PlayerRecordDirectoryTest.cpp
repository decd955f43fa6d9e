#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "records/PlayerRecordDirectory.h"
#include "records/RecordFileError.h"
#include "records/RecordFiles.h"
#include "records/RecordFormat.h"
#include "tests/TempDirectory.h"

namespace fs = std::filesystem;

namespace {

using Kind = RecordFileError::Kind;
using Files = std::map<std::string, std::string>;

const Files startingPair = {{"hi.dat", "Stary\r\n"}, {"points.dat", " 25 \r\n"}};

// What a directory holds: each entry's bytes, "->" and the target for a link, "/" for a
// directory.
Files contents(const fs::path& directory) {
    Files files;
    for (const auto& entry : fs::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_symlink()) {
            files[name] = "->" + fs::read_symlink(entry.path()).string();
        } else if (entry.is_directory()) {
            files[name] = "/";
        } else {
            files[name] = fileBytes(entry.path());
        }
    }
    return files;
}

void fill(const fs::path& directory, const Files& files) {
    fs::create_directories(directory);
    for (const auto& [name, bytes] : files) {
        if (bytes.starts_with("->")) {
            fs::create_symlink(bytes.substr(2), directory / name);
        } else if (bytes == "/") {
            fs::create_directory(directory / name);
        } else {
            putFile(directory / name, bytes);
        }
    }
}

// Holds the lock that first starts take turns through, as another first start holds it: a
// write lock on the entry file in `directory` (made empty when it is not there); closing the
// descriptor lets it go.
int holdFirstStart(const fs::path& directory) {
    const int held =
        ::open((directory / recordFormat::entryFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    struct flock whole {};
    whole.l_type = F_WRLCK;
    EXPECT_EQ(::fcntl(held, F_OFD_SETLK, &whole), 0) << std::strerror(errno);
    return held;
}

unsigned modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    // Keeps the permission bits with setuid, setgid and sticky, and drops the file type that
    // st_mode also holds.
    return info.st_mode & 07777;
}

// One start of the game: the directory it is started in and the player's HOME, both fresh.
struct Start {
    fs::path here;
    fs::path home;
};

// The working directory belongs to the whole process, so the fixture remembers it on construction
// and goes back in the destructor body, before temp is destroyed. The order of the members
// matters: starting is built from temp and has to be declared after it.
class PlayerRecordDirectoryTest : public ::testing::Test {
  protected:
    PlayerRecordDirectoryTest() { fill(starting, startingPair); }
    ~PlayerRecordDirectoryTest() override { fs::current_path(previous_); }

    // A new working directory (made the working directory) and a new HOME.
    Start fresh(const Files& here = {}) {
        // The counter gives each start its own base, 1, 2 and so on, so a test can loop over many
        // cases within one temporary directory.
        const fs::path base = temp.path() / std::to_string(++starts_);
        const Start start{base / "here", base / "home"};
        // This also makes base, which create_directory below needs, as it makes no parents.
        fill(start.here, here);
        fs::create_directory(start.home);
        fs::current_path(start.here);
        return start;
    }

    void enter(const char* xdgDataHome, const char* home) {
        enterPlayerRecordDirectory(xdgDataHome, home, starting.string());
    }

    // The failure of a start with these variables; one is expected.
    RecordFileError failure(const char* xdgDataHome, const char* home) {
        try {
            enter(xdgDataHome, home);
        } catch (const RecordFileError& error) {
            return error;
        }
        ADD_FAILURE() << "no failure";
        // ADD_FAILURE does not leave the function, so something must be returned; no case expects
        // Missing.
        return RecordFileError(Kind::Missing, "", {});
    }

    static bool playsIn(const fs::path& directory) {
        // Compares the directories themselves and not their spelling, so a temporary path that
        // runs through a link still matches.
        return fs::equivalent(fs::current_path(), directory);
    }

  private:
    fs::path previous_ = fs::current_path();
    int starts_ = 0;

  protected:
    TempDirectory temp;
    const fs::path starting = temp.path() / "starting";
};

TEST_F(PlayerRecordDirectoryTest, PlaysWhereItIsStartedWhenThatHoldsARecordFile) {
    struct Case {
        Files here;
        bool playsHere;
    };
    const Case cases[] = {
        {{{"hi.dat", "Ewa\r\n"}, {"points.dat", " 7 \r\n"}}, true},
        {{{"hi.dat", "Ewa\r\n"}}, true},
        {{{"HI.DAT", "Ewa\r\n"}}, true},
        {{{"hI.dAt", "Ewa\r\n"}}, true},
        {{{"points.dat", " 7 \r\n"}}, true},
        // Whatever stands under the name is the game's to report there.
        {{{"points.dat", "/"}}, true},
        {{{"hi.dat", "->nowhere"}}, true},
        {{{"hi.dat", "/"}}, true},
        // The score file has one name only; other names are no record file.
        {{{"POINTS.DAT", " 7 \r\n"}}, false},
        {{{"hi.dat~", "Ewa\r\n"}, {"xhi.dat", ""}, {"hidat", ""}}, false},
        {{}, false},
    };
    for (const Case& c : cases) {
        const Start start = fresh(c.here);
        enter(nullptr, start.home.c_str());
        const fs::path own = start.home / ".local/share/zgadnij";
        EXPECT_TRUE(playsIn(c.playsHere ? start.here : own)) << testing::PrintToString(c.here);
        EXPECT_EQ(contents(start.here), c.here);
        // HOME must stay untouched when the game plays where it was started, and must have gained
        // something when it does not.
        EXPECT_EQ(contents(start.home).empty(), c.playsHere);
    }
}

TEST_F(PlayerRecordDirectoryTest, MakesThePlayersDirectoryWithItsParentsAndTheStartingPair) {
    struct Case {
        std::string what;
        std::function<std::string(const Start&)> xdgDataHome;  // "unset" for none
        std::vector<std::string> made;                         // relative to HOME, in order
        unsigned xdgMode = 0;  // of an XDG_DATA_HOME that is there already
    };
    const auto unset = [](const Start&) { return std::string("unset"); };
    const Case cases[] = {
        {"XDG_DATA_HOME unset", unset, {".local", ".local/share", ".local/share/zgadnij"}},
        {"XDG_DATA_HOME empty",
         [](const Start&) { return std::string(); },
         {".local", ".local/share", ".local/share/zgadnij"}},
        // Not absolute: not used, and nothing is made where the game was started.
        {"XDG_DATA_HOME relative",
         [](const Start&) { return std::string("data"); },
         {".local", ".local/share", ".local/share/zgadnij"}},
        {"~/.local there", unset, {".local/share", ".local/share/zgadnij"}},
        {"XDG_DATA_HOME absolute, not there",
         [](const Start& s) { return (s.home / "xdg" / "deep").string(); },
         {"xdg", "xdg/deep", "xdg/deep/zgadnij"}},
        // Nothing is made only to be stepped out of.
        {"XDG_DATA_HOME with a step back",
         [](const Start& s) { return (s.home / "gone" / ".." / "xdg").string(); },
         {"xdg", "xdg/zgadnij"}},
        {"XDG_DATA_HOME absolute, there and open to all",
         [](const Start& s) { return (s.home / "shared").string(); },
         {"shared/zgadnij"},
         0755},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Start start = fresh();
        const std::string xdg = c.xdgDataHome(start);
        if (c.what == "~/.local there") fs::create_directory(start.home / ".local");
        if (c.xdgMode) {
            fs::create_directory(xdg);
            fs::permissions(xdg, static_cast<fs::perms>(c.xdgMode));
        }
        enter(xdg == "unset" ? nullptr : xdg.c_str(), start.home.c_str());

        const fs::path own = start.home / c.made.back();
        EXPECT_TRUE(playsIn(own));
        EXPECT_EQ(contents(own), startingPair);
        for (const std::string& directory : c.made)
            EXPECT_EQ(modeOf(start.home / directory), 0700u) << directory;
        if (c.xdgMode) {
            EXPECT_EQ(modeOf(xdg), c.xdgMode);
        }
        EXPECT_EQ(contents(start.here), Files());
        EXPECT_EQ(contents(start.home).size(), 1u) << "only the first directory it made";
    }
}

// What a first start stopped at any point (a kill, a power cut) leaves, in the order it makes
// its files: the next start finds the whole starting pair.
TEST_F(PlayerRecordDirectoryTest, AStoppedFirstStartLeavesNothingOrWhatTheNextStartFinishes) {
    const std::string entry = recordFormat::entryBytes({"Stary\r\n", " 25 \r\n"});
    const Files states[] = {
        {{".zgadnij-record.new", ""}},
        {{".zgadnij-record.new", entry.substr(0, entry.size() / 2)}},
        {{".zgadnij-record.new", entry}},
        {{".zgadnij-record.new", entry}, {"hi.dat", ""}},
        {{".zgadnij-record.new", entry}, {"hi.dat", "St"}},
        {{".zgadnij-record.new", entry}, {"hi.dat", "Stary\r\n"}},
        {{".zgadnij-record.new", entry}, {"hi.dat", "Stary\r\n"}, {"points.dat", " 2"}},
        {{".zgadnij-record.new", entry}, {"hi.dat", "Stary\r\n"}, {"points.dat", " 25 \r\n"}},
    };
    for (const Files& state : states) {
        SCOPED_TRACE(testing::PrintToString(state));
        const Start start = fresh();
        const fs::path own = start.home / ".local/share/zgadnij";
        fill(own, state);
        enter(nullptr, start.home.c_str());
        ASSERT_TRUE(playsIn(own));
        try {
            const Record record = RecordFiles(".").readRecord();
            EXPECT_EQ(record.name, "Stary");
            EXPECT_EQ(record.score, 25);
        } catch (const RecordFileError& error) {
            ADD_FAILURE() << "reported: " << error.what() << " kind "
                          << static_cast<int>(error.kind());
        }
        EXPECT_EQ(contents(own), startingPair);
    }
}

TEST_F(PlayerRecordDirectoryTest, AFirstStartWaitingForAnotherGameSaysSo) {
    const Start start = fresh();
    const fs::path own = start.home / ".local/share/zgadnij";
    fs::create_directories(own);
    const int held = holdFirstStart(own);
    std::thread otherGame([held] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        ::close(held);
    });
    int told = 0;
    enterPlayerRecordDirectory(nullptr, start.home.c_str(), starting.string(), [&told] { ++told; });
    otherGame.join();
    EXPECT_EQ(told, 1);
    EXPECT_EQ(contents(own), startingPair);
}

TEST_F(PlayerRecordDirectoryTest, NeverFillsUpOrCopiesOverARecordThatIsThere) {
    // No row equals the starting pair, so a file added or replaced from it shows up in the
    // comparison. The dangling link counts as a record too, and copying through it would create
    // its target.
    const Files cases[] = {
        {{"hi.dat", "Ola\r\n"}, {"points.dat", " 90 \r\n"}},
        // Half a record is the game's to report, not to mend with half of the starting one.
        {{"points.dat", " 90 \r\n"}},
        {{"HI.DAT", "Ola\r\n"}},
        {{"hi.dat", "->gone"}},
    };
    for (const Files& record : cases) {
        const Start start = fresh();
        const fs::path own = start.home / ".local/share/zgadnij";
        fill(own, record);
        enter(nullptr, start.home.c_str());
        EXPECT_TRUE(playsIn(own));
        EXPECT_EQ(contents(own), record);
    }
}

TEST_F(PlayerRecordDirectoryTest, ReportsWhatItCannotDoAndStaysWhereItWasStarted) {
    struct Case {
        std::string what;
        const char* xdgDataHome;
        std::string home;  // "unset" for none, "$HOME" for the player's own
        std::function<void(const Start&)> setUp;
        Kind kind;
        std::string file;
        std::string directory;  // relative to HOME
        int error;
    };
    const auto nothing = [](const Start&) {};
    const Case cases[] = {
        {"no HOME", nullptr, "unset", nothing, Kind::NoHome, "", "", 0},
        {"an empty HOME", nullptr, "", nothing, Kind::NoHome, "", "", 0},
        {"a relative HOME", nullptr, "home", nothing, Kind::NoHome, "", "", 0},
        {"a relative XDG_DATA_HOME and no HOME", "data", "unset", nothing, Kind::NoHome, "", "", 0},
        {"~/.local a plain file", nullptr, "$HOME",
         [](const Start& s) { putFile(s.home / ".local", ""); }, Kind::NotMade, "", ".local",
         ENOTDIR},
        {"the record directory a dangling link", nullptr, "$HOME",
         [](const Start& s) {
             fs::create_directories(s.home / ".local/share");
             fs::create_symlink("gone", s.home / ".local/share/zgadnij");
         },
         Kind::NotMade, "", ".local/share/zgadnij", ENOENT},
        {"the record directory a plain file", nullptr, "$HOME",
         [](const Start& s) {
             fs::create_directories(s.home / ".local/share");
             putFile(s.home / ".local/share/zgadnij", "");
         },
         Kind::NotMade, "", ".local/share/zgadnij", ENOTDIR},
        {"no starting files", nullptr, "$HOME", [this](const Start&) { fs::remove_all(starting); },
         Kind::NotSeeded, "hi.dat", ".local/share/zgadnij", ENOENT},
        {"no starting score file", nullptr, "$HOME",
         [this](const Start&) { fs::remove(starting / "points.dat"); }, Kind::NotSeeded,
         "points.dat", ".local/share/zgadnij", ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Start start = fresh();
        fill(starting, startingPair);
        c.setUp(start);
        const Files before = contents(start.here);
        const std::string home = c.home == "$HOME" ? start.home.string() : c.home;
        const RecordFileError error =
            failure(c.xdgDataHome, c.home == "unset" ? nullptr : home.c_str());
        EXPECT_EQ(error.kind(), c.kind);
        EXPECT_EQ(error.file(), c.file);
        EXPECT_EQ(error.directory(), c.directory.empty() ? fs::path() : start.home / c.directory);
        EXPECT_EQ(error.error(), c.error) << std::strerror(error.error());
        EXPECT_TRUE(playsIn(start.here));
        EXPECT_EQ(contents(start.here), before);
        // A pair it could not copy whole leaves nothing behind.
        if (c.kind == Kind::NotSeeded) {
            EXPECT_EQ(contents(start.home / c.directory), Files());
        }
    }
}

// Games started at the same moment (two windows opened at once) into a record directory still
// to be made: each finds the directory made and the pair whole, none of them fails, and once
// all are over the pair is all there is (a start that made its entry as another one put the
// pair in place leaves it behind no more).
TEST_F(PlayerRecordDirectoryTest, GamesStartedAtOnceEachFindTheWholeStartingPair) {
    const Start start = fresh();
    for (int round = 0; round < 20; ++round) {
        const std::string xdg = (start.home / ("data" + std::to_string(round))).string();
        int gate[2];
        ASSERT_EQ(::pipe(gate), 0);
        std::vector<pid_t> games;
        for (int i = 0; i < 8; ++i) {
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                ::close(gate[1]);
                char opened;
                (void)!::read(gate[0], &opened, 1);
                try {
                    enter(xdg.c_str(), start.home.c_str());
                } catch (const RecordFileError& error) {
                    std::fprintf(stderr, "%s: kind %d, %s\n", error.what(),
                                 static_cast<int>(error.kind()), std::strerror(error.error()));
                    ::_exit(1);
                }
                // Another start's entry may still be on its way out; the pair is whole, and
                // once every start is over nothing else is left (below).
                Files seen = contents(".");
                std::erase_if(seen,
                              [](const auto& file) { return !startingPair.contains(file.first); });
                ::_exit(seen == startingPair ? 0 : 2);
            }
            games.push_back(pid);
        }
        ::close(gate[0]);
        ::close(gate[1]);
        for (const pid_t pid : games) {
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << "round " << round << ": status " << status;
        }
        EXPECT_EQ(contents(fs::path(xdg) / "zgadnij"), startingPair);
    }
}

// The player's directory is held as another game holds it while it is moved and another one is
// made at its path: the game seeds and plays in the directory it opened and locked, whatever
// its path leads to by then.
TEST_F(PlayerRecordDirectoryTest, PlaysInTheDirectoryItSeededWhereverItsPathLeadsNow) {
    const Start start = fresh();
    const fs::path record = start.home / ".local/share/zgadnij";
    const fs::path moved = start.home / "moved";
    fs::create_directories(record);
    const int held = holdFirstStart(record);
    int closed[2];
    ASSERT_EQ(::pipe(closed), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(held);  // the lock stays the test's
        ::close(closed[0]);
        ::close(closed[1]);  // from here on, what the game has open is its own
        try {
            enter(nullptr, start.home.c_str());
        } catch (const RecordFileError&) {
            ::_exit(1);
        }
        ::_exit(fs::equivalent(".", moved) ? 0 : 2);
    }
    ::close(closed[1]);
    char end;
    ASSERT_EQ(::read(closed[0], &end, 1), 0);
    ::close(closed[0]);
    // Once the game has the directory open, it waits for the lock.
    const auto opened = [&] {
        std::error_code error;
        for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error))
            if (fs::read_symlink(fd.path(), error) == record) return true;
        return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!opened() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    fs::rename(record, moved);
    const Files other = {{"hi.dat", "Inny\r\n"}, {"points.dat", " 90 \r\n"}};
    fill(record, other);
    ::close(held);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(contents(moved), startingPair);
    EXPECT_EQ(contents(record), other);
}

}  // namespace
