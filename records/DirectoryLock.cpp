#include "records/DirectoryLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <tuple>

#include "records/RecordFileError.h"

namespace fs = std::filesystem;

namespace {

struct OpenDirectory {
    int fd;
    dev_t device;
    ino_t inode;
};

}  // namespace

DirectoryLock::DirectoryLock(const fs::path& gameDirectory, const std::vector<fs::path>& others,
                             Mode mode) {
    std::vector<OpenDirectory> open;
    const auto add = [&](const fs::path& directory, bool isGames) {
        const int fd =
            ::open(directory.empty() ? "" : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat info {};
        // A deleted directory still opens while it is the working directory; it has no links.
        const int error = fd < 0                    ? errno
                          : ::fstat(fd, &info) != 0 ? errno
                          : info.st_nlink == 0      ? ENOENT
                                                    : 0;
        if (error != 0) {
            if (fd >= 0) ::close(fd);
            if (!isGames) return;
            for (const auto& d : open) ::close(d.fd);
            throw RecordFileError(RecordFileError::Kind::NoDirectory, "", gameDirectory, error);
        }
        const bool known = std::ranges::any_of(open, [&](const OpenDirectory& d) {
            return d.device == info.st_dev && d.inode == info.st_ino;
        });
        if (known) {
            ::close(fd);
            return;
        }
        open.push_back({fd, info.st_dev, info.st_ino});
    };
    add(gameDirectory, true);
    for (const auto& other : others) add(other, false);
    std::ranges::sort(open, {}, [](const OpenDirectory& d) { return std::tie(d.device, d.inode); });
    const int operation = mode == Mode::Shared ? LOCK_SH : LOCK_EX;
    for (const auto& d : open) {
        while (::flock(d.fd, operation) != 0 && errno == EINTR) {
        }
        fds_.push_back(d.fd);
    }
}

DirectoryLock::~DirectoryLock() {
    for (auto it = fds_.rbegin(); it != fds_.rend(); ++it) ::close(*it);
}

void syncDirectory(const fs::path& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}
