#pragma once
// A lock on the directories that hold the record, taken with flock on the directories
// themselves, so it needs no write access and no file of its own. Games in one directory read
// the record under a shared lock and replace it under an exclusive one; none of them holds it
// while a player types.

#include <filesystem>
#include <vector>

class DirectoryLock {
  public:
    enum class Mode { Shared, Exclusive };
    // Locks the game's directory and the others given (those of symlinked record files), in
    // one fixed order so that games never wait on each other in a circle. Throws
    // RecordFileError (NoDirectory) when the game's directory is gone or cannot be opened.
    DirectoryLock(const std::filesystem::path& gameDirectory,
                  const std::vector<std::filesystem::path>& others, Mode mode);
    ~DirectoryLock();
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;

  private:
    std::vector<int> fds_;
};

// Makes the directory's entries (a rename in it) last through a power cut.
void syncDirectory(const std::filesystem::path& directory);
