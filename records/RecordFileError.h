#pragma once
// Why the record could not be read or stored; the program cannot go on without it.

#include <stdexcept>
#include <string>

class RecordFileError : public std::runtime_error {
  public:
    enum class Kind {
        Missing,
        ScoreFileMissing,  // missing beside a name file, so only it is to be copied in
        Empty,
        NotANumber,
        Unreadable,
        Unwritable,
        ReadOnly,     // no write permission for anyone
        NoDirectory,  // the directory played in is gone or cannot be opened
        NoHome,       // the player's directory: no absolute HOME to find it by
        NotMade,      // the player's `directory` (or a parent of it) cannot be made
        NotSeeded,    // the starting `file` cannot be copied into the player's directory
        OthersFile    // made by a user who may not change the record (RecordTrust.h)
    };
    RecordFileError(Kind kind, std::string file, std::string directory, int error = 0)
        : std::runtime_error("record file " + file + " in " + directory),
          kind_(kind),
          file_(std::move(file)),
          directory_(std::move(directory)),
          error_(error) {}

    Kind kind() const { return kind_; }
    const std::string& file() const { return file_; }
    // The directory's path as the game found it; empty when it had none.
    const std::string& directory() const { return directory_; }
    int error() const { return error_; }  // errno, for the kinds that come from a system call

  private:
    Kind kind_;
    std::string file_;
    std::string directory_;
    int error_;
};
