#include "records/RecordFiles.h"

#include "common/StopSignals.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <limits>
#include <system_error>
#include <vector>

#include "records/DirectoryLock.h"
#include "records/LeftoverEntries.h"
#include "records/RecordFormat.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t largestRead = 16u << 20;  // nothing of a record is this far into a file

bool sameIgnoringCase(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

bool present(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// The file a record file's name leads to: a symlink is followed to its end, so the record is
// replaced there and the link stays.
fs::path target(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
    const fs::path end = fs::weakly_canonical(path, ec);
    return ec ? path : end;
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The new file takes the place of `old`: it gets its owner and group where the system allows,
// and its permission bits.
void takeAttributes(int fd, const fs::path& old) {
    struct stat info {};
    if (::stat(old.c_str(), &info) != 0) return;
    if (::fchown(fd, info.st_uid, info.st_gid) != 0) (void)!::fchown(fd, -1, info.st_gid);
    ::fchmod(fd, info.st_mode & 07777);
}

// A file of the new entry, locked at once: a start that finds it locked leaves it alone. Other
// players' games may open it to see the lock; it holds nothing until the record is written.
int createEntryFile(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) ::flock(fd, LOCK_EX);
    return fd;
}

// Whether a record file may be written: a file the player made read-only keeps its record.
int writeRefusal(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return 0;
    }
    return errno == ENOENT ? 0 : errno;
}

// Opens a record file and reads it; a missing file, a directory or anything else that is not a
// plain readable file is reported against its name.
std::string readFile(const fs::path& path, const std::string& label, const fs::path& directory) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        const auto kind =
            errno == ENOENT ? RecordFileError::Kind::Missing : RecordFileError::Kind::Unreadable;
        throw RecordFileError(kind, label, directory, errno);
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const int error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        throw RecordFileError(RecordFileError::Kind::Unreadable, label, directory, error);
    }
    std::string content;
    char buffer[65536];
    while (content.size() < largestRead) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            throw RecordFileError(RecordFileError::Kind::Unreadable, label, directory, error);
        }
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return content;
}

}  // namespace

RecordFiles::RecordFiles(fs::path directory) : directory_(std::move(directory)) {}

RecordFiles::~RecordFiles() {
    closeAll();
}

fs::path RecordFiles::nameFilePath() const {
    if (present(directory_ / recordFormat::nameFile)) return directory_ / recordFormat::nameFile;
    // On a file system that tells case apart, the name file may stand under any letter case.
    std::vector<std::string> matches;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(directory_, ec)) {
        const std::string name = entry.path().filename().string();
        if (sameIgnoringCase(name, recordFormat::nameFile)) matches.push_back(name);
    }
    if (matches.empty()) return directory_ / recordFormat::nameFileWritten;
    return directory_ / *std::ranges::min_element(matches);
}

RecordFiles::Places RecordFiles::places() const {
    Places where;
    if (directory_.empty()) return where;
    where.name = nameFilePath();
    where.nameTarget = target(where.name);
    where.scoreTarget = target(directory_ / recordFormat::scoreFile);
    where.directories.push_back(directory_);
    for (const auto& file : {where.nameTarget, where.scoreTarget})
        if (std::ranges::find(where.directories, file.parent_path()) == where.directories.end())
            where.directories.push_back(file.parent_path());
    return where;
}

Record RecordFiles::readUnlocked(const Places& where) const {
    // A missing name file is reported under the name it is looked for under.
    const std::string nameLabel =
        present(where.name) ? where.name.filename().string() : std::string(recordFormat::nameFile);
    const std::string scoreBytes = readFile(directory_ / recordFormat::scoreFile,
                                            std::string(recordFormat::scoreFile), directory_);
    const std::string nameBytes = readFile(where.name, nameLabel, directory_);
    const auto name = recordFormat::firstField(nameBytes);
    if (!name) throw RecordFileError(RecordFileError::Kind::Empty, nameLabel, directory_);
    const auto score = recordFormat::firstNumber(scoreBytes);
    if (const auto* failure = std::get_if<RecordFileError::Kind>(&score))
        throw RecordFileError(*failure, std::string(recordFormat::scoreFile), directory_);
    return {*name, std::get<Score>(score)};
}

Record RecordFiles::readRecord() {
    // No game is stopped (Ctrl-Z) while it holds the lock, which would hold up the others.
    const StopSignalsHeld held;
    const Places where = places();
    {
        const DirectoryLock shared(directory_, where.directories, DirectoryLock::Mode::Shared);
        if (!leftoversWaiting(where.directories)) return readUnlocked(where);
    }
    const DirectoryLock exclusive(directory_, where.directories, DirectoryLock::Mode::Exclusive);
    settleLeftovers(where.directories, where.scoreTarget);
    return readUnlocked(places());
}

void RecordFiles::closeAll() {
    if (newNameFd_ < 0 && newScoreFd_ < 0) return;
    // The files go while this game still holds their lock.
    if (!inPlace_) {
        if (!newScorePath_.empty()) ::unlink(newScorePath_.c_str());
        ::unlink(newNamePath_.c_str());
    }
    if (newScoreFd_ >= 0) ::close(newScoreFd_);
    if (newNameFd_ >= 0) ::close(newNameFd_);
    newScoreFd_ = newNameFd_ = -1;
    inPlace_ = false;
}

