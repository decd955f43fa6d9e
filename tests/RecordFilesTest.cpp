#include "records/RecordFiles.h"

#include <gtest/gtest.h>

#include "tests/TempDirectory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <limits>

namespace fs = std::filesystem;

namespace {

class RecordFilesTest : public ::testing::Test {
  protected:
    void put(const std::string& file, const std::string& bytes) { temp.put(file, bytes); }
    std::string get(const std::string& file) { return temp.get(file); }
    std::vector<std::string> files() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
        std::ranges::sort(names);
        return names;
    }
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

    TempDirectory temp;
    const fs::path& dir = temp.path();
    std::string lastFailedFile;
};

TEST_F(RecordFilesTest, ReadsTheFirstFieldAndTheFirstNumber) {
    struct Case {
        std::string name;
        std::string score;
        std::string expectedName;
        Score expectedScore;
    };
    const Case cases[] = {
        {"Ola\r\n", " 120 \r\n", "Ola", 120},
        {"Kowalski, Jan\r\n", "45", "Kowalski", 45},
        {"   Ola\nBob\n", "\r\n  -7.5 , 3\n", "Ola", -7.5f},
        {"Ola   ", "+8", "Ola   ", 8},
        {"\r\n", " 0 \r\n", "", 0},
        {"\"Ola, Ela\"", "1e2xyz", "\"Ola", 0},  // score file fails below
        {std::string("Ja\x9e\0b\r\n", 6), " 3 \r\n", std::string("Ja\x9e\0b", 5), 3},
    };
    for (const auto& c : cases) {
        put("hi.dat", c.name);
        put("points.dat", c.score);
        RecordFiles records(dir);
        if (c.score == "1e2xyz") {
            EXPECT_EQ(failureOf(records), RecordFileError::Kind::NotANumber);
            continue;
        }
        const Record record = records.readRecord();
        EXPECT_EQ(record.name, c.expectedName) << c.name;
        EXPECT_EQ(record.score, c.expectedScore) << c.score;
    }
}

TEST_F(RecordFilesTest, WritesTheExactBytes) {
    put("hi.dat", "Stary\r\n");
    put("points.dat", " 5 \r\n");
    RecordFiles records(dir);
    records.createRecordFiles();
    records.writeRecord("Ola", 120);
    records.closeAll();
    EXPECT_EQ(get("hi.dat"), "Ola\r\n");
    EXPECT_EQ(get("points.dat"), " 120 \r\n");
    EXPECT_EQ(files(), (std::vector<std::string>{"hi.dat", "points.dat"}));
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
    RecordFiles records(dir);
    EXPECT_EQ(failureOf(records), Kind::Missing);
    EXPECT_EQ(lastFailedFile, "points.dat");  // the score file is opened first
    put("points.dat", " 1 \r\n");
    EXPECT_EQ(failureOf(records), Kind::Missing);
    EXPECT_EQ(lastFailedFile, "hi.dat");
    put("hi.dat", "");
    EXPECT_EQ(failureOf(records), Kind::Empty);
    EXPECT_EQ(lastFailedFile, "hi.dat");
    put("hi.dat", "Ola\r\n");
    put("points.dat", " \r\n \r\n");
    EXPECT_EQ(failureOf(records), Kind::Empty);
    EXPECT_EQ(lastFailedFile, "points.dat");
    put("points.dat", "abc\r\n");
    EXPECT_EQ(failureOf(records), Kind::NotANumber);
    put("points.dat", " nan \r\n");
    EXPECT_EQ(failureOf(records), Kind::NotANumber);
    fs::remove(dir / "points.dat");
    fs::create_directory(dir / "points.dat");
    EXPECT_EQ(failureOf(records), Kind::Unreadable);
    fs::remove(dir / "points.dat");
    fs::create_symlink(dir / "nowhere", dir / "points.dat");
    EXPECT_EQ(failureOf(records), Kind::Missing);
}

