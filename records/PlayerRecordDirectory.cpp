#include "records/PlayerRecordDirectory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "records/RecordDirectory.h"
#include "records/RecordFileError.h"
#include "records/RecordFormat.h"

namespace fs = std::filesystem;

namespace {

using Kind = RecordFileError::Kind;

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

// Puts the starting pair in, each file made to last; a pair that cannot be put in whole leaves
// nothing.
void seed(int directory, const fs::path& record, const std::string& startingFiles) {
    const std::string pair[] = {std::string(recordFormat::nameFile),
                                std::string(recordFormat::scoreFile)};
    const Descriptor starting = openDirectory(startingFiles.c_str());
    for (const std::string& name : pair) {
        std::string bytes;
        int error = starting.get() < 0 ? errno : readFile(starting.get(), name, bytes);
        // A new file of the player's own: it takes no modes but its own.
        if (error == 0) error = createFile(directory, name, bytes, name);
        if (error != 0) {
            if (name != pair[0]) removeOwnFile(directory, pair[0]);
            throw RecordFileError(Kind::NotSeeded, name, record, error);
        }
    }
    ::fsync(directory);
}

}  // namespace

void enterPlayerRecordDirectory(const char* xdgDataHome, const char* home,
                                std::string_view startingFiles) {
    if (const Descriptor here = openDirectory("."); here.get() >= 0 && holdsRecordFile(here.get()))
        return;
    const fs::path record = playerRecordDirectory(xdgDataHome, home);
    // Made first when a part of its path is missing, which is then the one to name in the report.
    Descriptor directory = openDirectory(record.c_str());
    if (directory.get() < 0 && (errno == ENOENT || errno == ENOTDIR)) {
        makeDirectories(record);
        directory = openDirectory(record.c_str());
    }
    if (directory.get() < 0) throw RecordFileError(Kind::NoDirectory, "", record, errno);
    {
        // The store's own lock: two games started at once never find half a pair.
        const DirectoryLock lock({directory.get()}, {});
        if (!holdsRecordFile(directory.get()))
            seed(directory.get(), record, std::string(startingFiles));
    }
    // By the handle: the directory seeded is the one played in, whatever its path leads to now.
    if (::fchdir(directory.get()) != 0) throw RecordFileError(Kind::NoDirectory, "", record, errno);
}
