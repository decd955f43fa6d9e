#pragma once
// A directory that holds a record, as every record operation meets it, and as a first start
// that gives a directory its starting pair must: its lock, and which of its entries is the
// name file. Both work on the directory's handle (an open descriptor of it).

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/StopSignals.h"

// The name file's spelling in `directory`: "hi.dat" when it stands there, else the first, in
// byte order, of the names that differ from it only in letter case (a file system that tells
// case apart may hold any); empty when there is none. Whatever stands under the name counts: a
// dangling link, a directory.
std::string nameFileIn(int directory);
// Whether `directory` holds either record file, by the same rule.
bool holdsRecordFile(int directory);

// The lock that games in one directory take turns through: flock on the directories that hold
// the record (the game's and those its record files link into), exclusive, for the moment of
// reading or storing the record and never while a player types. It needs no write access and
// no file of its own. While it is held the stop signals wait, so no game ends or is suspended
// with the record half stored or the others held up.
class DirectoryLock {
  public:
    // Takes the lock on each directory once, however many of the handles lead to it (a link
    // may lead back into the game's own), in one order for every game. Nothing is held while
    // another game has one of them, so games never wait on each other in a circle, and a game
    // may be stopped or ended while it waits; `onLongWait` is called once when that has lasted
    // longer than a second.
    DirectoryLock(const std::vector<int>& directories, const std::function<void()>& onLongWait);
    ~DirectoryLock() { release(); }
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;

  private:
    void release();

    std::optional<StopSignalsHeld> held_;
    std::vector<int> locked_;
};