TEST_F(RecordFilesTest, TheNameFileIsFoundUnderAnyCaseAndKeptAsOne) {
    put("HI.DAT", "Ola\r\n");
    put("points.dat", " 10 \r\n");
    RecordFiles records(dir);
    EXPECT_EQ(records.readRecord().name, "Ola");
    put("Hi.Dat", "Ela\r\n");
    records.writeRecord("Ala", 20);
    EXPECT_EQ(files(), (std::vector<std::string>{"HI.DAT", "points.dat"}));
    EXPECT_EQ(get("HI.DAT"), "Ala\r\n");
}

TEST_F(RecordFilesTest, AnEntryCutShortLeavesTheOldRecord) {
    put("hi.dat", "Ola\r\n");
    put("points.dat", " 120 \r\n");
    {
        RecordFiles records(dir);
        records.readRecord();
        records.closeAll();
        records.createRecordFiles();
        // The name prompt is left without a name: the program ends here.
    }
    EXPECT_EQ(get("hi.dat"), "Ola\r\n");
    EXPECT_EQ(get("points.dat"), " 120 \r\n");
    EXPECT_EQ(files(), (std::vector<std::string>{"hi.dat", "points.dat"}));
}

TEST_F(RecordFilesTest, AKilledEntryIsFinishedOrDroppedWhole) {
    // Killed before anything was replaced: both new files are left, perhaps half written.
    put("hi.dat", "Ola\r\n");
    put("points.dat", " 120 \r\n");
    put(".zgadnij-hi.new", "Ela\r\n");
    put(".zgadnij-points.new", " 2");
    RecordFiles records(dir);
    Record record = records.readRecord();
    EXPECT_EQ(record.name, "Ola");
    EXPECT_EQ(record.score, 120);
    EXPECT_EQ(files(), (std::vector<std::string>{"hi.dat", "points.dat"}));

    // Killed between the two replacements: the name is new, the complete score file waits.
    put("hi.dat", "Ela\r\n");
    put(".zgadnij-points.new", " 200 \r\n");
    record = records.readRecord();
    EXPECT_EQ(record.name, "Ela");
    EXPECT_EQ(record.score, 200);
    EXPECT_EQ(files(), (std::vector<std::string>{"hi.dat", "points.dat"}));
}

TEST_F(RecordFilesTest, GamesInOneDirectoryNeverLowerTheRecord) {
    put("hi.dat", "Ola\r\n");
    put("points.dat", " 10 \r\n");
    RecordFiles first(dir), second(dir), third(dir);
    first.readRecord();
    second.readRecord();
    first.createRecordFiles();
    second.createRecordFiles();
    // A round start in a third game leaves the entries of the two living games alone.
    EXPECT_EQ(third.readRecord().score, 10);
    EXPECT_EQ(files().size(), 6u);
    EXPECT_TRUE(second.writeRecord("Ela", 200));
    EXPECT_FALSE(first.writeRecord("Ala", 150));  // no longer a record
    EXPECT_EQ(get("hi.dat"), "Ela\r\n");
    EXPECT_EQ(get("points.dat"), " 200 \r\n");
    EXPECT_FALSE(third.writeRecord("Iza", 200));  // a tie is no record either
    EXPECT_TRUE(third.writeRecord("Iza", 201));
    EXPECT_EQ(get("hi.dat"), "Iza\r\n");
    EXPECT_EQ(files(), (std::vector<std::string>{"hi.dat", "points.dat"}));
}

