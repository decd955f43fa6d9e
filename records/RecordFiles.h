#pragma once
// The record between program runs: two small files in the record directory.
//   name file  "hi.dat" (any letter case): the record holder's name, Mazovia bytes, CR LF
//   score file "points.dat": the score in the number display form (" 120 "), CR LF
// A record is never left half-written: the new files are written in full beside the old ones,
// synced, and renamed over them, and a record entry cut short at any moment leaves either the
// old record or the new one (see writeRecord).

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

#include "common/Mazovia.h"
#include "common/NumberForm.h"

// Why the record could not be read or stored; the program cannot go on without it.
class RecordFileError : public std::runtime_error {
  public:
    enum class Kind { Missing, Empty, NotANumber, Unreadable, Unwritable };
    RecordFileError(Kind kind, std::string file, std::filesystem::path directory, int error = 0);
    Kind kind;
    std::string file;
    std::filesystem::path directory;
    int error;  // errno, for Unreadable and Unwritable
};

struct Record {
    Text name;
    Score score = 0;
};

class RecordFiles {
  public:
    explicit RecordFiles(std::filesystem::path directory);
    ~RecordFiles();
    RecordFiles(const RecordFiles&) = delete;
    RecordFiles& operator=(const RecordFiles&) = delete;

    // Reads "points.dat", then the name file; throws RecordFileError.
    Record readRecord();
    // Closes the files of an unfinished record entry and drops what they held.
    void closeAll();
    // Starts a record entry: the new name file and then the new score file are created, empty,
    // beside the stored ones, which stay untouched until writeRecord.
    void createRecordFiles();
    // Writes the name line and the score line and puts both files in place of the old ones.
    void writeRecord(const Text& name, Score score);

    // The name in a name file's bytes: the first field, from the first non-blank to a comma or
    // the line's end; none in an empty file.
    static std::optional<Text> firstField(std::string_view bytes);
    // The score in a score file's bytes: the first number, after any blanks and line ends.
    static std::variant<Score, RecordFileError::Kind> firstNumber(std::string_view bytes);

    static constexpr std::string_view nameFile = "hi.dat";
    static constexpr std::string_view nameFileWritten = "HI.DAT";
    static constexpr std::string_view scoreFile = "points.dat";

  private:
    std::filesystem::path nameFilePath() const;
    void finishInterruptedEntry();

    std::filesystem::path directory_;
    int newNameFd_ = -1;
    int newScoreFd_ = -1;
};
