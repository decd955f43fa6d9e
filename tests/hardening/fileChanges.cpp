// Preloaded into the game by the hardening tests (LD_PRELOAD) to watch and cut short its changes
// to the file system: a file opened with O_CREAT, a write to a regular file, a truncate, an
// fsync, a rename, an unlink. Each variable turns on one use; without them every call passes
// straight through.
//   FILE_CHANGES_KILL_BEFORE=k       the process kills itself (SIGKILL) right before its k-th
//                                    change, counted from its start, whether that change would
//                                    succeed or not
//   FILE_CHANGES_TRACE_FD=fd         every change that succeeds is told on descriptor fd, a line
//                                    each: "create <inode> <name>", "write <inode> <offset>
//                                    <bytes in hex>", "truncate <inode> <length>", "fsync
//                                    <inode>", "syncdir", "rename <from> <to>", "unlink <name>"
//                                    (names as the game gave them, relative to its directory)
//   FILE_CHANGES_FULL_AFTER_WRITES=n after n writes to regular files, every write fails with
//                                    ENOSPC and writes nothing, as on a full copy-on-write file
//                                    system, where rewriting a file's own bytes needs new blocks
//   FILE_CHANGES_STOP_BEFORE_RENAME=n the process stops itself (SIGSTOP) right before its n-th
//                                    rename, so that a test can hold a store whose new file is
//                                    made, and goes on when it is continued
//   FILE_CHANGES_RENAME_PAUSE_US=us  every successful rename is followed by one byte on
//                                    FILE_CHANGES_NOTIFY_FD (when given) and a pause of us
//                                    microseconds, so that a test can kill the game between two
//                                    renames

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

long variable(const char* name, long otherwise) {
    const char* value = getenv(name);
    return value == nullptr ? otherwise : atol(value);
}

