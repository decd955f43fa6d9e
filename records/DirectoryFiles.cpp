/*
 * Does the record's file work relative to directory descriptors. New files are filled and synced
 * under their own name, and replaceFile() builds on that with a temporary file that it renames
 * over the old one. Overwrite changes a file where it stands: open() keeps the old bytes, write()
 * claims room and covers them, and then finish() cuts the file to length or undo() restores it.
 */
#include "records/DirectoryFiles.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

#include "common/Bytes.h"

namespace {

constexpr std::size_t largestRead = 16u << 20;  // nothing of a record is this far into a file

int errorOf(bool ok) {
    return ok ? 0 : errno;
}

int readAll(int fd, std::string& bytes) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return errno;
    // Asked of the open descriptor, so the answer holds for the very file that is read. The
    // callers open with O_NONBLOCK, so a FIFO gets as far as this check instead of hanging the
    // open.
    if (!S_ISREG(info.st_mode)) return S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    bytes.clear();
    char buffer[65536];
    while (bytes.size() < largestRead) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n == 0 ? 0 : errno;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return 0;
}

// The offset is explicit because Overwrite has already read the same descriptor to its end and
// must write from byte 0. A short write goes on where it stopped: 4 of 10 bytes written leaves 6
// for offset 4.
int writeAt(int fd, std::string_view bytes) {
    for (off_t at = 0; !bytes.empty();) {
        const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), at);
        if (n < 0 && errno == EINTR) continue;
        // A return of zero sets no errno and would repeat for ever, so it counts as EIO.
        if (n <= 0) return n == 0 ? EIO : errno;
        bytes.remove_prefix(static_cast<std::size_t>(n));
        at += n;
    }
    return 0;
}

void adopt(int fd, const struct stat& like) {
    // Before the mode, as a change of owner may clear the set-id bits. An owner of -1 means
    // unchanged, so the second try gives the group alone.
    if (::fchown(fd, like.st_uid, like.st_gid) != 0)
        (void)!::fchown(fd, static_cast<uid_t>(-1), like.st_gid);
    ::fchmod(fd, like.st_mode & 07777);
}

int newFile(int directory, const std::string& name, std::string_view bytes,
            const struct stat* like) {
    const Descriptor file(::openat(directory, name.c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (file.get() < 0) return errno;
    if (like != nullptr) adopt(file.get(), *like);
    int error = writeAt(file.get(), bytes);
    if (error == 0) error = errorOf(::fsync(file.get()) == 0);
    // O_EXCL made sure that this call created the file, so nobody else's is removed here.
    if (error != 0) ::unlinkat(directory, name.c_str(), 0);
    return error;
}

}  // namespace

Descriptor::~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
}

int readFile(int directory, const std::string& name, std::string& bytes) {
    const Descriptor file(
        ::openat(directory, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    return file.get() < 0 ? errno : readAll(file.get(), bytes);
}

int createFile(int directory, const std::string& name, std::string_view bytes,
               const struct stat* like) {
    const int error = newFile(directory, name, bytes, like);
    if (error == 0) syncDirectory(directory);
    return error;
}

int replaceFile(int directory, const std::string& name, std::string_view bytes,
                const std::string& temporary) {
    // A temporary file left from before would make the exclusive create fail with EEXIST.
    removeOwnFile(directory, temporary);
    struct stat old {};
    const bool exists = ::fstatat(directory, name.c_str(), &old, 0) == 0;
    if (const int error = newFile(directory, temporary, bytes, exists ? &old : nullptr))
        return error;
    if (::renameat(directory, temporary.c_str(), directory, name.c_str()) != 0) {
        const int error = errno;
        ::unlinkat(directory, temporary.c_str(), 0);
        return error;
    }
    syncDirectory(directory);
    return 0;
}

void removeOwnFile(int directory, const std::string& name) {
    struct stat info {};
    if (::fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        plantedByOthers(directory, info))
        return;
    ::unlinkat(directory, name.c_str(), S_ISDIR(info.st_mode) ? AT_REMOVEDIR : 0);
}

void syncDirectory(int directory) {
    ::fsync(directory);
}

int refusesNewFiles(int directory) {
    return errorOf(::faccessat(directory, ".", W_OK | X_OK, AT_EACCESS) == 0);
}

bool plantedByOthers(int directory, const struct stat& info) {
    struct stat here {};
    // With a directory of mode 1777 owned by uid 0 and a player of uid 1000, an entry of uid 1001
    // counts as planted, one of uid 0 or 1000 does not.
    return ::fstat(directory, &here) == 0 && (here.st_mode & S_ISVTX) && (here.st_mode & S_IWOTH) &&
           info.st_uid != ::geteuid() && info.st_uid != here.st_uid;
}

int Overwrite::open(int directory, const std::string& name) {
    file_ = Descriptor(
        ::openat(directory, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    return file_.get() < 0 ? errno : readAll(file_.get(), old_);
}

int Overwrite::write(std::string_view bytes) {
    // The room first: within the file-size limit, and on the disk where the file system can
    // set it aside, so that nothing is written over unless all of it fits.
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        bytes.size() > limit.rlim_cur)
        return EFBIG;
    if (::fallocate(file_.get(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes.size())) != 0 &&
        errno != EOPNOTSUPP)
        return errno;
    // Set before the first byte goes out, so undo() also covers a write that broke off; the
    // returns above leave a fresh object's 0, and undo() then does nothing.
    size_ = bytes.size();
    // One write of a few bytes: a kill cannot cut it; the old tail stays after the new line
    // end until finish().
    if (const int error = writeAt(file_.get(), bytes)) return error;
    return errorOf(::fsync(file_.get()) == 0);
}

void Overwrite::undo() {
    if (size_ == 0) return;
    // Only the covered part needs restoring: 5 new bytes over 12 old ones leave the other 7 in
    // place. With 12 over 5, all 5 go back and the file is cut to 5.
    writeAt(file_.get(), std::string_view(old_).substr(0, size_));
    if (size_ > old_.size()) ::ftruncate(file_.get(), static_cast<off_t>(old_.size()));
    ::fsync(file_.get());
}

// Call it only after write() has succeeded: with size_ still 0 it would empty the file.
void Overwrite::finish() {
    ::ftruncate(file_.get(), static_cast<off_t>(size_));
    ::fsync(file_.get());
}
