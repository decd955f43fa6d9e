#include "records/PlayerRecordDirectory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>

#include "records/RecordDirectory.h"
#include "records/RecordFileError.h"
#include "records/RecordFormat.h"
#include "records/RecordPlaces.h"

namespace fs = std::filesystem;

namespace {

using Kind = RecordFileError::Kind;

fs::path playerRecordDirectory(const char* xdgDataHome, const char* home) {
    // Only an absolute XDG_DATA_HOME counts, as the XDG rules have it; without its ".." steps,
    // so that no directory is made only to be stepped out of.
    if (xdgDataHome != nullptr && xdgDataHome[0] == '/')
        return (fs::path(xdgDataHome) / "zgadnij").lexically_normal();
    if (home != nullptr && home[0] == '/')
        return (fs::path(home) / ".local/share/zgadnij").lexically_normal();
    throw RecordFileError(Kind::NoHome, "", {});
}

// Makes `directory` and each parent it lacks, 0700 as the XDG rules have it, as mkdir -p does.
void makeDirectories(const fs::path& directory) {
    fs::path made;
    for (const fs::path& part : directory) {
        made /= part;
        if (::mkdir(made.c_str(), 0700) == 0) continue;
        int error = errno;
        struct stat info {};
        // A link that leads nowhere is reported as such, not as something else in the way.
        if (error == EEXIST)
            error = ::stat(made.c_str(), &info) != 0 ? errno : S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
        if (error != 0) throw RecordFileError(Kind::NotMade, "", made, error);
    }
}

// Puts the starting pair in a directory that holds neither record file, by way of an entry, as a
// store does. First starts take turns through a write lock on that entry, which only the player
// can take: two games started at once never find half a pair (one that holds the starting entry,
// its own or a stopped start's, seeds from it; any other it holds is made anew), a stop leaves
// nothing or an entry that the next read finishes, and a pair that cannot be put in whole
// leaves nothing.
void seed(int directory, const fs::path& record, std::string_view startingFiles,
          const std::function<void()>& onLongWait) {
    const std::string entry(recordFormat::entryFile);
    // A first start under way holds its entry's lock: a start that finds its pair waits for it.
    if (holdsRecordFile(directory)) {
        const RecordLock firstStart({{directory, entry}}, onLongWait);
        return;
    }
    const std::string pair[] = {std::string(recordFormat::nameFile),
                                std::string(recordFormat::scoreFile)};
    recordFormat::Lines lines;
    std::string* const bytes[] = {&lines.name, &lines.score};
    const Descriptor starting = openDirectory(std::string(startingFiles).c_str());
    for (int i = 0; i < 2; ++i)
        if (const int error = starting.get() < 0
                                  ? errno
                                  : readFile(starting.get(), pair[i], *bytes[i], Links::followed))
            throw RecordFileError(Kind::NotSeeded, pair[i], record, error);
    // Starting files that an entry cannot hold (more than one line each) are not a record.
    const std::string whole = recordFormat::entryBytes(lines);
    if (!recordFormat::entryIn(whole))
        throw RecordFileError(Kind::NotSeeded, pair[0], record, EINVAL);
    std::optional<RecordLock> lock;
    bool madeOne = false;
    for (int made = 0;; ++made) {
        lock.emplace(std::vector<FileAt>{{directory, entry}}, onLongWait);
        std::string held;
        const bool holdsStartingEntry =
            lock->holdsAny() && readFile(directory, entry, held) == 0 && held == whole;
        if (holdsRecordFile(directory)) {
            // Another start put the pair in while this one made its entry: the entry goes.
            if (madeOne && holdsStartingEntry) removeOwnFile(directory, entry, {});
            return;
        }
        if (holdsStartingEntry) break;
        // Only an entry that this start holds is removed: one made meanwhile by another first
        // start is locked at the next turn. New files of the player's own take no modes but
        // their own.
        if (lock->holdsAny() || lock->unwritable) removeOwnFile(directory, entry, {});
        const int error = createFile(directory, entry, whole, entry);
        // Another start's entry made meanwhile is waited for at the next turn; only a name that
        // stays taken for turn after turn is a failure.
        if (error != 0 && (error != EEXIST || made == 50))
            throw RecordFileError(Kind::NotSeeded, pair[0], record, error);
        madeOne = madeOne || error == 0;
        ::fsync(directory);
    }
    // Each file whole and locked before it takes its name, as a store's are.
    const std::string temporary[] = {std::string(recordFormat::nameFileNew),
                                     std::string(recordFormat::scoreFileNew)};
    std::size_t failed = 0;
    if (const int error = replaceEach({{{directory, pair[0]}, lines.name, temporary[0]},
                                       {{directory, pair[1]}, lines.score, temporary[1]}},
                                      {}, *lock, failed)) {
        if (failed == 1) removeOwnFile(directory, pair[0], {});
        removeOwnFile(directory, entry, {});
        throw RecordFileError(Kind::NotSeeded, pair[failed], record, error);
    }
    removeOwnFile(directory, entry, {});
    ::fsync(directory);
}

// Whether the working directory holds a record file that is the player's to play: one that
// counts as the record (RecordPlaces.h) and, in a sticky directory, one that the player may
// change (the player's, root's or the directory owner's, or one the player may write). A
// stranger's file in a directory such as /tmp does not take the player from their own record.
bool holdsPlayersRecord(int here) {
    struct stat directory {};
    // Most starts away from a record find neither file: they ask no more.
    if (here < 0 || !holdsRecordFile(here) || ::fstat(here, &directory) != 0) return false;
    try {
        const Places places = placesIn(here, 0, "");
        for (const Place* file : {&places.nameFile, &places.scoreFile}) {
            struct stat info {};
            if (file->othersFile ||
                ::fstatat(here, file->label.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            const uid_t player = ::geteuid();
            if (!(directory.st_mode & S_ISVTX) || info.st_uid == player || info.st_uid == 0 ||
                info.st_uid == directory.st_uid ||
                ::faccessat(here, file->label.c_str(), W_OK, AT_EACCESS) == 0)
                return true;
        }
    } catch (const RecordFileError&) {
        // A directory that is gone holds no record.
    }
    return false;
}

}  // namespace

void enterPlayerRecordDirectory(const char* xdgDataHome, const char* home,
                                std::string_view startingFiles,
                                const std::function<void()>& onLongWait) {
    if (holdsPlayersRecord(openDirectory(".").get())) return;
    const fs::path record = playerRecordDirectory(xdgDataHome, home);
    // Made first when a part of its path is missing, which is then the one to name in the report.
    Descriptor directory = openDirectory(record.c_str());
    if (directory.get() < 0 && (errno == ENOENT || errno == ENOTDIR)) {
        makeDirectories(record);
        directory = openDirectory(record.c_str());
    }
    if (directory.get() < 0) throw RecordFileError(Kind::NoDirectory, "", record, errno);
    seed(directory.get(), record, startingFiles, onLongWait);
    // By the handle: the directory seeded is the one played in, whatever its path leads to now.
    if (::fchdir(directory.get()) != 0) throw RecordFileError(Kind::NoDirectory, "", record, errno);
}
