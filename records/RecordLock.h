#pragma once
// The lock that games take turns through while they read or store the record.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/StopSignals.h"
#include "records/Descriptor.h"
#include "records/RecordTrust.h"

// flock on the lasting lock file of each directory that holds the record. A user may lock a
// file only if they may open it, and the lock file may be opened only by those who may change
// the record: its permission bits and group are the record's, with read access given only to
// whoever may write. So a user who may not change the record cannot make a game wait. Where a
// directory has no lock file and takes no new one, the directory itself is locked, as anybody
// who may read it can; a lock file another user made who may not change the record is refused
// (OthersFile). While the lock is held the stop signals wait, so no game ends or is suspended
// with the record half stored.
class RecordLock {
  public:
    // Each directory once, in one order for every game; while another game has one of them,
    // nothing is held, so games never wait in a circle and a waiting game may be stopped.
    // `record` is the record's files, which decide who may hold the lock; `shownAs` is the
    // directory's path for reports. `onLongWait` is called once the wait has lasted a second.
    RecordLock(const std::vector<int>& directories, const std::vector<FileAt>& record,
               const std::string& shownAs, const std::function<void()>& onLongWait);
    ~RecordLock() { release(); }
    RecordLock(const RecordLock&) = delete;
    RecordLock& operator=(const RecordLock&) = delete;

  private:
    void release();

    std::vector<Descriptor> objects_;
    std::optional<StopSignalsHeld> held_;
    std::vector<int> locked_;
};
