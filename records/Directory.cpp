/*
 * Does file work relative to an open directory handle, so that names keep meaning the same
 * directory after it is moved or the working directory changes. The constructor opens the handle,
 * and later calls resolve names against it. Operations that read, write or remove return 0 or an
 * errno value. `create` and `replace` sync the new file and then the directory, while `rewrite`
 * changes an existing file in place.
 */
#include "records/Directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/Bytes.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t largestRead = 16u << 20;  // nothing of a record is this far into a file

// Call it directly on the system call's result, before anything else can change errno.
int errorOf(bool ok) {
    return ok ? 0 : errno;
}

// Closes the descriptor on every way out of a file operation.
class OpenFile {
  public:
    explicit OpenFile(int fd) : fd_(fd) {}
    ~OpenFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor a second time.
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd() const { return fd_; }

  private:
    int fd_;
};

int writeAndSync(int fd, std::string_view bytes) {
    // A failure that left errno at 0 becomes EIO, because callers take 0 as success.
    if (!writeAll(fd, bytes)) return errno == 0 ? EIO : errno;
    return errorOf(::fsync(fd) == 0);
}

}  // namespace

// Does not throw when the open fails: `fd_` stays -1 and `gone` reports the saved error.
Directory::Directory(const fs::path& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat info {};
    if (fd_ < 0 || ::fstat(fd_, &info) != 0) {
        // Saved before the close, which may overwrite errno.
        openError_ = errno;
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        return;
    }
    device_ = info.st_dev;
    inode_ = info.st_ino;
    owner_ = info.st_uid;
    // Sticky and writable by everyone, as with mode 1777.
    sharedWithAll_ = (info.st_mode & S_ISVTX) && (info.st_mode & S_IWOTH);
}

Directory::~Directory() {
    if (fd_ >= 0) ::close(fd_);
}

Directory::Directory(Directory&& other) noexcept
    : fd_(other.fd_),
      openError_(other.openError_),
      device_(other.device_),
      inode_(other.inode_),
      owner_(other.owner_),
      sharedWithAll_(other.sharedWithAll_) {
    // Leaves the source's destructor nothing to close.
    other.fd_ = -1;
}

int Directory::gone() const {
    if (fd_ < 0) return openError_;
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return errno;
    // A deleted directory still opens while it is the working directory; it has no links.
    return info.st_nlink == 0 ? ENOENT : 0;
}

bool Directory::has(std::string_view name) const {
    struct stat info {};
    return status(name, false, info);
}

bool Directory::status(std::string_view name, bool followLink, struct stat& info) const {
    return ::fstatat(fd_, std::string(name).c_str(), &info, followLink ? 0 : AT_SYMLINK_NOFOLLOW) ==
           0;
}

// True only in a directory shared with all, for an entry owned by neither the effective user nor
// the directory's owner. An entry whose status cannot be read gives false.
bool Directory::plantedByOthers(std::string_view name, bool followLink) const {
    struct stat info {};
    return sharedWithAll_ && status(name, followLink, info) && info.st_uid != ::geteuid() &&
           info.st_uid != owner_;
}

std::vector<std::string> Directory::names() const {
    std::vector<std::string> names;
    // A descriptor of its own, with its own read position; `closedir` closes it and `fd_` stays
    // open. The listing includes "." and "..", and a failure gives an empty one.
    const int copy = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0) return names;
    DIR* listing = ::fdopendir(copy);
    if (listing == nullptr) {
        ::close(copy);
        return names;
    }
    while (const dirent* entry = ::readdir(listing)) names.emplace_back(entry->d_name);
    ::closedir(listing);
    return names;
}

