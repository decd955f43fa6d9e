#pragma once
// The record between program runs: two small files in the record directory.
//   name file  "hi.dat" (any letter case): the record holder's name, Mazovia bytes, CR LF
//   score file "points.dat": the score in the number display form (" 120 "), CR LF
// Every read and every store is one short section under the directory's lock, so games in one
// directory never see or leave one record's name with another's score; a store first makes the
// whole new record last in an entry file, so a stop at any point leaves the old record or the
// new one, and the next game finishes what a stopped one began.

#include <filesystem>
#include <functional>

#include "common/Mazovia.h"
#include "common/NumberForm.h"
#include "records/Directory.h"
#include "records/RecordFileError.h"

struct Record {
    Text name;
    Score score = 0;
};

class RecordFiles {
  public:
    // Opens the record directory once; its path only names it in reports from then on.
    // `onLongWait` is called when another game has held the record for a second.
    explicit RecordFiles(const std::filesystem::path& directory,
                         std::function<void()> onLongWait = {});
    // The working directory, opened as "." (so also one whose path cannot be found or opened)
    // and named by its path where it has one.
    static RecordFiles inWorkingDirectory(std::function<void()> onLongWait);

    // Reads "points.dat", then the name file; throws RecordFileError.
    Record readRecord();
    // Before a name is asked for: throws RecordFileError (Unwritable) when a new record could
    // not be stored here, so nobody types a name in vain.
    void checkWritable();
    // Stores the record unless the stored score is by now as high as `score`: false then, and
    // nothing changes. Throws RecordFileError when it cannot be stored.
    bool writeRecord(const Text& name, Score score);

  private:
    RecordFiles(std::filesystem::path shownAs, Directory directory,
                std::function<void()> onLongWait);

    std::filesystem::path path_;
    Directory directory_;
    std::function<void()> onLongWait_;
};
