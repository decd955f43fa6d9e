#pragma once
// The record store's file operations, each relative to the handle of the directory that holds
// the file, so a directory moved while the game runs keeps its record and one made at its old
// path is never touched. Those that give an int give 0 or the errno of what failed.

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <utility>

// An open descriptor, closed when it goes.
class Descriptor {
  public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor();
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

// Reads a plain file in full (EISDIR or EINVAL for anything that is not one).
int readFile(int directory, const std::string& name, std::string& bytes);
// Makes the new file `name` hold `bytes` for good (the file and its entry synced). It takes the
// permission bits, owner and group of `like` where the system allows, umask notwithstanding, so
// that whoever may change the record may also read and finish what it holds. A write that
// fails leaves nothing behind.
int createFile(int directory, const std::string& name, std::string_view bytes,
               const struct stat* like);
// Puts `bytes` in place of the file `name` in one rename, through the new file `temporary`,
// which takes the old file's bits, owner and group.
int replaceFile(int directory, const std::string& name, std::string_view bytes,
                const std::string& temporary);
// Removes one of the game's own files (a missing one is no failure), but in a directory that
// anybody may write not one that somebody else put there.
void removeOwnFile(int directory, const std::string& name);
// Makes the directory's entries (a create, a rename, a removal) last through a power cut.
void syncDirectory(int directory);
// 0 when the player may make new files in `directory`, else why not.
int refusesNewFiles(int directory);
// In a sticky directory that anybody may write, as /tmp is: whether the entry `info` is
// somebody else's than the player's or the directory owner's. The game follows such a link and
// writes into such a file no more than the kernel's own protections would.
bool plantedByOthers(int directory, const struct stat& info);

// A record file written where it stands, for when no new file can be made. The new bytes go
// over the old ones from the start, and the file is cut to them only by finish(), once every
// file of the record is written, so its first line is whole at every moment. Room is claimed
// before anything is written over, and undo() puts back the bytes that a write covered.
class Overwrite {
  public:
    int open(int directory, const std::string& name);
    int write(std::string_view bytes);
    void undo();
    void finish();

  private:
    Descriptor file_;
    std::string old_;
    std::size_t size_ = 0;
};
