#pragma once
// The record store's file operations, relative to a directory's handle, so that a directory moved
// while the game runs keeps its record and one made at its old path is never touched. Functions
// that give an int give 0 or the errno of what failed.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/StopSignals.h"
#include "records/Descriptor.h"
#include "records/RecordTrust.h"

Descriptor openDirectory(const char* path);

// The name file's spelling in `directory`: "hi.dat", else the first in byte order of its other
// letter cases; empty when there is none. Whatever stands there counts (a dangling link or a
// directory too) as long as `counts`, when given, takes it.
std::string nameFileIn(int directory, const std::function<bool(const std::string&)>& counts = {});
// Whether `directory` holds either record file, by the same rule.
bool holdsRecordFile(int directory);

// The lock that games take turns through while they read or store the record: flock on the
// directories that hold it, which needs no write access and no file of its own. While it is held
// the stop signals wait, so no game ends or is suspended with the record half stored.
class DirectoryLock {
  public:
    // Each directory once, in one order for every game; while another game has one of them,
    // nothing is held, so games never wait in a circle and a waiting game may be stopped.
    // `onLongWait` is called once the wait has lasted a second.
    DirectoryLock(const std::vector<int>& directories, const std::function<void()>& onLongWait);
    ~DirectoryLock() { release(); }
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;

  private:
    void release();

    std::optional<StopSignalsHeld> held_;
    std::vector<int> locked_;
};

// A plain file's first `limit` bytes after any of `skipped` that it starts with (EISDIR or
// EINVAL for anything else). A link is not followed (ELOOP) unless `links` says so: the record
// files' links are followed once, where it is decided whether they count (RecordPlaces.h).
enum class Links { notFollowed, followed };
int readFile(int directory, const std::string& name, std::string& bytes,
             Links links = Links::notFollowed, std::size_t limit = 16u << 20,
             std::string_view skipped = {});
int readAll(int fd, std::string& bytes, std::size_t limit = 16u << 20,
            std::string_view skipped = {});
// Writes `bytes` over the file's first bytes, cuts it to `length` where that is given, syncs it.
int overwrite(int fd, std::string_view bytes, std::optional<std::size_t> length = {});
// Makes the new file `name` hold `bytes`, synced, or leaves nothing. It takes the permission
// bits, owner and group of the file `like` where the system allows, umask notwithstanding, so
// that whoever may change that file may also read and finish this one.
int createFile(int directory, const std::string& name, std::string_view bytes,
               const std::string& like);
// Makes `name` hold `bytes` in one step, by the new file `temporary` (made as createFile makes
// it, like `name`) renamed over it, or leaves nothing new.
int replaceFile(int directory, const std::string& temporary, const std::string& name,
                std::string_view bytes);
// Removes one of the game's own files: only a plain file, made by one who may change `record`.
void removeOwnFile(int directory, const std::string& name, const std::vector<FileAt>& record);