// Straight to the system, so that the shim's own output is neither counted nor traced.
void put(int fd, const char* bytes, std::size_t size) {
    while (size > 0) {
        const long n = syscall(SYS_write, fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Called before every change: the k-th one is never made.
void beforeChange() {
    static std::atomic<long> changes{0};
    const long killBefore = variable("FILE_CHANGES_KILL_BEFORE", 0);
    if (++changes == killBefore) kill(getpid(), SIGKILL);
}

class Trace {
  public:
    Trace() : fd_(static_cast<int>(variable("FILE_CHANGES_TRACE_FD", -1))) {}
    bool on() const { return fd_ >= 0; }

    // A line of text; `bytes`, when given, goes after it in hex.
    void line(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        if (!on()) return;
        const int saved = errno;
        char text[512];
        va_list args;
        va_start(args, format);
        const int n = vsnprintf(text, sizeof text, format, args);
        va_end(args);
        put(fd_, text, n < 0 ? 0 : std::min(static_cast<std::size_t>(n), sizeof text - 1));
        errno = saved;
    }
    void hex(const void* bytes, std::size_t size) {
        if (!on()) return;
        const int saved = errno;
        static constexpr char digits[] = "0123456789abcdef";
        char chunk[256];
        std::size_t used = 0;
        for (std::size_t i = 0; i < size; ++i) {
            const auto byte = static_cast<const unsigned char*>(bytes)[i];
            chunk[used++] = digits[byte >> 4];
            chunk[used++] = digits[byte & 15];
            if (used == sizeof chunk) {
                put(fd_, chunk, used);
                used = 0;
            }
        }
        chunk[used++] = '\n';
        put(fd_, chunk, used);
        errno = saved;
    }

  private:
    int fd_;
};

Trace& trace() {
    static Trace t;
    return t;
}

bool isRegular(int fd, ino_t* inode = nullptr) {
    struct stat info {};
    const int saved = errno;
    const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (inode != nullptr) *inode = info.st_ino;
    errno = saved;
    return regular;
}

unsigned long long inodeOf(int fd) {
    ino_t inode = 0;
    isRegular(fd, &inode);
    return inode;
}

bool exists(int dir, const char* path) {
    struct stat info {};
    const int saved = errno;
    const bool found = fstatat(dir, path, &info, AT_SYMLINK_NOFOLLOW) == 0;
    errno = saved;
    return found;
}

template <typename Open>
int opened(Open open, int dir, const char* path, int flags, mode_t mode) {
    if ((flags & O_CREAT) == 0) return open(dir, path, flags, mode);
    beforeChange();
    const bool existed = trace().on() && exists(dir, path);
    const int fd = open(dir, path, flags, mode);
    if (fd >= 0 && trace().on() && !existed) trace().line("create %llu %s\n", inodeOf(fd), path);
    return fd;
}

mode_t modeArgument(int flags, va_list args) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

// Whether this write to a regular file finds the file system full.
bool full() {
    static std::atomic<long> writes{0};
    const long after = variable("FILE_CHANGES_FULL_AFTER_WRITES", -1);
    if (after < 0 || ++writes <= after) return false;
    errno = ENOSPC;
    return true;
}

ssize_t written(int fd, const void* bytes, ssize_t result, off_t offset) {
    if (result > 0 && trace().on()) {
        trace().line("write %llu %lld ", inodeOf(fd), static_cast<long long>(offset));
        trace().hex(bytes, static_cast<std::size_t>(result));
    }
    return result;
}

void beforeRename() {
    static std::atomic<long> renames{0};
    if (++renames == variable("FILE_CHANGES_STOP_BEFORE_RENAME", 0)) kill(getpid(), SIGSTOP);
    beforeChange();
}

void afterRename(const char* from, const char* to) {
    trace().line("rename %s %s\n", from, to);
    const long us = variable("FILE_CHANGES_RENAME_PAUSE_US", 0);
    if (us <= 0) return;
    const int saved = errno;
    const long notify = variable("FILE_CHANGES_NOTIFY_FD", -1);
    if (notify >= 0) put(static_cast<int>(notify), "r", 1);
    timespec left{us / 1000000, (us % 1000000) * 1000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    errno = saved;
}

int synced(int fd, int result) {
    if (result == 0 && trace().on()) {
        if (isRegular(fd))
            trace().line("fsync %llu\n", inodeOf(fd));
        else
            trace().line("syncdir\n");
    }
    return result;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    static const auto real = next<int (*)(const char*, int, ...)>("open");
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeArgument(flags, args);
    va_end(args);
    return opened([](int, const char* p, int f, mode_t m) { return real(p, f, m); }, AT_FDCWD, path,
                  flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
    static const auto real = next<int (*)(int, const char*, int, ...)>("openat");
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeArgument(flags, args);
    va_end(args);
    return opened([](int d, const char* p, int f, mode_t m) { return real(d, p, f, m); }, dir, path,
                  flags, mode);
}

ssize_t write(int fd, const void* bytes, size_t size) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    if (!isRegular(fd)) return real(fd, bytes, size);
    beforeChange();
    if (full()) return -1;
    const off_t at = trace().on() ? lseek(fd, 0, SEEK_CUR) : 0;
    return written(fd, bytes, real(fd, bytes, size), at);
}

ssize_t pwrite(int fd, const void* bytes, size_t size, off_t offset) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    if (!isRegular(fd)) return real(fd, bytes, size, offset);
    beforeChange();
    if (full()) return -1;
    return written(fd, bytes, real(fd, bytes, size, offset), offset);
}

int ftruncate(int fd, off_t length) {
    static const auto real = next<int (*)(int, off_t)>("ftruncate");
    beforeChange();
    const int result = real(fd, length);
    if (result == 0)
        trace().line("truncate %llu %lld\n", inodeOf(fd), static_cast<long long>(length));
    return result;
}

int fsync(int fd) {
    static const auto real = next<int (*)(int)>("fsync");
    beforeChange();
    return synced(fd, real(fd));
}

int fdatasync(int fd) {
    static const auto real = next<int (*)(int)>("fdatasync");
    beforeChange();
    return synced(fd, real(fd));
}

int rename(const char* from, const char* to) {
    static const auto real = next<int (*)(const char*, const char*)>("rename");
    beforeRename();
    const int result = real(from, to);
    if (result == 0) afterRename(from, to);
    return result;
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
    static const auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
    beforeRename();
    const int result = real(fromDir, from, toDir, to);
    if (result == 0) afterRename(from, to);
    return result;
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    static const auto real =
        next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    beforeRename();
    const int result = real(fromDir, from, toDir, to, flags);
    if (result == 0) afterRename(from, to);
    return result;
}

int unlink(const char* path) {
    static const auto real = next<int (*)(const char*)>("unlink");
    beforeChange();
    const int result = real(path);
    if (result == 0) trace().line("unlink %s\n", path);
    return result;
}

int unlinkat(int dir, const char* path, int flags) {
    static const auto real = next<int (*)(int, const char*, int)>("unlinkat");
    beforeChange();
    const int result = real(dir, path, flags);
    if (result == 0) trace().line("unlink %s\n", path);
    return result;
}
}
