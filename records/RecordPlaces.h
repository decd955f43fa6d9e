#pragma once
// Finding the record files of a directory, for one record operation, and reading their record.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/LongestEntry.h"
#include "records/Descriptor.h"
#include "records/RecordFileError.h"
#include "records/RecordFormat.h"
#include "records/RecordTrust.h"

// How much of each record file is read, whatever it holds: the name file's line and the mark an
// in-place store may leave after it; past the score file's blanks, more than any score line.
inline constexpr std::size_t nameFileRead = 3 * longestEntry;
inline constexpr std::size_t scoreFileRead = longestEntry;

// One record file, its link followed: a linked record file is replaced where the link points.
struct Place {
    Descriptor linked;        // the directory that a link leads into
    int directory;            // that one, or the record directory
    std::string name;         // in that directory
    std::string label;        // as the record directory shows it, for reports
    int openError = 0;        // the errno of following its link, when that failed
    bool othersFile = false;  // made by a user who may not change the record: not the record
};

struct Places {
    int recordDirectory;
    const std::string& shownAs;
    Place nameFile, scoreFile;

    // The files that one who may change the record may change.
    std::vector<FileAt> record() const {
        return {{nameFile.directory, nameFile.name}, {scoreFile.directory, scoreFile.name}};
    }
    [[noreturn]] void fail(RecordFileError::Kind kind, const std::string& file, int error) const {
        throw RecordFileError(kind, file, shownAs, error);
    }
};

class RecordLock;

// What one record operation under the lock has of the record files: the lock's descriptors,
// read through instead of opening each file again, and the name file's bytes once read, until
// the operation changes the files.
struct HeldFiles {
    const RecordLock* lock = nullptr;
    std::optional<std::string> nameBytes;
};

// The two record files in `recordDirectory` (-1: its open failed with `openError`), each
// through its link where that counts (RecordTrust.h). Throws RecordFileError (NoDirectory).
Places placesIn(int recordDirectory, int openError, const std::string& shownAs);

// The record in the two files' bytes; throws RecordFileError (Empty, NotANumber).
Record recordIn(const Places& places, const recordFormat::Lines& bytes);
// Whether a score file's bytes hold the score of a score line.
bool sameScore(std::string_view file, std::string_view line);
// Whether a mark in the name file, which tells what the score file holds, speaks for this
// record alone: the two files are the record directory's own (no link into another directory,
// no second hard link, so no other record shares either and judges the mark by its own score
// file), and may be written by the same users (one owner, one group, the same write bits), so
// that the mark says no more than its writer could have written into both.
bool markCounts(const Places& places);
// The lines that hold the record in the record files' bytes: after a store in place stopped
// before the score file held its new score, the old record in the name file's mark.
recordFormat::Lines recordLines(const Places& places, recordFormat::Lines files);
// Reads "points.dat", then the name file; throws RecordFileError.
Record readFiles(const Places& places, const HeldFiles& held = {});
// The score that the record files hold whole, none when they hold no record; throws for a file
// that cannot be read, as nothing is decided over a record that cannot be seen.
std::optional<Score> storedScore(const Places& places, const HeldFiles& held = {});
