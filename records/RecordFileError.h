#pragma once
// Why the record could not be read or stored; the program cannot go on without it.

#include <filesystem>
#include <stdexcept>
#include <string>

class RecordFileError : public std::runtime_error {
  public:
    // NoDirectory: the directory the game plays in is gone or cannot be opened.
    enum class Kind { Missing, Empty, NotANumber, Unreadable, Unwritable, NoDirectory };
    RecordFileError(Kind kind, std::string file, std::filesystem::path directory, int error = 0)
        : std::runtime_error("record file " + file + " in " + directory.string()),
          kind(kind),
          file(std::move(file)),
          directory(std::move(directory)),
          error(error) {}
    Kind kind;
    std::string file;
    std::filesystem::path directory;
    int error;  // errno, for Unreadable, Unwritable and NoDirectory
};
