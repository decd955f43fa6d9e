#pragma once
// The record between program runs: the name file ("hi.dat", any letter case) and the score
// file ("points.dat") in the record directory (README, "The record"). Every read and store is
// one short section under the record's lock (RecordDirectory.h); a store makes the whole new
// record last in an entry file first, so a stop at any point leaves the old record or the new
// one, and it never lowers the record.

#include <functional>
#include <string>

#include "records/Descriptor.h"
#include "records/RecordFileError.h"
#include "records/RecordFormat.h"

class RecordFiles {
  public:
    // Opens the record directory once and holds it by its handle; its path only names it in
    // reports from then on. `onLongWait` is called when another game has held the record for a
    // second.
    explicit RecordFiles(const std::string& directory, std::function<void()> onLongWait = {});
    // The working directory, opened as "." (so also one whose path cannot be found or opened)
    // and named by its path where it has one.
    static RecordFiles inWorkingDirectory(std::function<void()> onLongWait);
    RecordFiles(const RecordFiles&) = delete;
    RecordFiles& operator=(const RecordFiles&) = delete;

    // Reads "points.dat", then the name file; throws RecordFileError.
    Record readRecord();
    // Before a name is asked for: throws RecordFileError (Unwritable) when a new record could
    // not be stored here, so nobody types a name in vain.
    void checkWritable();
    // Stores the record unless the stored score is by now as high as `score`: false then, and
    // nothing changes. Throws RecordFileError when it cannot be stored; once its entry file is
    // whole the record is stored, and what cannot be put in place at once the next game does.
    bool writeRecord(const Text& name, Score score);

  private:
    RecordFiles(std::string shownAs, const char* opened, std::function<void()> onLongWait);

    std::string path_;
    Descriptor directory_;
    int openError_;  // the errno of its open, when that failed
    std::function<void()> onLongWait_;
};
