#include "records/RecordFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

#include "common/LongestEntry.h"
#include "records/RecordDirectory.h"

namespace fs = std::filesystem;

namespace {

using Kind = RecordFileError::Kind;
using recordFormat::Lines;

const std::string entryFile(recordFormat::entryFile);
const std::string nameFileNew(recordFormat::nameFileNew);
const std::string scoreFileNew(recordFormat::scoreFileNew);

// One record file: where its bytes are, a symbolic link followed, so that a linked record file
// is replaced where the link points and the link stays.
struct Place {
    Descriptor linked;  // the directory that a link leads into
    int directory;      // that one, or the game's
    std::string name;   // in that directory
    std::string label;  // as the game's directory shows it, for reports
    int refused = 0;    // why nothing is read or written through it
};

// The two record files of the game's directory as one record operation finds them.
struct Places {
    int game;
    const std::string& shownAs;
    Place nameFile, scoreFile;

    // The game's and those that links lead into (none: -1, which the lock passes over).
    std::vector<int> directories() const {
        return {game, nameFile.linked.get(), scoreFile.linked.get()};
    }
    [[noreturn]] void fail(Kind kind, const std::string& file, int error) const {
        throw RecordFileError(kind, file, shownAs, error);
    }
};

Place placeOf(int game, std::string_view entry) {
    Place place{Descriptor(), game, std::string(entry), std::string(entry)};
    struct stat info {};
    if (::fstatat(game, place.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISLNK(info.st_mode))
        return place;
    // In a directory that anybody may write, a link leads only where its owner, the player or
    // the directory's owner, sends it: nobody else aims the record at a file of the player's.
    if (plantedByOthers(game, place.name)) {
        place.refused = EACCES;
        return place;
    }
    // The system names the directory behind the handle wherever it is now.
    std::error_code error;
    const fs::path target =
        fs::weakly_canonical(fs::path("/proc/self/fd") / std::to_string(game) / entry, error);
    if (error) return place;
    place.linked = openDirectory(target.parent_path().c_str());
    place.refused = place.linked.get() < 0 ? errno : 0;
    if (place.refused == 0) place.directory = place.linked.get();
    place.name = target.filename();
    return place;
}

Places placesIn(int game, int openError, const std::string& shownAs) {
    struct stat info {};
    int gone = game < 0 ? openError : ::fstat(game, &info) != 0 ? errno : 0;
    // A deleted directory still opens while it is the working directory; it has no links.
    if (gone == 0 && info.st_nlink == 0) gone = ENOENT;
    if (gone != 0) throw RecordFileError(Kind::NoDirectory, "", shownAs, gone);
    const std::string spelling = nameFileIn(game);
    Place nameFile = placeOf(game, spelling.empty() ? recordFormat::nameFileWritten : spelling);
    // A name file still to be made is reported under the name it is looked for under.
    if (spelling.empty()) nameFile.label = recordFormat::nameFile;
    return {game, shownAs, std::move(nameFile), placeOf(game, recordFormat::scoreFile)};
}

Record recordIn(const Places& places, const Lines& bytes) {
    const auto name = recordFormat::firstField(bytes.name);
    if (!name) places.fail(Kind::Empty, places.nameFile.label, 0);
    const auto score = recordFormat::firstNumber(bytes.score);
    if (const auto* failure = std::get_if<Kind>(&score))
        places.fail(*failure, places.scoreFile.label, 0);
    return {*name, std::get<Score>(score)};
}

// Each file only as far as a record is in it: a longer name is cut as a typed one would be, and
// the blanks and line ends before the score are passed over, not kept.
Record readFiles(const Places& places) {
    const auto bytesOf = [&places](const Place& file, std::string_view skipped) {
        std::string bytes;
        const int error = file.refused
                              ? file.refused
                              : readFile(file.directory, file.name, bytes, longestEntry, skipped);
        if (error != 0)
            places.fail(error == ENOENT ? Kind::Missing : Kind::Unreadable, file.label, error);
        return bytes;
    };
    std::string score = bytesOf(places.scoreFile, " \t\r\n");
    // A number that fills all that is read may go on past it: read short it would be another
    // number (a record lowered), and no game writes one so long.
    const bool cutNumber =
        score.size() == longestEntry && score.find_first_of(" \t\r\n,") == std::string::npos;
    const Record record = recordIn(places, {bytesOf(places.nameFile, {}), std::move(score)});
    if (cutNumber) places.fail(Kind::NotANumber, places.scoreFile.label, 0);
    return record;
}

// The score that the record files hold whole; none when they hold no record. A file that
// cannot be read is reported: nothing is decided over a record that cannot be seen.
std::optional<Score> storedScore(const Places& places) {
    try {
        return readFiles(places).score;
    } catch (const RecordFileError& error) {
        if (error.kind() == Kind::Unreadable) throw;
        return std::nullopt;
    }
}

// 0 when the player may make new files in `directory`, else why not.
int refusesNewFiles(int directory) {
    return ::faccessat(directory, ".", W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

// An entry that this player may not read: somebody's record, which waits for a game that may
// finish it. (An empty one is a store stopped as it began, before it gave the file its mode.)
bool waitsForOthers(int here) {
    struct stat entry {};
    return ::fstatat(here, entryFile.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(entry.st_mode) && entry.st_size > 0 && !plantedByOthers(here, entryFile) &&
           ::faccessat(here, entryFile.c_str(), R_OK, AT_EACCESS) != 0 && errno == EACCES;
}

void refuseUnwritable(const Places& places) {
    for (const Place* file : {&places.nameFile, &places.scoreFile}) {
        if (file->refused) places.fail(Kind::Unwritable, file->label, file->refused);
        struct stat info {};
        if (::fstatat(file->directory, file->name.c_str(), &info, 0) != 0) {
            // A file still to be made needs a directory that takes new files.
            if (const int error = refusesNewFiles(file->directory))
                places.fail(Kind::Unwritable, file->label, error);
            continue;
        }
        // Made read-only, it keeps its record whoever plays, root too.
        if ((info.st_mode & 0222) == 0) places.fail(Kind::ReadOnly, file->label, 0);
        if (::faccessat(file->directory, file->name.c_str(), W_OK, AT_EACCESS) != 0)
            places.fail(Kind::Unwritable, file->label, errno);
    }
    if (waitsForOthers(places.scoreFile.directory))
        places.fail(Kind::Unwritable, entryFile, EACCES);
}

// The two lines written over the record files themselves, the name file first, where no new
// file can be made (`cannotCreate` tells why): a directory's in-place mode, and an entry's way
// in place when there is no room left for a new file. Each file is cut to its new bytes only
// once both are written, and a write that fails (a file-size limit, a full disk) puts back what
// the writes covered, so each file's first line is whole at every moment; only a stop between
// the two files leaves the new name with the old score, for an entry to finish if one stands.
// What the cutting and the putting back fail at may pass: a file's tail is never read.
void rewriteInPlace(const Places& places, const Lines& lines, int cannotCreate) {
    struct InPlace {
        const Place& file;
        const std::string& bytes;
        Descriptor fd{};
        std::string old{};        // what the new bytes cover, kept to be put back; no more
        std::size_t written = 0;  // how far the new bytes may have gone
    } files[] = {{places.nameFile, lines.name}, {places.scoreFile, lines.score}};
    for (InPlace& in : files) {
        // Nor is a file that somebody else put in a directory anybody may write written into.
        if (plantedByOthers(in.file.directory, in.file.name))
            places.fail(Kind::Unwritable, in.file.label, EACCES);
        in.fd = Descriptor(::openat(in.file.directory, in.file.name.c_str(),
                                    O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (const int error =
                in.fd.get() < 0 ? errno : readAll(in.fd.get(), in.old, in.bytes.size()))
            places.fail(Kind::Unwritable, in.file.label, error == ENOENT ? cannotCreate : error);
    }
    for (InPlace& in : files) {
        // One write of a few bytes, which a kill cannot cut.
        in.written = in.bytes.size();
        if (const int error = overwrite(in.fd.get(), in.bytes)) {
            for (auto undone = std::rbegin(files); undone != std::rend(files); ++undone) {
                const bool longer = undone->written > undone->old.size();
                overwrite(undone->fd.get(),
                          std::string_view(undone->old).substr(0, undone->written),
                          longer ? std::optional(undone->old.size()) : std::nullopt);
            }
            places.fail(Kind::Unwritable, in.file.label, error);
        }
    }
    for (InPlace& in : files) overwrite(in.fd.get(), {}, in.bytes.size());
}

// Lets an entry go, with the files that its store began.
void letGo(const Places& places) {
    removeOwnFile(places.nameFile.directory, nameFileNew);
    removeOwnFile(places.scoreFile.directory, scoreFileNew);
    removeOwnFile(places.scoreFile.directory, entryFile);
    ::fsync(places.scoreFile.directory);
}

// Puts an entry's lines in place of the record files, each by a new file renamed over it, then
// lets the entry go; gives the failure when it cannot. Where no new file can be made (no room,
// or a directory that takes none) both are written where they stand, which the entry makes
// safe: a stop in the middle is finished by the next game like any other.
std::optional<RecordFileError> putInPlace(const Places& places, const Lines& lines) {
    const std::tuple<const Place&, const std::string&, const std::string&> files[] = {
        {places.nameFile, lines.name, nameFileNew}, {places.scoreFile, lines.score, scoreFileNew}};
    for (const auto& [file, bytes, temporary] : files) {
        const int at = file.directory;
        removeOwnFile(at, temporary);
        int error = createFile(at, temporary, bytes, file.name);
        if (error == 0 && ::renameat(at, temporary.c_str(), at, file.name.c_str()) != 0) {
            error = errno;
            ::unlinkat(at, temporary.c_str(), 0);
        }
        if (error != 0) {
            try {
                rewriteInPlace(places, lines, error);
            } catch (const RecordFileError& failure) {
                return failure;
            }
            break;
        }
        ::fsync(at);
    }
    letGo(places);
    return std::nullopt;
}

// A whole entry that could not be put in place: it stands as the record until a game can.
struct Unsettled {
    Record record;
    RecordFileError failure;
};

// What a stopped store left: its entry is put in place when it beats the record that the files
// hold, and goes otherwise.
std::optional<Unsettled> settle(const Places& places) {
    const int here = places.scoreFile.directory;
    struct stat info {};
    // A store makes its other files only while its entry stands and removes them before it:
    // one look tells whether there is anything to settle. In a directory that anybody may
    // write, only the player's own games and the directory owner's leave an entry to finish.
    if (::fstatat(here, entryFile.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        plantedByOthers(here, entryFile) || waitsForOthers(here))
        return std::nullopt;
    std::string bytes;
    if (const auto lines = S_ISREG(info.st_mode) && readFile(here, entryFile, bytes) == 0
                               ? recordFormat::entryIn(bytes)
                               : std::nullopt) {
        const Record entry = recordIn(places, *lines);
        const auto stored = storedScore(places);
        if (!stored || entry.score > *stored) {
            if (const auto failure = putInPlace(places, *lines)) return Unsettled{entry, *failure};
            return std::nullopt;
        }
    }
    letGo(places);
    return std::nullopt;
}

}  // namespace

RecordFiles::RecordFiles(const std::string& directory, std::function<void()> onLongWait)
    : RecordFiles(directory, directory.c_str(), std::move(onLongWait)) {}

RecordFiles::RecordFiles(std::string shownAs, const char* opened, std::function<void()> onLongWait)
    : path_(std::move(shownAs)),
      directory_(openDirectory(opened)),
      openError_(directory_.get() < 0 ? errno : 0),
      onLongWait_(std::move(onLongWait)) {}

RecordFiles RecordFiles::inWorkingDirectory(std::function<void()> onLongWait) {
    // A working directory that is gone has no path; the first round start reports it. getcwd
    // itself, as std::filesystem's path would cost the first screen some fifty microseconds.
    const std::unique_ptr<char, decltype(&std::free)> path(::getcwd(nullptr, 0), &std::free);
    return RecordFiles(path ? path.get() : "", ".", std::move(onLongWait));
}

Record RecordFiles::readRecord() {
    const Places places = placesIn(directory_.get(), openError_, path_);
    const DirectoryLock lock(places.directories(), onLongWait_);
    if (const auto unsettled = settle(places)) return unsettled->record;
    return readFiles(places);
}

void RecordFiles::checkWritable() {
    refuseUnwritable(placesIn(directory_.get(), openError_, path_));
}

bool RecordFiles::writeRecord(const Text& name, Score score) {
    const Places places = placesIn(directory_.get(), openError_, path_);
    const DirectoryLock lock(places.directories(), onLongWait_);
    const auto unsettled = settle(places);
    refuseUnwritable(places);
    const auto best = unsettled ? unsettled->record.score : storedScore(places);
    if (best && !(score > *best)) return false;
    const Lines lines{name + "\r\n", numberForm(score) + "\r\n"};
    const Place& file = places.scoreFile;
    // An unsettled entry is in the way of this one (EEXIST).
    if (const int error =
            createFile(file.directory, entryFile, recordFormat::entryBytes(lines), file.name)) {
        // A full disk or quota is a failure like any other; only a directory that takes no new
        // files has its record files written where they stand.
        const int cannotCreate = refusesNewFiles(file.directory);
        if (cannotCreate == 0 && unsettled) throw unsettled->failure;
        if (cannotCreate == 0)
            places.fail(Kind::Unwritable, error == EEXIST ? entryFile : file.label, error);
        rewriteInPlace(places, lines, cannotCreate);
        return true;
    }
    // From here on the record is stored: what cannot be put in place now stands in the entry,
    // which every game shows until one of them puts it in place.
    ::fsync(file.directory);
    putInPlace(places, lines);
    return true;
}
