/*
 * Takes every directory's lock or none: each round blocks the stop signals, tries the locks
 * without waiting, and on meeting a busy one gives everything back before it sleeps. The object
 * keeps plain descriptor numbers, so the Directory objects must outlive it.
 */
#include "records/DirectoryLock.h"

#include <pthread.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

#include "common/StopSignals.h"

namespace {

// How long a game waits for another one quietly, and how often it tries again meanwhile.
constexpr auto patience = std::chrono::seconds(1);
constexpr auto retry = std::chrono::milliseconds(10);

}  // namespace

DirectoryLock::DirectoryLock(const std::vector<const Directory*>& directories,
                             const std::function<void()>& onLongWait) {
    std::vector<const Directory*> distinct = directories;
    const auto identity = [](const Directory* d) { return std::pair(d->device(), d->inode()); };
    std::sort(distinct.begin(), distinct.end(),
              [&](const Directory* a, const Directory* b) { return identity(a) < identity(b); });
    // Sorting has put equal device and inode pairs side by side, which unique() needs. Handles to
    // one directory collapse into one, since a second flock through a separately opened handle
    // would find the first in its way and wait for ever.
    distinct.erase(std::unique(distinct.begin(), distinct.end(),
                               [&](const Directory* a, const Directory* b) {
                                   return identity(a) == identity(b);
                               }),
                   distinct.end());

    const sigset_t stops = stopAndSuspendSignalSet();
    const auto start = std::chrono::steady_clock::now();
    bool told = false;
    for (;;) {
        // Blocked before the first flock, so no stop signal can arrive between taking a lock and
        // being shielded.
        pthread_sigmask(SIG_BLOCK, &stops, &previous_);
        bool busy = false;
        for (const Directory* directory : distinct) {
            if (::flock(directory->fd(), LOCK_EX | LOCK_NB) == 0)
                fds_.push_back(directory->fd());
            else if (errno == EWOULDBLOCK || errno == EINTR)
                busy = true;
            if (busy) break;
        }
        if (!busy) return;
        // Another game has it: nothing is held while this one waits, so it may be stopped.
        for (const int fd : fds_) ::flock(fd, LOCK_UN);
        fds_.clear();
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
        if (!told && std::chrono::steady_clock::now() - start > patience) {
            told = true;
            if (onLongWait) onLongWait();
        }
        std::this_thread::sleep_for(retry);
    }
}

DirectoryLock::~DirectoryLock() {
    // Unlock first: restoring the mask may deliver a waiting signal at once, and a game suspended
    // there would still hold the others up.
    for (auto it = fds_.rbegin(); it != fds_.rend(); ++it) ::flock(*it, LOCK_UN);
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}
