#include "records/RecordFiles.h"

#include <gtest/gtest.h>

#include "tests/TempDirectory.h"

#include <algorithm>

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
            lastFailedFile = error.file;
            return error.kind;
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
        4.5f);
    const Record back = records.readRecord();
    EXPECT_EQ(back.name,
              "\x9C"
              "ukasz");
    EXPECT_EQ(back.score, 4.5f);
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

}  // namespace