fs::path Directory::linkTarget(std::string_view name) const {
    struct stat info {};
    if (::fstatat(fd_, std::string(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISLNK(info.st_mode))
        return {};
    // The system names the directory behind the handle wherever it is now.
    std::error_code ec;
    // The weak form accepts a target that does not exist; a failed resolution gives an empty path,
    // as does a name that is no link.
    const fs::path end = fs::weakly_canonical(
        fs::path("/proc/self/fd") / std::to_string(fd_) / std::string(name), ec);
    return ec ? fs::path() : end;
}

int Directory::read(std::string_view name, std::string& bytes, bool followLink) const {
    const int noFollow = followLink ? 0 : O_NOFOLLOW;
    // O_NONBLOCK keeps the open from waiting on a pipe without a writer; the type check below then
    // turns away whatever is not a regular file.
    const OpenFile file(::openat(fd_, std::string(name).c_str(),
                                 O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | noFollow));
    if (file.fd() < 0) return errno;
    struct stat info {};
    if (::fstat(file.fd(), &info) != 0) return errno;
    if (!S_ISREG(info.st_mode)) return S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    bytes.clear();
    char buffer[65536];
    // The limit is tested before each read, so a longer file is cut short and still returns 0, and
    // `bytes` may pass the limit by less than one buffer.
    while (bytes.size() < largestRead) {
        const ssize_t n = ::read(file.fd(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return 0;
}

int Directory::create(std::string_view name, std::string_view bytes) const {
    // O_EXCL makes an existing name fail with EEXIST, so the removal below only ever follows a
    // file made here.
    const OpenFile file(::openat(fd_, std::string(name).c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.fd() < 0) return errno;
    if (const int error = writeAndSync(file.fd(), bytes)) {
        remove(name);
        return error;
    }
    sync();
    return 0;
}

int Directory::replace(std::string_view name, std::string_view bytes,
                       std::string_view temporary) const {
    const std::string temp(temporary);
    // A leftover temporary would make the O_EXCL open fail.
    if (const int error = remove(temp)) return error;
    const OpenFile file(
        ::openat(fd_, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (file.fd() < 0) return errno;
    struct stat old {};
    if (::fstatat(fd_, std::string(name).c_str(), &old, 0) == 0) {
        // Ownership comes before the mode, since changing it can clear set-ID bits. If the owner
        // cannot be set, -1 leaves it alone and only the group is tried.
        if (::fchown(file.fd(), old.st_uid, old.st_gid) != 0)
            (void)!::fchown(file.fd(), static_cast<uid_t>(-1), old.st_gid);
        ::fchmod(file.fd(), old.st_mode & 07777);
    }
    // The data must be on disk before the rename, or a crash could leave the name on an incomplete
    // file.
    if (const int error = writeAndSync(file.fd(), bytes)) {
        remove(temp);
        return error;
    }
    if (::renameat(fd_, temp.c_str(), fd_, std::string(name).c_str()) != 0) {
        const int error = errno;
        remove(temp);
        return error;
    }
    sync();
    return 0;
}

// Keeps the same file, and with it the owner, mode and hard links; a missing file is an error, as
// nothing is created. Writing "35\n" over "1250\n" leaves "35\n0\n" until the truncate.
int Directory::rewrite(std::string_view name, std::string_view bytes) const {
    const OpenFile file(
        ::openat(fd_, std::string(name).c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (file.fd() < 0) return errno;
    struct stat info {};
    if (::fstat(file.fd(), &info) != 0) return errno;
    if (!S_ISREG(info.st_mode)) return EINVAL;
    // One write of a few bytes: a kill cannot cut it; a shorter file has the old tail after
    // the new line end until the truncate.
    if (::pwrite(file.fd(), bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
        return errno == 0 ? EIO : errno;
    // Syncs the new bytes before the old tail is cut off, then syncs the new length.
    if (::fsync(file.fd()) != 0) return errno;
    if (::ftruncate(file.fd(), static_cast<off_t>(bytes.size())) != 0) return errno;
    return errorOf(::fsync(file.fd()) == 0);
}

// A missing entry counts as removed. Unlinking a directory fails with EISDIR or EPERM depending on
// the system, so both lead to a second try, which removes only an empty directory.
int Directory::remove(std::string_view name) const {
    const std::string entry(name);
    if (::unlinkat(fd_, entry.c_str(), 0) == 0 || errno == ENOENT) return 0;
    if ((errno == EISDIR || errno == EPERM) && ::unlinkat(fd_, entry.c_str(), AT_REMOVEDIR) == 0)
        return 0;
    return errno;
}

// Makes a new or renamed entry durable, which syncing the file alone need not do. The result is
// dropped, so callers succeed regardless.
void Directory::sync() const {
    ::fsync(fd_);
}