TEST_F(RecordFilesTest, WhatEndedGamesLeftIsFinishedOrDroppedWhole) {
    const std::string tag = "77-0123456789ab-";
    const std::string name = ".zgadnij-" + tag + "hi.new", score = ".zgadnij-" + tag + "points.new";
    struct Case {
        const char* what;
        std::function<void()> leave;
        Record expected;
    };
    const Case cases[] = {
        {"a pair, nothing replaced yet",
         [&] { put(name, "Ela\r\n"), put(score, " 200 \r\n"); },
         {"Ola", 120}},
        {"a lone whole score file: the name is in place",
         [&] { put("hi.dat", "Ela\r\n"), put(score, " 200 \r\n"); },
         {"Ela", 200}},
        {"a half-written score file", [&] { put(score, " 2"); }, {"Ola", 120}},
        {"a score file of two lines", [&] { put(score, " 2 \r\n 3 \r\n"); }, {"Ola", 120}},
        {"a symlink to /dev/zero",
         [&] { fs::create_symlink("/dev/zero", dir / score); },
         {"Ola", 120}},
        {"a symlink to another score file",
         [&] { put("other", " 999 \r\n"), fs::create_symlink(dir / "other", dir / score); },
         {"Ola", 120}},
        {"a directory", [&] { fs::create_directory(dir / score); }, {"Ola", 120}},
        {"a directory under the old name",
         [&] { fs::create_directory(dir / ".zgadnij-points.new"); },
         {"Ola", 120}},
        {"a pair under the old names",
         [&] { put(".zgadnij-hi.new", "Ela\r\n"), put(".zgadnij-points.new", " 2"); },
         {"Ola", 120}},
        {"a lone score file under the old name",
         [&] { put("hi.dat", "Ela\r\n"), put(".zgadnij-points.new", " 200 \r\n"); },
         {"Ela", 200}},
    };
    for (const auto& c : cases) {
        for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
        put("hi.dat", "Ola\r\n");
        put("points.dat", " 120 \r\n");
        c.leave();
        RecordFiles records(dir);
        const Record record = records.readRecord();
        EXPECT_EQ(record.name, c.expected.name) << c.what;
        EXPECT_EQ(record.score, c.expected.score) << c.what;
        std::vector<std::string> left = files();
        std::erase(left, "other");
        EXPECT_EQ(left, (std::vector<std::string>{"hi.dat", "points.dat"})) << c.what;
        if (fs::exists(dir / "other")) {
            EXPECT_EQ(get("other"), " 999 \r\n") << c.what;
        }
    }
}

TEST_F(RecordFilesTest, SymlinkedRecordFilesAreReplacedWhereTheyPoint) {
    const fs::path shared = dir / "shared";
    fs::create_directory(shared);
    temp.put("shared/hi.dat", "Ola\r\n");
    temp.put("shared/points.dat", " 10 \r\n");
    fs::permissions(shared / "hi.dat", fs::perms(0640));
    fs::permissions(shared / "points.dat", fs::perms(0660));
    const fs::path game = dir / "game";
    fs::create_directory(game);
    fs::create_symlink("../shared/hi.dat", game / "hi.dat");
    fs::create_symlink(shared / "points.dat", game / "points.dat");
    struct stat before {};
    ::stat((shared / "points.dat").c_str(), &before);

    RecordFiles records(game);
    EXPECT_EQ(records.readRecord().name, "Ola");
    records.createRecordFiles();
    EXPECT_TRUE(records.writeRecord("Ela", 20));
    EXPECT_TRUE(fs::is_symlink(game / "hi.dat"));
    EXPECT_TRUE(fs::is_symlink(game / "points.dat"));
    EXPECT_EQ(get("shared/hi.dat"), "Ela\r\n");
    EXPECT_EQ(get("shared/points.dat"), " 20 \r\n");
    EXPECT_EQ(fs::status(shared / "hi.dat").permissions(), fs::perms(0640));
    EXPECT_EQ(fs::status(shared / "points.dat").permissions(), fs::perms(0660));
    struct stat after {};
    ::stat((shared / "points.dat").c_str(), &after);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(std::distance(fs::directory_iterator(shared), fs::directory_iterator()), 2);
}

TEST_F(RecordFilesTest, AGoneDirectoryIsReported) {
    RecordFiles nowhere(dir / "gone");
    RecordFiles unknown{fs::path()};
    for (RecordFiles* records : {&nowhere, &unknown}) {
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
