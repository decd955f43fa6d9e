#include "records/RecordFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

#include "common/LongestEntry.h"
#include "records/RecordDirectory.h"
#include "records/RecordPlaces.h"

namespace {

using Kind = RecordFileError::Kind;
using recordFormat::Lines;

const std::string entryFile(recordFormat::entryFile);
const std::string nameFileNew(recordFormat::nameFileNew);
const std::string scoreFileNew(recordFormat::scoreFileNew);

// 0 when the player may make new files in `directory`, else why not.
int whyNoNewFiles(int directory) {
    return ::faccessat(directory, ".", W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

// Whether the entry file is there and made by one who may change the record.
bool entryCounts(const Places& places) {
    return madeByOneWhoMayChange(places.recordDirectory, entryFile, places.record());
}

// An entry that this player may not read: somebody's record, which waits for a game that may
// finish it. (An empty one is a store stopped as it began, before it gave the file its mode.)
bool waitsForItsMaker(const Places& places) {
    struct stat entry {};
    return ::fstatat(places.recordDirectory, entryFile.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(entry.st_mode) && entry.st_size > 0 && entryCounts(places) &&
           ::faccessat(places.recordDirectory, entryFile.c_str(), R_OK, AT_EACCESS) != 0 &&
           errno == EACCES;
}

// Whether a file stands under the entry's name that this player's game may neither finish nor
// clear away: another user's in a sticky directory, one made by somebody who may not change
// the record, or one that is not a plain file, which no game made. The store then goes on by
// writing the record files where they stand.
bool entryInTheWay(const Places& places) {
    struct stat directory {};
    struct stat entry {};
    if (::fstatat(places.recordDirectory, entryFile.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 ||
        ::fstat(places.recordDirectory, &directory) != 0)
        return false;
    const uid_t player = ::geteuid();
    const bool removable = !(directory.st_mode & S_ISVTX) || player == 0 ||
                           player == entry.st_uid || player == directory.st_uid;
    return !removable || !S_ISREG(entry.st_mode) || !entryCounts(places);
}

void refuseUnwritable(const Places& places) {
    const bool inTheWay = entryInTheWay(places);
    for (const Place* file : {&places.nameFile, &places.scoreFile}) {
        if (file->othersFile) places.fail(Kind::OthersFile, file->label, 0);
        if (file->openError) places.fail(Kind::Unwritable, file->label, file->openError);
        struct stat info {};
        if (::fstatat(file->directory, file->name.c_str(), &info, 0) != 0) {
            // Written where they stand, past an entry in the way, the files must be there.
            if (inTheWay && entryCounts(places)) places.fail(Kind::Unwritable, entryFile, EEXIST);
            if (inTheWay) places.fail(Kind::OthersFile, entryFile, 0);
            // A file still to be made needs a directory that takes new files.
            if (const int error = whyNoNewFiles(file->directory))
                places.fail(Kind::Unwritable, file->label, error);
            continue;
        }
        // Made read-only, it keeps its record whoever plays, root too.
        if ((info.st_mode & 0222) == 0) places.fail(Kind::ReadOnly, file->label, 0);
        // As the lock opens it: one who may not write it may not change the record in turn.
        if (Descriptor fd; const int error = openForWriting(file->directory, file->name, fd))
            places.fail(Kind::Unwritable, file->label, error);
    }
    if (waitsForItsMaker(places)) places.fail(Kind::Unwritable, entryFile, EACCES);
}

// The two lines written over the record files themselves, the name file first, where no new
// file can be made (`whyNoNewFile` tells why): a directory's in-place mode, and an entry's way
// in place when there is no room left for a new file. Each file is cut to its new bytes only
// once both are written, and a write that fails (a file-size limit, a full disk) puts back what
// the writes covered, so each file's first line is whole at every moment. The name file's mark
// (RecordFormat.h) makes a stop between the two files, or a putting back that fails, read as
// the old record; cutting the mark off, last, makes the new one whole.
void writeInPlace(const Places& places, const Lines& lines, int whyNoNewFile) {
    struct InPlace {
        const Place& file;
        std::string bytes;
        Descriptor fd{};
        std::string old{};
        std::size_t written = 0;  // how far the new bytes may have gone
    } files[] = {{places.nameFile, lines.name}, {places.scoreFile, lines.score}};
    const std::size_t nameLength = lines.name.size();
    for (InPlace& in : files) {
        if (in.file.othersFile) places.fail(Kind::OthersFile, in.file.label, 0);
        in.fd = Descriptor(::openat(in.file.directory, in.file.name.c_str(),
                                    O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        // As far as a record read goes, and past what the new line and a mark of an old name
        // cut as it is shown cover, which is what is put back: no more of a file of any size.
        if (const int error = in.fd.get() < 0
                                  ? errno
                                  : readAll(in.fd.get(), in.old, in.bytes.size() + nameFileRead))
            places.fail(Kind::Unwritable, in.file.label, error == ENOENT ? whyNoNewFile : error);
    }
    // The old name as every game shows it, cut as a typed one is: so the mark stays short.
    std::string oldName =
        recordFormat::firstField(nameOfRecord(files[0].old, files[1].old)).value_or("");
    oldName.resize(std::min(oldName.size(), longestEntry));
    files[0].bytes = recordFormat::nameFileWithMark(lines.name, oldName, lines.score);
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
    // The score file first: cutting the name file's mark off is what makes the store whole.
    overwrite(files[1].fd.get(), {}, lines.score.size());
    overwrite(files[0].fd.get(), {}, nameLength);
}

// What a store in place left in the name file's tail: cut off when the score file holds the
// new score, else the old name put back. What cannot be done stays for the next game, and
// every game reads the record through it meanwhile.
void commitOrRollBackInPlace(const Places& places) {
    const Place& file = places.nameFile;
    if (file.othersFile || file.openError) return;
    const Descriptor fd(::openat(file.directory, file.name.c_str(),
                                 O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    std::string name;
    std::string score;
    if (fd.get() < 0 || readAll(fd.get(), name, nameFileRead) != 0) return;
    const auto mark = recordFormat::markIn(name);
    if (!mark || readFile(places.scoreFile.directory, places.scoreFile.name, score,
                          Links::notFollowed, scoreFileRead, " \t\r\n") != 0)
        return;
    if (sameScore(score, mark->old.score))
        overwrite(fd.get(), {}, mark->lineLength);
    else
        overwrite(fd.get(), mark->old.name, mark->old.name.size());
}

// Lets an entry go, with the files that its store began.
void dropEntry(const Places& places) {
    const std::vector<FileAt> record = places.record();
    removeOwnFile(places.nameFile.directory, nameFileNew, record);
    removeOwnFile(places.scoreFile.directory, scoreFileNew, record);
    removeOwnFile(places.recordDirectory, entryFile, record);
    ::fsync(places.recordDirectory);
}

// Puts an entry's lines in place of the record files, each by a new file renamed over it, then
// lets the entry go; gives the failure when it cannot. Where no new file can be made (no room,
// or a directory that takes none) both are written where they stand, which the entry makes
// safe: a stop in the middle is finished by the next game like any other.
std::optional<RecordFileError> commitEntry(const Places& places, const Lines& lines,
                                           RecordLock& lock) {
    const std::tuple<const Place&, const std::string&, const std::string&> files[] = {
        {places.nameFile, lines.name, nameFileNew}, {places.scoreFile, lines.score, scoreFileNew}};
    for (const auto& [file, bytes, temporary] : files) {
        const int at = file.directory;
        removeOwnFile(at, temporary, places.record());
        if (const int error = replaceFile(at, temporary, file.name, bytes, lock)) {
            try {
                writeInPlace(places, lines, error);
            } catch (const RecordFileError& failure) {
                return failure;
            }
            break;
        }
        ::fsync(at);
    }
    dropEntry(places);
    return std::nullopt;
}

// A whole entry that could not be put in place: it stands as the record until a game can.
struct EntryNotInPlace {
    Record record;
    RecordFileError failure;
};

// The lines of a whole entry of one who may change the record that this player may read; none
// when there is none.
std::optional<Lines> entryLines(const Places& places) {
    std::string bytes;
    if (!entryCounts(places) || waitsForItsMaker(places) ||
        readFile(places.recordDirectory, entryFile, bytes) != 0)
        return std::nullopt;
    return recordFormat::entryIn(bytes);
}

// What a stopped store left: its entry is put in place when it beats the record that the files
// hold, and goes otherwise. Only an entry of one who may change the record is finished.
std::optional<EntryNotInPlace> finishStoppedStore(const Places& places, RecordLock& lock) {
    // The entry lies in the directory whose store made it, wherever links lead the record
    // files, so it is finished only into that directory's record.
    commitOrRollBackInPlace(places);
    if (!entryCounts(places) || waitsForItsMaker(places)) return std::nullopt;
    if (const auto lines = entryLines(places)) {
        const Record entry = recordIn(places, *lines);
        const auto stored = storedScore(places);
        if (!stored || entry.score > *stored) {
            if (const auto failure = commitEntry(places, *lines, lock))
                return EntryNotInPlace{entry, *failure};
            return std::nullopt;
        }
    }
    dropEntry(places);
    return std::nullopt;
}

// The record as a game that may not change it sees it, without the lock, so that it neither
// waits nor makes anyone wait: the files, then the entry of a store under way or stopped, shown
// as that store would put it in place (a store's entry stands from before its first change to
// the files until after its last); read again, a few times at most, while the score file
// changes under the read.
Record readUnlocked(const Places& places) {
    const auto score = [&places] {
        std::string bytes;
        readFile(places.scoreFile.directory, places.scoreFile.name, bytes, Links::notFollowed,
                 scoreFileRead);
        return bytes;
    };
    for (int read = 1;; ++read) {
        const std::string before = score();
        std::optional<Record> record;
        std::exception_ptr failure;
        try {
            record = readFiles(places);
        } catch (const RecordFileError& error) {
            if (error.kind() == Kind::Unreadable) throw;
            failure = std::current_exception();
        }
        if (const auto lines = entryLines(places))
            if (const Record entry = recordIn(places, *lines);
                !record || entry.score > record->score)
                record = entry;
        if (score() != before && read < 3) continue;
        if (!record) std::rethrow_exception(failure);
        return *record;
    }
}

// The lock, on the record files themselves; where one of them is not the record (another
// user's file, a link that leads nowhere), nobody waits for it: the read and the store report
// it.
std::optional<RecordLock> lockOf(const Places& places, const std::function<void()>& onLongWait) {
    for (const Place* file : {&places.nameFile, &places.scoreFile})
        if (file->othersFile || file->openError) return std::nullopt;
    return std::optional<RecordLock>(std::in_place, places.record(), onLongWait);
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
    auto lock = lockOf(places, onLongWait_);
    if (!lock || lock->unwritable) return readUnlocked(places);
    if (const auto notInPlace = finishStoppedStore(places, *lock)) return notInPlace->record;
    return readFiles(places);
}

void RecordFiles::checkWritable() {
    refuseUnwritable(placesIn(directory_.get(), openError_, path_));
}

bool RecordFiles::writeRecord(const Text& name, Score score) {
    const Places places = placesIn(directory_.get(), openError_, path_);
    auto lock = lockOf(places, onLongWait_);
    // Only one who holds the lock stores, so no two games are ever in the store at once; one
    // who cannot take it is refused as before the name, a record that it cannot see as such.
    if (!lock || lock->unwritable) {
        storedScore(places);
        refuseUnwritable(places);
        return writeRecord(name, score);  // the files made writable meanwhile
    }
    const auto notInPlace = finishStoppedStore(places, *lock);
    refuseUnwritable(places);
    const auto best = notInPlace ? notInPlace->record.score : storedScore(places);
    if (best && !(score > *best)) return false;
    const Lines lines{name + "\r\n", numberForm(score) + "\r\n"};
    // What another user left under the entry's name blocks nothing: past it, the files are
    // written where they stand.
    if (entryInTheWay(places)) {
        writeInPlace(places, lines, EEXIST);
        return true;
    }
    const Place& file = places.scoreFile;
    // An entry that could not be put in place is in the way of this one (EEXIST).
    if (const int error =
            createFile(places.recordDirectory, entryFile, recordFormat::entryBytes(lines),
                       std::string(recordFormat::scoreFile))) {
        // A full disk or quota is a failure like any other; only a directory that takes no new
        // files has its record files written where they stand.
        const int whyNoNewFile = whyNoNewFiles(places.recordDirectory);
        if (whyNoNewFile == 0 && notInPlace) throw notInPlace->failure;
        if (whyNoNewFile == 0)
            places.fail(Kind::Unwritable, error == EEXIST ? entryFile : file.label, error);
        writeInPlace(places, lines, whyNoNewFile);
        return true;
    }
    // From here on the record is stored: what cannot be put in place now stands in the entry,
    // which every game shows until one of them puts it in place.
    ::fsync(places.recordDirectory);
    commitEntry(places, lines, *lock);
    return true;
}