void RecordFiles::createRecordFiles() {
    closeAll();
    entry_ = places();
    const StopSignalsHeld held;
    const DirectoryLock shared(directory_, entry_.directories, DirectoryLock::Mode::Shared);
    const std::string label = entry_.name.filename().string();
    for (const auto& [file, name] :
         {std::pair{entry_.nameTarget, label},
          std::pair{entry_.scoreTarget, std::string(recordFormat::scoreFile)}})
        if (const int error = writeRefusal(file))
            throw RecordFileError(RecordFileError::Kind::Unwritable, name, directory_, error);

    const std::string tag = entryFiles::freshTag();
    newNamePath_ = entry_.nameTarget.parent_path() / entryFiles::nameFile(tag);
    newScorePath_ = entry_.scoreTarget.parent_path() / entryFiles::scoreFile(tag);
    newNameFd_ = createEntryFile(newNamePath_);
    int error = errno;
    if (newNameFd_ >= 0) {
        newScoreFd_ = createEntryFile(newScorePath_);
        error = errno;
        if (newScoreFd_ >= 0) return;
    }
    closeAll();

    // A directory that takes no new files: the record files themselves, if they can be written.
    newNameFd_ = ::open(entry_.nameTarget.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    newScoreFd_ = ::open(entry_.scoreTarget.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    inPlace_ = true;
    if (newNameFd_ >= 0 && newScoreFd_ >= 0) return;
    closeAll();
    throw RecordFileError(RecordFileError::Kind::Unwritable, label, directory_, error);
}

void RecordFiles::failWrite(const fs::path& file, int error) {
    closeAll();
    throw RecordFileError(RecordFileError::Kind::Unwritable, file.filename().string(), directory_,
                          error);
}

bool RecordFiles::writeRecord(const Text& name, Score score) {
    if (newNameFd_ < 0 || newScoreFd_ < 0) createRecordFiles();
    // A stop signal waits until both files are in place.
    const StopSignalsHeld held;
    const DirectoryLock exclusive(directory_, entry_.directories, DirectoryLock::Mode::Exclusive);
    try {
        if (!(score > readUnlocked(entry_).score)) {
            closeAll();
            return false;
        }
    } catch (const RecordFileError&) {
        // No record to keep: this one takes its place.
    }
    // Where no name file stands yet, entry_.name is the one to be written ("HI.DAT").
    const fs::path& nameLabel = entry_.name;
    const fs::path scoreLabel = directory_ / recordFormat::scoreFile;
    const std::string nameLine = name + "\r\n";
    const std::string scoreLine = numberForm(score) + "\r\n";

    if (inPlace_) {
        // The order of a record entry, each file emptied and written in full in its turn.
        if (::ftruncate(newNameFd_, 0) != 0 || !writeAll(newNameFd_, nameLine) ||
            ::fsync(newNameFd_) != 0)
            failWrite(nameLabel, errno);
        if (::ftruncate(newScoreFd_, 0) != 0 || !writeAll(newScoreFd_, scoreLine) ||
            ::fsync(newScoreFd_) != 0)
            failWrite(scoreLabel, errno);
        closeAll();
        return true;
    }

    takeAttributes(newNameFd_, entry_.nameTarget);
    takeAttributes(newScoreFd_, entry_.scoreTarget);
    if (!writeAll(newNameFd_, nameLine) || ::fsync(newNameFd_) != 0) failWrite(nameLabel, errno);
    if (!writeAll(newScoreFd_, scoreLine) || ::fsync(newScoreFd_) != 0)
        failWrite(scoreLabel, errno);
    const fs::path& nameTarget = entry_.nameTarget;
    if (::rename(newNamePath_.c_str(), nameTarget.c_str()) != 0) failWrite(nameLabel, errno);
    // The name must be in place on the disk before the score: a power cut between the two
    // renames then leaves what a kill there leaves, which the next start finishes.
    syncDirectory(nameTarget.parent_path());
    if (::rename(newScorePath_.c_str(), entry_.scoreTarget.c_str()) != 0) {
        // The new name is in place: the whole score file stays for the next start to finish.
        const int error = errno;
        newScorePath_.clear();
        failWrite(scoreLabel, error);
    }
    syncDirectory(entry_.scoreTarget.parent_path());
    // Both files are in place: closing them lets their lock go.
    ::close(newNameFd_);
    ::close(newScoreFd_);
    newNameFd_ = newScoreFd_ = -1;

    // Exactly one name file from now on: other letter cases of it are old copies.
    std::error_code ec;
    for (const auto& item : fs::directory_iterator(directory_, ec)) {
        const fs::path path = item.path();
        if (path != entry_.name && path != nameTarget &&
            sameIgnoringCase(path.filename().string(), recordFormat::nameFile))
            fs::remove(path, ec);
    }
    return true;
}
