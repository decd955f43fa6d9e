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
        made /= part;
        if (::mkdir(made.c_str(), 0700) == 0) continue;
        int error = errno;
        struct stat info {};
        if (error == EEXIST)
            error = ::stat(made.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
        if (error != 0) throw RecordFileError(Kind::NotMade, "", made, error);
    }
}

// Puts the starting pair in a directory that holds neither record file, under the store's own
// lock, so that two games started at once never find half a pair. Each file is made to last; a
// pair that cannot be put in whole leaves nothing.
void seed(int directory, const fs::path& record, std::string_view startingFiles) {
    const DirectoryLock lock({directory}, {});
    if (holdsRecordFile(directory)) return;
    const std::string pair[] = {std::string(recordFormat::nameFile),
                                std::string(recordFormat::scoreFile)};
    const Descriptor starting = openDirectory(std::string(startingFiles).c_str());
    for (const std::string& name : pair) {
        std::string bytes;
        int error = starting.get() < 0 ? errno : readFile(starting.get(), name, bytes);
        // A new file of the player's own: it takes no modes but its own.
        if (error == 0) error = createFile(directory, name, bytes, name);
        if (error != 0) {
            if (name != pair[0]) removeOwnFile(directory, pair[0], {});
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
    seed(directory.get(), record, startingFiles);
    // By the handle: the directory seeded is the one played in, whatever its path leads to now.
    if (::fchdir(directory.get()) != 0) throw RecordFileError(Kind::NoDirectory, "", record, errno);
}
