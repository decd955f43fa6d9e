#include "records/PlayerRecordDirectory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <string>

#include "common/Bytes.h"
#include "records/Directory.h"
#include "records/DirectoryLock.h"
#include "records/RecordFileError.h"
#include "records/RecordFormat.h"

namespace fs = std::filesystem;

namespace {

using Kind = RecordFileError::Kind;

// ---- The seam to the record store --------------------------------------------------------
// Its handle of a directory, its lock and what counts as a record file: the choice of
// directory reaches the store through these three and nowhere else. The store keeps its
// name-file rule to itself (RecordFiles.cpp), so the rule is spelled out here, once, until the
// store offers it.

using StoreDirectory = Directory;

// Either record file, the name file in any letter case; whatever stands under the name (a
// dangling link, a directory) counts, and is the game's to report.
bool holdsRecordFile(const StoreDirectory& directory) {
    if (directory.has(recordFormat::scoreFile) || directory.has(recordFormat::nameFile))
        return true;
    return std::ranges::any_of(directory.names(), [](std::string_view entry) {
        return std::ranges::equal(entry, recordFormat::nameFile, [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) ==
                   std::tolower(static_cast<unsigned char>(b));
        });
    });
}

// The lock the games take to read or store the record, held while it lives.
DirectoryLock storeLock(const StoreDirectory& directory) {
    return DirectoryLock({&directory}, {});
}

// ---- The choice --------------------------------------------------------------------------

fs::path playerRecordDirectory(const char* xdgDataHome, const char* home) {
    if (xdgDataHome != nullptr && xdgDataHome[0] == '/') return fs::path(xdgDataHome) / "zgadnij";
    if (home != nullptr && home[0] == '/') return fs::path(home) / ".local/share/zgadnij";
    throw RecordFileError(Kind::NoHome, "", {});
}

// Makes `directory` and each parent it lacks, as mkdir -p does, 0700 as the XDG rules have it;
// a directory that is there keeps its mode.
void makeDirectories(const fs::path& directory) {
    fs::path made;
    for (const fs::path& part : directory) {
        if (part.empty()) continue;  // after a trailing slash
        made /= part;
        if (::mkdir(made.c_str(), 0700) == 0) continue;
        int error = errno;
        struct stat info {};
        if (error == EEXIST)
            error = ::stat(made.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
        if (error != 0) throw RecordFileError(Kind::NotMade, "", made, error);
    }
}

StoreDirectory opened(const fs::path& record) {
    StoreDirectory directory(record);
    // A part of the path missing, or not a directory: the one to name in the report.
    if (directory.valid() || (directory.gone() != ENOENT && directory.gone() != ENOTDIR))
        return directory;
    makeDirectories(record);
    return StoreDirectory(record);
}

// Copies a starting file into `directory` as `name`, made to last; gives 0 or the errno of
// what failed, and then leaves nothing of it there.
int copyStartingFile(const fs::path& from, int directory, const std::string& name) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return errno;
    const int out = ::openat(directory, name.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    int error = out < 0 ? errno : 0;
    char buffer[4096];
    while (error == 0) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = errno;
        if (n <= 0) break;
        if (!writeAll(out, std::string_view(buffer, static_cast<std::size_t>(n))))
            error = errno == 0 ? EIO : errno;
    }
    if (error == 0 && ::fsync(out) != 0) error = errno;
    ::close(in);
    if (out >= 0) {
        ::close(out);
        if (error != 0) ::unlinkat(directory, name.c_str(), 0);
    }
    return error;
}

// Puts the starting pair in; when one of them cannot be put in, takes the other out again.
void seed(const StoreDirectory& directory, const fs::path& record, std::string_view startingFiles) {
    const std::string pair[] = {std::string(recordFormat::nameFile),
                                std::string(recordFormat::scoreFile)};
    for (const std::string& name : pair) {
        if (const int error =
                copyStartingFile(fs::path(startingFiles) / name, directory.fd(), name)) {
            for (const std::string& copied : pair) {
                if (copied == name) break;
                ::unlinkat(directory.fd(), copied.c_str(), 0);
            }
            throw RecordFileError(Kind::NotSeeded, name, record, error);
        }
    }
    ::fsync(directory.fd());
}

}  // namespace

void enterPlayerRecordDirectory(const char* xdgDataHome, const char* home,
                                std::string_view startingFiles) {
    if (holdsRecordFile(StoreDirectory("."))) return;
    const fs::path record = playerRecordDirectory(xdgDataHome, home);
    const StoreDirectory directory = opened(record);
    if (!directory.valid()) throw RecordFileError(Kind::NoDirectory, "", record, directory.gone());
    {
        const DirectoryLock lock = storeLock(directory);
        if (!holdsRecordFile(directory)) seed(directory, record, startingFiles);
    }
    // By the handle: the directory seeded is the one played in, whatever its path leads to now.
    if (::fchdir(directory.fd()) != 0) throw RecordFileError(Kind::NoDirectory, "", record, errno);
}
