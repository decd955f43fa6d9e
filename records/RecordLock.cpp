#include "records/RecordLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <thread>

#include "records/RecordFileError.h"
#include "records/RecordFormat.h"

namespace {

// How long a game waits for another one quietly, and how often it tries again meanwhile.
constexpr auto patience = std::chrono::seconds(1);
constexpr auto retry = std::chrono::milliseconds(10);

const std::string lockName(recordFormat::lockFile);

// The write bits of the users of `group` and of all others, as far as `mode` gives them.
mode_t writersIn(mode_t mode, gid_t modeGroup, gid_t group) {
    return mode & (S_IWOTH | (modeGroup == group ? S_IWGRP : 0));
}

// Read and write for each class of users who may change every record file: write it, or
// replace it in a directory that is not sticky, or make it where it is not yet. A class that
// may not gets no read access either, since anybody who may open the lock file may hold it.
mode_t lockMode(const std::vector<FileAt>& record, gid_t lockGroup) {
    mode_t writers = S_IWGRP | S_IWOTH;
    for (const FileAt& file : record) {
        struct stat in {};
        struct stat info {};
        if (::fstat(file.directory, &in) != 0) return S_IRUSR | S_IWUSR;
        const mode_t replacers = writersIn(in.st_mode, in.st_gid, lockGroup);
        if (::fstatat(file.directory, file.name.c_str(), &info, 0) != 0)
            writers &= replacers;
        else
            writers &= writersIn(info.st_mode, info.st_gid, lockGroup) |
                       (in.st_mode & S_ISVTX ? 0 : replacers);
    }
    writers |= S_IWUSR;
    return writers | writers << 1;
}

// Gives the lock file the record's owner (where the system allows) and group and the mode that
// goes with them, so that it follows the record files when their mode or group changes.
void keepInStep(int lock, const std::vector<FileAt>& record, bool made) {
    struct stat info {};
    if (::fstat(lock, &info) != 0) return;
    if (info.st_uid != ::geteuid() && ::geteuid() != 0) return;
    struct stat model {};
    bool hasModel = false;  // the score file, else the name file
    for (auto file = record.rbegin(); file != record.rend() && !hasModel; ++file)
        hasModel = ::fstatat(file->directory, file->name.c_str(), &model, 0) == 0 &&
                   S_ISREG(model.st_mode);
    if (hasModel && (info.st_gid != model.st_gid || (made && info.st_uid != model.st_uid))) {
        // Nobody of the old group keeps access while the group changes.
        ::fchmod(lock, S_IRUSR | S_IWUSR);
        if ((made && ::fchown(lock, model.st_uid, model.st_gid) == 0) ||
            ::fchown(lock, static_cast<uid_t>(-1), model.st_gid) == 0)
            info.st_gid = model.st_gid;
        info.st_mode = 0;
    }
    const mode_t wanted = lockMode(record, info.st_gid);
    if ((info.st_mode & 07777) != wanted) ::fchmod(lock, wanted);
}

// What this game locks in `directory`: its lock file, made when there is none and this game
// may change the record; the directory itself where none can be opened or made. A lock file that a
// user made who may not change the record is refused: whatever else the game locked, that user
// could hold too.
Descriptor lockObject(int directory, const std::vector<FileAt>& record,
                      const std::string& shownAs) {
    constexpr int opening = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    for (;;) {
        bool made = false;
        Descriptor file(::openat(directory, lockName.c_str(), opening));
        // Made only by a game that may change the record: any other's would not count.
        if (file.get() < 0 && errno == ENOENT && playerMayChange(record)) {
            // Born with the mode its group will have, whatever the umask: a game stopped right
            // after making it leaves no lock file that the others may not open.
            struct stat in {};
            const gid_t group =
                ::fstat(directory, &in) == 0 && in.st_mode & S_ISGID ? in.st_gid : ::getegid();
            const mode_t umask = ::umask(0);
            file = Descriptor(::openat(directory, lockName.c_str(), opening | O_CREAT | O_EXCL,
                                       lockMode(record, group)));
            ::umask(umask);
            if (file.get() < 0 && errno == EEXIST) continue;  // another game made it first
            made = file.get() >= 0;
        }
        struct stat info {};
        if (::fstatat(directory, lockName.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            !madeByOneWhoMayChange(directory, lockName, record))
            throw RecordFileError(RecordFileError::Kind::OthersFile, lockName, shownAs, 0);
        if (file.get() >= 0 && ::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode)) {
            keepInStep(file.get(), record, made);
            return file;
        }
        return Descriptor(::fcntl(directory, F_DUPFD_CLOEXEC, 0));
    }
}

}  // namespace

RecordLock::RecordLock(const std::vector<int>& directories, const std::vector<FileAt>& record,
                       const std::string& shownAs, const std::function<void()>& onLongWait) {
    std::map<std::pair<dev_t, ino_t>, int> distinct;
    for (const int fd : directories) {
        struct stat info {};
        if (::fstat(fd, &info) == 0) distinct.emplace(std::pair(info.st_dev, info.st_ino), fd);
    }
    for (const auto& [identity, fd] : distinct) objects_.push_back(lockObject(fd, record, shownAs));
    const auto start = std::chrono::steady_clock::now();
    bool told = false;
    for (;;) {
        held_.emplace();
        bool busy = false;
        for (const Descriptor& object : objects_) {
            // A file system that keeps no such locks (some network ones) is taken as it is.
            if (::flock(object.get(), LOCK_EX | LOCK_NB) == 0) {
                locked_.push_back(object.get());
            } else if (errno == EWOULDBLOCK || errno == EINTR) {
                busy = true;
                break;
            }
        }
        if (!busy) return;
        // Another game has it: nothing is held while this one waits, so it may be stopped.
        release();
        if (!told && std::chrono::steady_clock::now() - start > patience) {
            told = true;
            if (onLongWait) onLongWait();
        }
        std::this_thread::sleep_for(retry);
    }
}

void RecordLock::release() {
    for (auto fd = locked_.rbegin(); fd != locked_.rend(); ++fd) ::flock(*fd, LOCK_UN);
    locked_.clear();
    held_.reset();
}
