/*
 * Runs RecordFiles against real files in a temporary directory and compares what it returns or
 * throws, and the bytes and names it leaves on disk. The tests put bytes into a name file and a
 * score file, read or write the record, then look at the directory from outside. They go from
 * parsing and exact output, through missing files and odd spellings, to several games writing at
 * once and stores that stopped halfway. Later steps in a test often build on the files that
 * earlier steps left, so reordering them changes what is tested.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <functional>
#include <future>
#include <limits>
#include <thread>
#include <variant>

#include "common/LongestEntry.h"
#include "records/RecordDirectory.h"
#include "records/RecordFiles.h"
#include "records/RecordFormat.h"
#include "tests/TempDirectory.h"

namespace fs = std::filesystem;

namespace {

// GoogleTest builds a new fixture for each test, so no files or failure state carry over from one
// test to the next.
class RecordFilesTest : public ::testing::Test {
  protected:
    void put(const std::string& file, const std::string& bytes) { temp.put(file, bytes); }
    std::string get(const std::string& file) { return temp.get(file); }
    // Directory iteration has no promised order, so the names are sorted by byte to compare with a
    // fixed list. Capitals come before small letters, and a leading dot before both. Hidden files
    // are listed too, so a leftover working file makes a comparison fail.
    std::vector<std::string> files() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
        std::ranges::sort(names);
        return names;
    }
    // Returns the kind of the failure and keeps its file name in lastFailedFile for a following
    // check. If nothing is thrown, the test is marked failed and Unwritable is returned, a kind
    // that no caller here expects. Other exception types pass through.
    RecordFileError::Kind failureOf(RecordFiles& records) {
        try {
            records.readRecord();
        } catch (const RecordFileError& error) {
            lastFailedFile = error.file();
            return error.kind();
        }
        ADD_FAILURE() << "no failure";
        return RecordFileError::Kind::Unwritable;
    }

    // Must stay above dir: members are initialized in declaration order, and dir is taken from
    // temp.path().
    TempDirectory temp;
    const fs::path& dir = temp.path();
    std::string lastFailedFile;
};

TEST_F(RecordFilesTest, ReadsTheFirstFieldAndTheFirstNumber) {
    using Kind = RecordFileError::Kind;
    // The expected outcome is either a record or a failure kind, so a single table covers both.
    struct Case {
        std::string name;
        std::string score;
        std::variant<Record, Kind> expected;
    };
    // Leading blanks go, but blanks after the name stay, and a comma ends either field. The name
    // with a NUL byte needs an explicit length, since the literal would otherwise stop there;
    // length 6 keeps the '\r' and drops the '\n', so '\r' alone must end the name. Skipped blanks
    // count towards longestEntry: with two in front, longestEntry - 2 letters remain. In the last
    // two cases, a number cut at the limit would pass as 0 or as 1e0 = 1, so it has to be refused.
    const Case cases[] = {
        {"Ola\r\n", " 120 \r\n", Record{"Ola", 120}},
        {"Kowalski, Jan\r\n", "45", Record{"Kowalski", 45}},
        {"   Ola\nBob\n", "\r\n  -7.5 , 3\n", Record{"Ola", -7.5f}},
        {"Ola   ", "+8", Record{"Ola   ", 8}},
        {"\r\n", " 0 \r\n", Record{"", 0}},
        {"\"Ola, Ela\"", "1e2xyz", Kind::NotANumber},
        {std::string("Ja\x9e\0b\r\n", 6), " 3 \r\n", Record{std::string("Ja\x9e\0b", 5), 3}},
        // A line longer than a typed one is cut where typing would cut it, and read no further.
        {std::string(longestEntry + 10, 'x') + "\r\n", " 4 \r\n" + std::string(1 << 20, '7'),
         Record{std::string(longestEntry, 'x'), 4}},
        {"  " + std::string(longestEntry, 'x') + ",Ela", " 5 ",
         Record{std::string(longestEntry - 2, 'x'), 5}},
        // A number longer than anything read of it is not read short as another one.
        {"Ola", " " + std::string(longestEntry, '0') + "120 \r\n", Kind::NotANumber},
        {"Ola", "1e" + std::string(longestEntry, '0') + "2", Kind::NotANumber},
    };
    for (const auto& c : cases) {
        put("hi.dat", c.name);
        put("points.dat", c.score);
        RecordFiles records(dir);
        // get_if gives null when the case expects a record, and the code then goes on to the
        // comparison below.
        if (const auto* kind = std::get_if<Kind>(&c.expected)) {
            EXPECT_EQ(failureOf(records), *kind) << c.score;
            continue;
        }
        const Record record = records.readRecord();
        EXPECT_EQ(record.name, std::get<Record>(c.expected).name) << c.name;
        EXPECT_EQ(record.score, std::get<Record>(c.expected).score) << c.score;
    }
}

TEST_F(RecordFilesTest, WritesTheExactBytes) {
    put("hi.dat", "Stary\r\n");
    put("points.dat", " 5 \r\n");
    // The writes below rise from 5 to 120, 120.5 and infinity, because a score that is not above
    // the stored one is turned down.
    RecordFiles records(dir);
    records.checkWritable();
    EXPECT_EQ(get("hi.dat"), "Stary\r\n");  // nothing changes before the name is typed
    EXPECT_TRUE(records.writeRecord("Ola", 120));
    EXPECT_EQ(get("hi.dat"), "Ola\r\n");
    EXPECT_EQ(get("points.dat"), " 120 \r\n");
    // The listing shows that the store left no working file behind.
    EXPECT_EQ(files(), (std::vector<std::string>{"hi.dat", "points.dat"}));
    // The byte 0x9C alone is not valid UTF-8, so the name must go through as raw bytes. 120.5 has
    // an exact float value, which lets the score be compared with EXPECT_EQ.
    records.writeRecord(
        "\x9C"
        "ukasz",
        120.5f);
    const Record back = records.readRecord();
    EXPECT_EQ(back.name,
              "\x9C"
              "ukasz");
    EXPECT_EQ(back.score, 120.5f);

    // A total past the float range is stored as shown and reads back as itself.
    records.writeRecord("Ola", std::numeric_limits<Score>::infinity());
    EXPECT_EQ(get("points.dat"), " inf \r\n");
    EXPECT_EQ(records.readRecord().score, std::numeric_limits<Score>::infinity());
}

TEST_F(RecordFilesTest, MissingBrokenOrStrangeFilesAreReported) {
    using Kind = RecordFileError::Kind;
    // One object is used throughout while the files change under it, so each read has to look at
    // the disk again.
    RecordFiles records(dir);
    EXPECT_EQ(failureOf(records), Kind::Missing);
    EXPECT_EQ(lastFailedFile, "points.dat");  // the score file is opened first
    put("HI.DAT", "Ania\r\n");
    // A name file without a score file has its own kind; with neither file the kind is Missing.
    EXPECT_EQ(failureOf(records), Kind::ScoreFileMissing);
    EXPECT_EQ(lastFailedFile, "points.dat");
    fs::remove(dir / "HI.DAT");
    put("points.dat", " 1 \r\n");
    EXPECT_EQ(failureOf(records), Kind::Missing);
    EXPECT_EQ(lastFailedFile, "hi.dat");
    put("hi.dat", "");
    // A name file of zero bytes is a failure, whereas one holding just a line end reads as an
    // empty name.
    EXPECT_EQ(failureOf(records), Kind::Empty);
    EXPECT_EQ(lastFailedFile, "hi.dat");
    put("hi.dat", "Ola\r\n");
    put("points.dat", " \r\n \r\n");
    // Blanks and line ends with no number among them count as empty, not as a bad number.
    EXPECT_EQ(failureOf(records), Kind::Empty);
    EXPECT_EQ(lastFailedFile, "points.dat");
    put("points.dat", "abc\r\n");
    EXPECT_EQ(failureOf(records), Kind::NotANumber);
    put("points.dat", " nan \r\n");
    // Comparisons with NaN are false, so no score could ever be higher than a stored one.
    // Infinity, in contrast, is accepted.
    EXPECT_EQ(failureOf(records), Kind::NotANumber);
    fs::remove(dir / "points.dat");
    fs::create_directory(dir / "points.dat");
    EXPECT_EQ(failureOf(records), Kind::Unreadable);
    fs::remove(dir / "points.dat");
    // A link to nothing counts as a missing file, and since hi.dat is still there the kind is
    // ScoreFileMissing.
    fs::create_symlink(dir / "nowhere", dir / "points.dat");
    EXPECT_EQ(failureOf(records), Kind::ScoreFileMissing);
}

// Needs a file system that tells upper from lower case, because the spellings stand side by side
// as separate files.
TEST_F(RecordFilesTest, TheNameFileIsFoundUnderAnyCaseAndOtherSpellingsStay) {
    put("HI.DAT", "Ola\r\n");
    put("points.dat", " 10 \r\n");
    RecordFiles records(dir);
    EXPECT_EQ(records.readRecord().name, "Ola");
    put("Hi.Dat", "Ela\r\n");
    // 'I' is below 'i' in byte order, so HI.DAT comes before Hi.Dat. The write that follows must
    // choose the same file as this read, and leave the other alone.
    EXPECT_EQ(records.readRecord().name, "Ola");  // the first spelling in byte order
    records.writeRecord("Ala", 20);
    EXPECT_EQ(files(), (std::vector<std::string>{"HI.DAT", "Hi.Dat", "points.dat"}));
    EXPECT_EQ(get("HI.DAT"), "Ala\r\n");
    EXPECT_EQ(get("Hi.Dat"), "Ela\r\n");
    put("hi.dat", "Iza\r\n");
    EXPECT_EQ(records.readRecord().name, "Iza");  // the usual spelling comes first
}

// Just the names matter here: empty files, a dangling link and a directory count as much as a
// proper record file.
TEST_F(RecordFilesTest, ADirectoryHoldsARecordFileWhateverStandsUnderItsName) {
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string nameFile;  // as nameFileIn finds it; empty: none
        // Can be true with nameFile empty, as the score file alone is enough.
        bool holds;
    };
    const Case cases[] = {
        {"nothing", [] {}, "", false},
        {"other files", [&] { put("hi.dat.bak", ""), put("points", ""); }, "", false},
        {"the score file alone", [&] { put("points.dat", ""); }, "", true},
        {"a name file in capitals", [&] { put("HI.DAT", ""); }, "HI.DAT", true},
        {"two spellings besides hi.dat",
         [&] { put("Hi.dat", ""), put("hI.DAT", ""), put("hi.dat", ""); }, "hi.dat", true},
        {"two spellings", [&] { put("hI.DAT", ""), put("Hi.dat", ""); }, "Hi.dat", true},
        {"a dangling link", [&] { fs::create_symlink(dir / "gone", dir / "hi.dat"); }, "hi.dat",
         true},
        {"a directory", [&] { fs::create_directory(dir / "Hi.Dat"); }, "Hi.Dat", true},
    };
    for (const auto& c : cases) {
        // remove_all takes away a link itself and not its target, so the dangling link is cleared
        // like the rest.
        for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
        c.make();
        const int handle = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // Both functions are given the same handle, so the second must answer correctly even if
        // the first has moved the handle's read position.
        EXPECT_EQ(nameFileIn(handle), c.nameFile) << c.what;
        EXPECT_EQ(holdsRecordFile(handle), c.holds) << c.what;
        ::close(handle);
    }
}

// A score is judged against what is on disk at the time of the write, not against what the object
// read earlier. The first game read 10, so 150 looks like a record to it, but 200 has been stored
// since. The third game writes without having read at all.
TEST_F(RecordFilesTest, GamesInOneDirectoryNeverLowerTheRecord) {
    put("hi.dat", "Ola\r\n");
    put("points.dat", " 10 \r\n");
    RecordFiles first(dir), second(dir), third(dir);
    first.readRecord();
    second.readRecord();
    EXPECT_TRUE(second.writeRecord("Ela", 200));
    EXPECT_FALSE(first.writeRecord("Ala", 150));  // no longer a record
    EXPECT_EQ(get("hi.dat"), "Ela\r\n");
    EXPECT_EQ(get("points.dat"), " 200 \r\n");
    EXPECT_FALSE(third.writeRecord("Iza", 200));  // a tie is no record either
    EXPECT_TRUE(third.writeRecord("Iza", 201));
    EXPECT_EQ(get("hi.dat"), "Iza\r\n");
    EXPECT_EQ(files(), (std::vector<std::string>{"hi.dat", "points.dat"}));
}

TEST_F(RecordFilesTest, GamesWritingAtOnceStoreTheHighestRecordWhole) {
    constexpr int games = 8;
    for (int round = 0; round < 5; ++round) {
        put("hi.dat", "Ola\r\n");
        put("points.dat", " 1 \r\n");
        std::barrier start(games);
        std::vector<std::thread> threads;
        for (int g = 0; g < games; ++g)
            threads.emplace_back([&, g] {
                RecordFiles records(dir);
                // 5 and 8 share no factor, so the eight threads get the distinct scores 10 to 17.
                // The round shifts who gets the highest: 17 goes to g = 3 in round 0 (15 % 8 = 7)
                // and to g = 6 in round 1 (31 % 8 = 7).
                const Score score = static_cast<Score>(10 + (g * 5 + round) % games);
                // The objects are built before the barrier, so the threads are released straight
                // into their writes and compete for the files.
                start.arrive_and_wait();
                // An exception that leaves a thread function ends the whole process, so the
                // failure is recorded here instead.
                try {
                    // The result is ignored because it depends on the order of the threads: a
                    // lower score may or may not get in before a higher one.
                    records.writeRecord("Gracz" + std::to_string(static_cast<int>(score)), score);
                } catch (const RecordFileError& error) {
                    ADD_FAILURE() << error.what() << ": " << error.error();
                }
            });
        // The threads use start and threads' captures by reference, so they must be joined before
        // the round ends, and before the files are checked.
        for (auto& t : threads) t.join();
        EXPECT_EQ(get("hi.dat"), "Gracz" + std::to_string(10 + games - 1) + "\r\n");
        EXPECT_EQ(get("points.dat"), " " + std::to_string(10 + games - 1) + " \r\n");
        EXPECT_EQ(files(), (std::vector<std::string>{"hi.dat", "points.dat"}));
    }
}

TEST_F(RecordFilesTest, AGameHoldingTheRecordMakesTheOthersWaitAndSaySo) {
    put("hi.dat", "Ola\r\n");
    put("points.dat", " 10 \r\n");
    const int held = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A promise can be set just once; a second call of the callback would throw from set_value.
    std::promise<void> told;
    RecordFiles waiting(dir, [&told] { told.set_value(); });
    // Declared outside the block on purpose: the future of std::async waits for its task when
    // destroyed. If the ASSERT below returns early, the lock in the inner block goes first, so the
    // write can finish. The future is then destroyed before waiting and told, which the task still
    // uses.
    std::future<bool> stored;
    {
        const RecordLock lock({{held, "hi.dat"}, {held, "points.dat"}}, nullptr);
        stored =
            std::async(std::launch::async, [&waiting] { return waiting.writeRecord("Ela", 20); });
        // Thirty seconds is an upper limit; the wait ends as soon as the callback runs.
        ASSERT_EQ(told.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready)
            << "the write did not wait for the lock";
        EXPECT_EQ(get("points.dat"), " 10 \r\n");  // nothing written while the lock is held
        EXPECT_EQ(stored.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    }
    // The lock went with the block above, so the write can now go on, and get() waits for its
    // result.
    EXPECT_TRUE(stored.get());
    EXPECT_EQ(get("hi.dat"), "Ela\r\n");
    ::close(held);
}

// An entry holds both new lines under a header with their lengths and a sum. The next read either
// carries a whole entry through to both files, however far the stopped store got, or drops it and
// keeps the old record.
TEST_F(RecordFilesTest, WhatAStoppedStoreLeftIsFinishedOrDroppedWhole) {
    using recordFormat::entryBytes;
    const std::string whole = entryBytes({"Ela\r\n", " 200 \r\n"});
    std::string torn = whole;
    // 300 is still a well-formed number and higher than 120, so the entry would be taken if the
    // sum were not checked.
    torn[torn.find("200")] = '3';
    std::string length = whole;  // the header's length changed, the lines and sum kept
    // "Ela\r\n" is 5 bytes; a length of 4 would split it between '\r' and '\n'.
    length.replace(0, 1, "4");
    struct Case {
        const char* what;
        std::function<void()> leave;
        Record expected;
        bool notTheGames = false;  // what stands under the entry's name no game made: it stays
    };
    // Each case starts from Ola with 120. The entry cut short loses its last four bytes, "0 \r\n",
    // and so ends in " 20", which would still parse as a number.
    const Case cases[] = {
        {"a whole entry, nothing replaced yet",
         [&] { put(".zgadnij-record.new", whole); },
         {"Ela", 200}},
        {"a whole entry, the name replaced",
         [&] { put(".zgadnij-record.new", whole), put("hi.dat", "Ela\r\n"); },
         {"Ela", 200}},
        {"a whole entry, both replaced",
         [&] {
             put(".zgadnij-record.new", whole), put("hi.dat", "Ela\r\n"),
                 put("points.dat", " 200 \r\n");
         },
         {"Ela", 200}},
        {"a whole entry, a half-written score file beside it",
         [&] { put(".zgadnij-record.new", whole), put(".zgadnij-points.new", " 2"); },
         {"Ela", 200}},
        {"a whole entry no higher than the record",
         [&] {
             // A tie: 120 is not higher than the stored 120, so the entry is dropped and Ola
             // stays.
             put(".zgadnij-record.new", entryBytes({"Ela\r\n", " 120 \r\n"}));
         },
         {"Ola", 120}},
        {"an entry cut short",
         [&] { put(".zgadnij-record.new", whole.substr(0, whole.size() - 4)); },
         {"Ola", 120}},
        {"a torn entry", [&] { put(".zgadnij-record.new", torn); }, {"Ola", 120}},
        {"an empty entry", [&] { put(".zgadnij-record.new", ""); }, {"Ola", 120}},
        {"an entry whose header lies about the name's length",
         [&] { put(".zgadnij-record.new", length); },
         {"Ola", 120}},
        {"an entry whose header gives a length past its end",
         [&] {
             // This is the largest 64-bit unsigned value, so a bounds check that adds to it would
             // wrap round to a small number. The rest of the header line is left out as well.
             put(".zgadnij-record.new", "18446744073709551615" + whole.substr(whole.find('\n')));
         },
         {"Ola", 120}},
        {"an entry of the earlier format, whose sum left out the header",
         [&] { put(".zgadnij-record.new", "5 7 cd16d275aad7d509\nEla\r\n 200 \r\n"); },
         {"Ola", 120}},
        {"new record files beside an entry cut short",
         [&] {
             // Both new files are complete, yet they do not count without a whole entry to vouch
             // for them.
             put(".zgadnij-hi.new", "Ela\r\n"), put(".zgadnij-points.new", " 200 \r\n"),
                 put(".zgadnij-record.new", whole.substr(0, 10));
         },
         {"Ola", 120}},
        {"an entry that is a link to a whole one",
         [&] {
             // The target is a valid entry with a higher score, so the expected 120 shows that the
             // link is not followed.
             put("other", whole), fs::create_symlink(dir / "other", dir / ".zgadnij-record.new");
         },
         {"Ola", 120},
         true},
        {"an empty directory in the entry's place",
         [&] { fs::create_directory(dir / ".zgadnij-record.new"); },
         {"Ola", 120},
         true},
        {"a directory in the entry's place, with a file in it",
         [&] {
             fs::create_directory(dir / ".zgadnij-record.new");
             put(".zgadnij-record.new/other", whole);
         },
         {"Ola", 120},
         true},
    };
    for (const auto& c : cases) {
        for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
        put("hi.dat", "Ola\r\n");
        put("points.dat", " 120 \r\n");
        c.leave();
        RecordFiles records(dir);
        // The read alone does the finishing or dropping; no write is needed first.
        const Record record = records.readRecord();
        EXPECT_EQ(record.name, c.expected.name) << c.what;
        EXPECT_EQ(record.score, c.expected.score) << c.what;
        std::vector<std::string> expectedLeft{"hi.dat", "points.dat"};
        // The dot sorts before letters, so the entry's name belongs at the front of the sorted
        // list.
        if (c.notTheGames) expectedLeft.insert(expectedLeft.begin(), ".zgadnij-record.new");
        std::vector<std::string> left = files();
        // The link's target is put there by the test itself and is no part of the comparison.
        std::erase(left, "other");
        EXPECT_EQ(left, expectedLeft) << c.what;
        // The next store starts from what was shown, and removes nothing that it did not make.
        EXPECT_NO_THROW(records.checkWritable()) << c.what;
        // 500 is above both 120 and 200, so the write must succeed in each case, even where a link
        // or directory occupies the entry's name.
        EXPECT_TRUE(records.writeRecord("Iza", 500)) << c.what;
        EXPECT_EQ(get("hi.dat") + get("points.dat"), "Iza\r\n 500 \r\n") << c.what;
        left = files();
        std::erase(left, "other");
        EXPECT_EQ(left, expectedLeft) << c.what;
    }
}

TEST_F(RecordFilesTest, AnEntryThatHoldsNoRecordIsNeverPutInPlace) {
    // Record files that hold no record, which any whole entry would replace.
    const recordFormat::Lines noRecord[] = {
        {"", "Ela\r\n 200 \r\n"},  // split wrongly: no name line
        {"Ela\r\n 2", "00 \r\n"},  // a name line that runs into the score
        {"Ela\r\n", "abc\r\n"},    // a score that is not a number
        {"Ela", " 200 "},          // lines without their ends
    };
    // entryBytes gives these lines a matching sum, and the empty score file offers no number to
    // compare with, so the entry has to be refused for its content. The read then fails with
    // Empty, as it would without the entry, and the entry is removed.
    for (const auto& lines : noRecord) {
        put("hi.dat", "Ola\r\n");
        put("points.dat", "");
        put(".zgadnij-record.new", recordFormat::entryBytes(lines));
        RecordFiles records(dir);
        EXPECT_EQ(failureOf(records), RecordFileError::Kind::Empty) << lines.name;
        EXPECT_EQ(get("hi.dat") + get("points.dat"), "Ola\r\n") << lines.name;
        EXPECT_EQ(files(), (std::vector<std::string>{"hi.dat", "points.dat"})) << lines.name;
    }
}

TEST_F(RecordFilesTest, AMovedDirectoryKeepsItsRecord) {
    fs::create_directory(dir / "a");
    temp.put("a/hi.dat", "Ola\r\n");
    temp.put("a/points.dat", " 10 \r\n");
    // Built before the rename, so the object has to stay with the directory itself and not look
    // its path up again.
    RecordFiles records(dir / "a");
    EXPECT_EQ(records.readRecord().name, "Ola");
    fs::rename(dir / "a", dir / "b");
    fs::create_directory(dir / "a");  // another directory at the old path
    EXPECT_TRUE(records.writeRecord("Ela", 20));
    EXPECT_EQ(get("b/hi.dat"), "Ela\r\n");
    EXPECT_EQ(get("b/points.dat"), " 20 \r\n");
    EXPECT_TRUE(fs::is_empty(dir / "a"));
}

TEST_F(RecordFilesTest, SymlinkedRecordFilesAreReplacedWhereTheyPoint) {
    const fs::path shared = dir / "shared";
    fs::create_directory(shared);
    temp.put("shared/hi.dat", "Ola\r\n");
    temp.put("shared/points.dat", " 10 \r\n");
    // Two different modes show that each file keeps its own, rather than both getting a common
    // default.
    fs::permissions(shared / "hi.dat", fs::perms(0640));
    fs::permissions(shared / "points.dat", fs::perms(0660));
    const fs::path game = dir / "game";
    fs::create_directory(game);
    // One link is relative and one absolute. The relative target counts from the game directory,
    // not from the working directory of the process.
    fs::create_symlink("../shared/hi.dat", game / "hi.dat");
    fs::create_symlink(shared / "points.dat", game / "points.dat");
    struct stat before {};
    ::stat((shared / "points.dat").c_str(), &before);

    RecordFiles records(game);
    EXPECT_EQ(records.readRecord().name, "Ola");
    EXPECT_TRUE(records.writeRecord("Ela", 20));
    EXPECT_TRUE(fs::is_symlink(game / "hi.dat"));
    EXPECT_TRUE(fs::is_symlink(game / "points.dat"));
    EXPECT_EQ(get("shared/hi.dat"), "Ela\r\n");
    EXPECT_EQ(get("shared/points.dat"), " 20 \r\n");
    EXPECT_EQ(fs::status(shared / "hi.dat").permissions(), fs::perms(0640));
    EXPECT_EQ(fs::status(shared / "points.dat").permissions(), fs::perms(0660));
    struct stat after {};
    ::stat((shared / "points.dat").c_str(), &after);
    // A newly created file takes its group from the process or the directory, so a replacement has
    // to be given the old group where that differs.
    EXPECT_EQ(after.st_gid, before.st_gid);
    // Two entries means that no working file was left beside the targets.
    EXPECT_EQ(std::distance(fs::directory_iterator(shared), fs::directory_iterator()), 2);
}

TEST_F(RecordFilesTest, AnEntryIsFinishedOnlyIntoTheRecordOfTheDirectoryThatMadeIt) {
    // Two directories whose score files are links into one directory of scores.
    for (const char* name : {"scores", "d1", "d2"}) fs::create_directory(dir / name);
    for (const char* d : {"d1", "d2"}) {
        put(std::string(d) + "/hi.dat", std::string(d) + "\r\n");
        put(std::string("scores/") + d, " 10 \r\n");
        fs::create_symlink(std::string("../scores/") + d, dir / d / "points.dat");
    }
    const std::string entry = recordFormat::entryBytes({"Ala\r\n", " 20 \r\n"});
    // What d1's stopped store left in d1, and an entry beside the scores that no directory's
    // store makes.
    put("d1/.zgadnij-record.new", entry);
    put("scores/.zgadnij-record.new", entry);
    // The entry's 20 would beat the 10 of d2, so reading "d2" shows that neither entry was
    // applied: not the one in d1, nor the one in the directory that the score link leads to.
    RecordFiles second(dir / "d2");
    EXPECT_EQ(second.readRecord().name, "d2");
    EXPECT_EQ(get("scores/d2"), " 10 \r\n");
    RecordFiles first(dir / "d1");
    EXPECT_EQ(first.readRecord().name, "Ala");
    // The name is replaced in d1 itself while the score goes through the link into scores.
    EXPECT_EQ(get("d1/hi.dat"), "Ala\r\n");
    EXPECT_EQ(get("scores/d1"), " 20 \r\n");
    EXPECT_FALSE(fs::exists(dir / "d1/.zgadnij-record.new"));
    EXPECT_EQ(second.readRecord().name, "d2");
}

TEST_F(RecordFilesTest, AGoneDirectoryIsReported) {
    fs::create_directory(dir / "deleted");
    RecordFiles deleted(dir / "deleted");
    fs::remove(dir / "deleted");
    // The constructor must not throw for a path that does not exist, as it stands outside the try;
    // the failure is due at the first read.
    RecordFiles nowhere(dir / "gone");
    // One directory vanished after its object was built and the other was never there, but both
    // must give the same kind and error number.
    for (RecordFiles* records : {&deleted, &nowhere}) {
        try {
            records->readRecord();
            ADD_FAILURE() << "no failure";
        } catch (const RecordFileError& error) {
            EXPECT_EQ(error.kind(), RecordFileError::Kind::NoDirectory);
            EXPECT_EQ(error.error(), ENOENT);
        }
    }
}

}  // namespace
