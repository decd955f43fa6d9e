#include "records/RecordDirectory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "common/Bytes.h"
#include "records/RecordFormat.h"

namespace {

// How long a game waits for another one quietly, and how often it tries again meanwhile.
constexpr auto patience = std::chrono::seconds(1);
constexpr auto retry = std::chrono::milliseconds(10);

using Identity = std::pair<dev_t, ino_t>;

// The file that a name in a directory (no link followed) leads to, or an open file (no name).
std::optional<Identity> identity(int fd, const std::string& name = {}) {
    struct stat info {};
    if (::fstatat(fd, name.c_str(), &info, name.empty() ? AT_EMPTY_PATH : AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return Identity{info.st_dev, info.st_ino};
}

bool exists(int directory, std::string_view name) {
    return ::faccessat(directory, std::string(name).c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

Descriptor::~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
}

Descriptor openDirectory(const char* path) {
    return Descriptor(::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

std::string nameFileIn(int directory, const std::function<bool(const std::string&)>& counts) {
    const auto isNameFile = [&](const std::string& name) {
        return counts ? counts(name) : exists(directory, name);
    };
    // Each spelling is one look, never a read of the whole directory, so many files cost no more:
    // the usual one, then the others in byte order (capitals first, as ASCII has them).
    if (const std::string usual(recordFormat::nameFile); isNameFile(usual)) return usual;
    constexpr std::size_t letters = 5;  // of "hi.dat"
    for (unsigned lower = 0; lower + 1 < 1u << letters; ++lower) {
        std::string spelling(recordFormat::nameFile);
        std::size_t letter = letters;
        for (char& c : spelling)
            if (c != '.' && !(lower >> --letter & 1)) c = asciiUpper(c);
        if (isNameFile(spelling)) return spelling;
    }
    return {};
}

bool holdsRecordFile(int directory) {
    return exists(directory, recordFormat::scoreFile) || !nameFileIn(directory).empty();
}

int openForWriting(int directory, const std::string& name, Descriptor& file, struct stat* info) {
    file = Descriptor(
        ::openat(directory, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat own {};
    struct stat& status = info != nullptr ? *info : own;
    if (file.get() < 0 || ::fstat(file.get(), &status) != 0) return errno;
    return S_ISREG(status.st_mode) ? 0 : EINVAL;
}

RecordLock::RecordLock(const std::vector<FileAt>& files, const std::function<void()>& onLongWait) {
    const auto start = std::chrono::steady_clock::now();
    bool told = false;
    while (!take(files) && !unwritable) {
        // Another game has it: nothing is held while this one waits, so it may be stopped.
        if (!told && std::chrono::steady_clock::now() - start > patience) {
            told = true;
            if (onLongWait) onLongWait();
        }
        std::this_thread::sleep_for(retry);
    }
}

namespace {

// A write lock of the open file on the whole of it: 0, or EAGAIN while another game holds it.
int lockWhole(int fd) {
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    // A file system that keeps no such locks (some network ones) is taken as it is.
    if (::fcntl(fd, F_OFD_SETLK, &whole) != 0 &&
        (errno == EAGAIN || errno == EACCES || errno == EINTR))
        return EAGAIN;
    return 0;
}

}  // namespace

int RecordLock::hold(Descriptor file) {
    if (lockWhole(file.get()) != 0) return EAGAIN;
    renamed_.push_back(std::move(file));
    return 0;
}

bool RecordLock::take(const std::vector<FileAt>& files) {
    opened_ = std::vector<Descriptor>(files.size());
    std::vector<std::optional<Identity>> taken;  // what each name led to; none: not there
    for (std::size_t i = 0; i < files.size(); ++i) {
        struct stat info {};
        const int error = openForWriting(files[i].directory, files[i].name, opened_[i], &info);
        unwritable = unwritable || (error != 0 && error != ENOENT);
        taken.push_back(error == 0 ? std::optional(Identity{info.st_dev, info.st_ino})
                                   : std::nullopt);
    }
    held_.emplace();
    bool all = !unwritable;
    // Two names of one file are one lock: a second lock of its own would wait for the first.
    for (std::size_t i = 0; i < files.size() && all; ++i)
        all = !taken[i] || std::ranges::count(taken.begin(), taken.begin() + i, taken[i]) > 0 ||
              lockWhole(opened_[i].get()) == 0;
    // A store may have renamed a new file in meanwhile: the lock is on what the names lead to.
    for (std::size_t i = 0; i < files.size() && all; ++i)
        all = identity(files[i].directory, files[i].name) == taken[i];
    if (!all) {
        opened_.clear();
        held_.reset();
    }
    return all;
}

int readFile(int directory, const std::string& name, std::string& bytes, Links links,
             std::size_t limit, std::string_view skipped) {
    const Descriptor file(::openat(directory, name.c_str(),
                                   O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC |
                                       (links == Links::followed ? 0 : O_NOFOLLOW)));
    struct stat info {};
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0) return errno;
    if (!S_ISREG(info.st_mode)) return S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    return readFrom(file.get(), bytes, limit, skipped);
}

int readFrom(int fd, std::string& bytes, std::size_t limit, std::string_view skipped) {
    bytes.clear();
    char buffer[65536];
    for (off_t at = 0; bytes.size() < limit;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n == 0 ? 0 : errno;
        at += n;
        std::string_view read(buffer, static_cast<std::size_t>(n));
        if (bytes.empty())
            read.remove_prefix(std::min(read.find_first_not_of(skipped), read.size()));
        bytes.append(read.substr(0, limit - bytes.size()));
    }
    return 0;
}

int overwrite(int fd, std::string_view bytes, std::optional<std::size_t> length) {
    // A short write goes on where it stopped: 4 of 10 bytes written leave 6 for offset 4. A write
    // of nothing becomes EIO, or the loop would never end.
    for (off_t at = 0; !bytes.empty();) {
        const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n == 0 ? EIO : errno;
        bytes.remove_prefix(static_cast<std::size_t>(n));
        at += n;
    }
    if (length && ::ftruncate(fd, static_cast<off_t>(*length)) != 0) return errno;
    // The sync comes after the cut, so it covers the new length too.
    return ::fsync(fd) == 0 ? 0 : errno;
}

int createFile(int directory, const std::string& name, std::string_view bytes,
               const std::string& like, Descriptor* made) {
    Descriptor file(::openat(directory, name.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (file.get() < 0) return errno;
    struct stat model {};
    if (::fstatat(directory, like.c_str(), &model, 0) == 0) {
        if (::fchown(file.get(), model.st_uid, model.st_gid) != 0)
            (void)!::fchown(file.get(), static_cast<uid_t>(-1), model.st_gid);
        ::fchmod(file.get(), model.st_mode & 07777);
    }
    const int error = overwrite(file.get(), bytes);
    if (error != 0) ::unlinkat(directory, name.c_str(), 0);
    if (made != nullptr) *made = std::move(file);
    return error;
}

int replaceFile(int directory, const std::string& temporary, const std::string& name,
                std::string_view bytes, RecordLock& lock) {
    Descriptor made;
    int error = createFile(directory, temporary, bytes, name, &made);
    if (error != 0) return error;
    const auto madeFile = identity(made.get());
    // Another game that holds it now is taking it away as a stopped store's; one that found it
    // before it was held may have, and made its own under the name: the name is left alone.
    if (const int held = lock.hold(std::move(made))) return held;
    if (identity(directory, temporary) != madeFile) return EEXIST;
    if (::renameat(directory, temporary.c_str(), directory, name.c_str()) == 0) return 0;
    error = errno;
    ::unlinkat(directory, temporary.c_str(), 0);
    return error;
}

int replaceEach(const Replacement (&files)[2], const std::vector<FileAt>& record, RecordLock& lock,
                std::size_t& failed) {
    for (failed = 0; failed < 2; ++failed) {
        const auto& [file, bytes, temporary] = files[failed];
        removeLeftOverFile(file.directory, temporary, record);
        if (const int error = replaceFile(file.directory, temporary, file.name, bytes, lock))
            return error;
        ::fsync(file.directory);
    }
    return 0;
}

void removeOwnFile(int directory, const std::string& name, const std::vector<FileAt>& record) {
    struct stat info {};
    // The game makes only plain files: a directory or a link under one of its names is not its.
    if (::fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(info.st_mode) && madeByOneWhoMayChange(directory, name, record))
        ::unlinkat(directory, name.c_str(), 0);
}

void removeLeftOverFile(int directory, const std::string& name, const std::vector<FileAt>& record) {
    struct stat info {};
    if (::fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode))
        return;
    Descriptor file;
    bool held;
    if (openForWriting(directory, name, file) == 0) {
        held = lockWhole(file.get()) != 0;
    } else {
        // One who may not write it can only ask whether it is held.
        file = Descriptor(
            ::openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        held = file.get() >= 0 && ::fcntl(file.get(), F_OFD_GETLK, &whole) == 0 &&
               whole.l_type != F_UNLCK;
    }
    if (held || (file.get() >= 0 && identity(file.get()) != identity(directory, name))) return;
    removeOwnFile(directory, name, record);
}
