#include "records/RecordDirectory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <map>
#include <thread>
#include <utility>

#include "records/RecordFormat.h"

namespace {

// How long a game waits for another one quietly, and how often it tries again meanwhile.
constexpr auto patience = std::chrono::seconds(1);
constexpr auto retry = std::chrono::milliseconds(10);

bool isNameFile(std::string_view name) {
    return std::ranges::equal(name, recordFormat::nameFile, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == y;
    });
}

bool stands(int directory, std::string_view name) {
    struct stat info {};
    return ::fstatat(directory, std::string(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

std::string nameFileIn(int directory) {
    // The usual spelling is one look; only a directory without it is read through.
    if (stands(directory, recordFormat::nameFile)) return std::string(recordFormat::nameFile);
    std::string first;
    DIR* listing = ::fdopendir(::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (listing == nullptr) return first;
    while (const dirent* entry = ::readdir(listing))
        if (isNameFile(entry->d_name) && (first.empty() || entry->d_name < first))
            first = entry->d_name;
    ::closedir(listing);
    return first;
}

bool holdsRecordFile(int directory) {
    return stands(directory, recordFormat::scoreFile) || !nameFileIn(directory).empty();
}

DirectoryLock::DirectoryLock(const std::vector<int>& directories,
                             const std::function<void()>& onLongWait) {
    std::map<std::pair<dev_t, ino_t>, int> distinct;
    for (const int fd : directories) {
        struct stat info {};
        if (::fstat(fd, &info) == 0) distinct.emplace(std::pair(info.st_dev, info.st_ino), fd);
    }
    const auto start = std::chrono::steady_clock::now();
    bool told = false;
    for (;;) {
        held_.emplace();
        bool busy = false;
        for (const auto& [identity, fd] : distinct) {
            // A file system that keeps no such locks (some network ones) is taken as it is.
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                locked_.push_back(fd);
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

void DirectoryLock::release() {
    for (auto fd = locked_.rbegin(); fd != locked_.rend(); ++fd) ::flock(*fd, LOCK_UN);
    locked_.clear();
    held_.reset();
}
