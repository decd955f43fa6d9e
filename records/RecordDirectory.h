#pragma once
// The record's lock and the record store's file operations, relative to a directory's handle, so
// that a directory moved while the game runs keeps its record and one made at its old path is
// never touched. Functions that give an int give 0 or the errno of what failed.

#include <sys/stat.h>

#include <algorithm>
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
// directory too); `counts`, when given, decides instead, and takes nothing that is not there.
std::string nameFileIn(int directory, const std::function<bool(const std::string&)>& counts = {});
// Whether `directory` holds either record file, by the same rule.
bool holdsRecordFile(int directory);

// Opens a record file for writing where it stands, as the lock and a store in place do: no
// link followed, and only a plain file (EINVAL for anything else); `info`, when given, gets its
// status.
int openForWriting(int directory, const std::string& name, Descriptor& file,
                   struct stat* info = nullptr);

// The lock that games take turns through while they read or store the record: a write lock of
// the open file (F_OFD_SETLK) on each record file, which the kernel gives only on a file open
// for writing, so only one who may change the record in place anyway can make a game wait.
// While it is held the stop signals wait, so no game ends or stops with the record half stored.
class RecordLock {
  public:
    // All of `files` that are there or none, each file once (two names of one file are one
    // lock), so games never wait in a circle and a waiting game holds nothing; then each name
    // must still lead to the file held (a store may have renamed a new one in), or it starts
    // again. `onLongWait` is called once the wait has lasted a second. Where one of them cannot
    // be opened for writing, nothing is held, at once.
    RecordLock(const std::vector<FileAt>& files, const std::function<void()>& onLongWait);
    // Locks a new file of the store's before it takes a record file's name, and holds it to
    // the end, so that a game that finds it there waits: 0 or why it cannot.
    int hold(Descriptor file);
    bool holdsAny() const {
        return !renamed_.empty() ||
               std::ranges::any_of(opened_, [](auto& f) { return f.get() >= 0; });
    }
    // The file that the `i`th name led to when the lock was taken, open for reading and writing
    // (-1: it was not there), as long as no new file of the store's took a name since: else -1,
    // as the name may lead to the new one.
    int fileAt(std::size_t i) const {
        return i < opened_.size() && renamed_.empty() ? opened_[i].get() : -1;
    }

    bool unwritable = false;  // one of the files cannot be opened for writing

  private:
    bool take(const std::vector<FileAt>& files);

    std::optional<StopSignalsHeld> held_;
    std::vector<Descriptor> opened_;   // each name's file, locked once
    std::vector<Descriptor> renamed_;  // the store's new files
};

// A plain file's first `limit` bytes after any of `skipped` that it starts with (EISDIR or
// EINVAL for anything else). A link is not followed (ELOOP) unless `links` says so: the record
// files' links are followed once, where it is decided whether they count (RecordPlaces.h).
enum class Links { notFollowed, followed };
int readFile(int directory, const std::string& name, std::string& bytes,
             Links links = Links::notFollowed, std::size_t limit = 16u << 20,
             std::string_view skipped = {});
// The same from the start of an open file known to be a plain one, wherever its offset stands.
int readFrom(int fd, std::string& bytes, std::size_t limit, std::string_view skipped = {});
// Writes `bytes` over the file's first bytes, cuts it to `length` where that is given, syncs it.
int overwrite(int fd, std::string_view bytes, std::optional<std::size_t> length = {});
// Makes the new file `name` hold `bytes`, synced, or leaves nothing; `made`, when given, keeps
// it open. It takes the permission bits, owner and group of the file `like` where the system
// allows, umask notwithstanding, so that whoever may change that file may also read and finish
// this one.
int createFile(int directory, const std::string& name, std::string_view bytes,
               const std::string& like, Descriptor* made = nullptr);
// Makes `name` hold `bytes` in one step, by the new file `temporary` (made as createFile makes
// it, like `name`, and held by `lock`) renamed over it, or leaves nothing new.
int replaceFile(int directory, const std::string& temporary, const std::string& name,
                std::string_view bytes, RecordLock& lock);
// Makes each of two files hold its bytes, in turn, by replaceFile through the new file beside it
// (first cleared away where a stopped game left it), each directory synced after: 0, or the
// errno of the first that could not be put, with `failed` its index; what was put stays.
struct Replacement {
    FileAt file;
    std::string_view bytes;
    const std::string& temporary;
};
int replaceEach(const Replacement (&files)[2], const std::vector<FileAt>& record, RecordLock& lock,
                std::size_t& failed);
// Removes one of the game's own files: only a plain file, made by one who may change `record`.
void removeOwnFile(int directory, const std::string& name, const std::vector<FileAt>& record);
// Removes a new file that a stopped store left, as removeOwnFile does, but never one that a
// store under way holds (RecordLock::hold): that may be another record's, whose file lies in
// the same directory. It is held while it is removed, so no store takes it up meanwhile.
void removeLeftOverFile(int directory, const std::string& name, const std::vector<FileAt>& record);
