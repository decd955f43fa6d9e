#pragma once
// The record between program runs: two small files in the record directory.
//   name file  "hi.dat" (any letter case): the record holder's name, Mazovia bytes, CR LF
//   score file "points.dat": the score in the number display form (" 120 "), CR LF
// A record is never left half-written: the new files are written in full beside the old ones,
// synced, and renamed over them, and a record entry cut short at any moment leaves either the
// old record or the new one (see writeRecord).
//
// Several games may play in one directory at once. Each reads the record under a shared lock
// on the directory and replaces it under an exclusive one, after reading the stored score
// again: a record that another game has beaten meanwhile is kept, never lowered. Each entry's
// new files are its own. A record file that is a symlink is replaced where the link points;
// a replaced file keeps its permission bits, owner and group. A record file that the player
// cannot write is not replaced. In a directory that takes no new files, writable record files
// are rewritten in place instead (with no promise through a power cut).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/Mazovia.h"
#include "common/NumberForm.h"
#include "records/RecordFileError.h"

struct Record {
    Text name;
    Score score = 0;
};

class RecordFiles {
  public:
    // An empty directory stands for one that could not be found (a deleted working directory);
    // every record operation then fails with NoDirectory.
    explicit RecordFiles(std::filesystem::path directory);
    ~RecordFiles();
    RecordFiles(const RecordFiles&) = delete;
    RecordFiles& operator=(const RecordFiles&) = delete;

    // Reads "points.dat", then the name file; throws RecordFileError. Finishes or drops first
    // what record entries of ended games left behind.
    Record readRecord();
    // Closes the files of an unfinished record entry and drops what they held.
    void closeAll();
    // Starts a record entry: the new name file and then the new score file are created, empty,
    // beside the stored ones, which stay untouched until writeRecord.
    void createRecordFiles();
    // Writes the name line and the score line and puts both files in place of the old ones,
    // unless the stored score is by now as high as `score`: false then, and nothing changes.
    bool writeRecord(const Text& name, Score score);

  private:
    // Where the two record files really are, symlinks followed.
    struct Places {
        std::filesystem::path name;  // as found in the directory
        std::filesystem::path nameTarget;
        std::filesystem::path scoreTarget;
        std::vector<std::filesystem::path> directories;  // the game's and the targets'
    };
    Places places() const;
    std::filesystem::path nameFilePath() const;
    Record readUnlocked(const Places& where) const;
    [[noreturn]] void failWrite(const std::filesystem::path& file, int error);

    std::filesystem::path directory_;
    // The entry under way: its files (beside the targets), or with inPlace_ the record files
    // themselves, opened for writing in a directory that takes no new files.
    Places entry_;
    int newNameFd_ = -1;
    int newScoreFd_ = -1;
    std::filesystem::path newNamePath_;
    std::filesystem::path newScorePath_;
    bool inPlace_ = false;
};
