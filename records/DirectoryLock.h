#pragma once
// The lock that games in one directory take turns through: flock on the directories that hold
// the record (the game's and those its record files link into), exclusive, for the moment of
// reading or storing the record and never while a player types. It needs no write access and
// no file of its own. While it is held the stop signals wait, so no game ends or is suspended
// with the record half stored or the others held up.

#include <signal.h>

#include <functional>
#include <vector>

#include "records/Directory.h"

class DirectoryLock {
  public:
    // Takes the lock on each directory once, however many of the handles lead to it (a link
    // may lead back into the game's own). Nothing is held while another game has one of them,
    // so games never wait on each other in a circle, and a game may be stopped or ended while
    // it waits; `onLongWait` is called once when that has lasted longer than a second.
    DirectoryLock(const std::vector<const Directory*>& directories,
                  const std::function<void()>& onLongWait);
    ~DirectoryLock();
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;

  private:
    std::vector<int> fds_;
    sigset_t previous_{};
};
