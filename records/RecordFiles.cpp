#include "records/RecordFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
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

// What stands under the entry's name, looked at once.
struct Entry {
    bool there = false;
    bool counts = false;      // made by one who may change the record
    bool plain = false;       // a plain file, as a game makes it
    bool removable = false;   // by this player
    bool unreadable = false;  // holds bytes that this player may not read

    // Somebody's record, which waits for a game that may finish it. (An empty one is a store
    // stopped as it began, before it gave the file its mode.)
    bool waitsForItsMaker() const { return counts && plain && unreadable; }
    bool usable() const { return counts && !waitsForItsMaker(); }
    // One that this player's game may neither finish nor clear away: another user's in a
    // sticky directory, one made by somebody who may not change the record, or one that is not
    // a plain file, which no game made. The store then goes on by writing the record files
    // where they stand.
    bool inTheWay() const { return there && (!removable || !plain || !counts); }
};

Entry entryOf(const Places& places) {
    const int in = places.recordDirectory;
    struct stat entry {};
    struct stat directory {};
    if (::fstatat(in, entryFile.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) return {};
    const uid_t player = ::geteuid();
    return {.there = true,
            .counts = madeByOneWhoMayChange(in, entry, places.record()),
            .plain = S_ISREG(entry.st_mode),
            .removable = player == 0 || player == entry.st_uid || ::fstat(in, &directory) != 0 ||
                         !(directory.st_mode & S_ISVTX) || player == directory.st_uid,
            .unreadable = S_ISREG(entry.st_mode) && entry.st_size > 0 &&
                          ::faccessat(in, entryFile.c_str(), R_OK, AT_EACCESS) != 0 &&
                          errno == EACCES};
}

void refuseUnwritable(const Places& places) {
    const Entry entry = entryOf(places);
    for (const Place* file : {&places.nameFile, &places.scoreFile}) {
        if (file->othersFile) places.fail(Kind::OthersFile, file->label, 0);
        if (file->openError) places.fail(Kind::Unwritable, file->label, file->openError);
        struct stat info {};
        if (::fstatat(file->directory, file->name.c_str(), &info, 0) != 0) {
            // Written where they stand, past an entry in the way, the files must be there.
            if (entry.inTheWay() && entry.counts) places.fail(Kind::Unwritable, entryFile, EEXIST);
            if (entry.inTheWay()) places.fail(Kind::OthersFile, entryFile, 0);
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
    if (entry.waitsForItsMaker()) places.fail(Kind::Unwritable, entryFile, EACCES);
}

// Puts the old record of a store in place back, from its mark: the score file, the name file's
// line, then the mark cut off, each synced, so that the record reads as the old one at every
// moment on the way. 0 or the errno of a write that failed; the mark stays then, for the next
// game to finish.
int rollBackInPlace(int nameFile, int scoreFile, const Lines& old) {
    if (const int error = overwrite(scoreFile, old.score, old.score.size())) return error;
    if (const int error = overwrite(nameFile, old.name)) return error;
    return overwrite(nameFile, {}, old.name.size());
}

// The two lines written over the record files themselves, where no new file can be made
// (`whyNoNewFile` tells why): a directory's in-place mode, and an entry's way in place when
// there is no room left for a new file. The name file first gets its mark (RecordFormat.h),
// synced, past every line that the store writes or puts back; then its new line, then the
// score file's; cutting the mark off, last, makes the new record whole. So a stop at any
// moment, a power cut too, leaves the old record or the new one, never the new name with the
// old score; a write that fails (a file-size limit, a full disk) puts the old record back.
void writeInPlace(const Places& places, const Lines& lines, int whyNoNewFile) {
    struct InPlace {
        const Place& file;
        Descriptor fd{};
        std::string old{};
    } files[] = {{places.nameFile}, {places.scoreFile}};
    InPlace& name = files[0];
    InPlace& score = files[1];
    for (InPlace& in : files) {
        if (in.file.othersFile) places.fail(Kind::OthersFile, in.file.label, 0);
        int error = openForWriting(in.file.directory, in.file.name, in.fd);
        // As far as a record read goes, which is what is put back: no more of a file of any
        // size.
        if (error == 0) error = readFrom(in.fd.get(), in.old, nameFileRead);
        if (error != 0)
            places.fail(Kind::Unwritable, in.file.label, error == ENOENT ? whyNoNewFile : error);
    }
    // The old record as every game shows it, its name cut as a typed one is: each line as its
    // file holds it where that is one whole line of a typed one's length that reads so, else
    // as the game writes it. A record that does not read has nothing to keep, and where a mark
    // would not count (markCounts, RecordPlaces.h) the store goes without one.
    const Lines stood = recordLines(places, {name.old, score.old});
    auto oldName = recordFormat::firstField(stood.name);
    const auto oldScore = recordFormat::firstNumber(stood.score);
    std::optional<Lines> old;
    if (oldName && std::holds_alternative<Score>(oldScore) && markCounts(places)) {
        oldName->resize(std::min(oldName->size(), longestEntry));
        const auto firstLine = [](std::string_view bytes) {
            const std::size_t end = std::min(bytes.find('\n'), longestEntry + 2);
            return end < longestEntry + 2 && end > 0 && bytes[end - 1] == '\r'
                       ? std::string(bytes.substr(0, end + 1))
                       : std::string();
        };
        old = Lines{firstLine(stood.name), firstLine(stood.score)};
        if (recordFormat::firstField(old->name) != oldName) old->name = *oldName + "\r\n";
        if (recordFormat::firstNumber(old->score) != oldScore)
            old->score = numberForm(std::get<Score>(oldScore)) + "\r\n";
    }
    const auto putBack = [&](const InPlace& failed, int error) {
        if (old)
            rollBackInPlace(name.fd.get(), score.fd.get(), *old);
        else
            for (InPlace& in : files) overwrite(in.fd.get(), in.old, in.old.size());
        places.fail(Kind::Unwritable, failed.file.label, error);
    };
    if (old) {
        // Past the old line as far as it is shown, so that writing the mark changes no record.
        const std::size_t lineEnd = name.old.find('\n');
        const std::size_t oldLine = lineEnd == std::string::npos ? name.old.size() : lineEnd + 1;
        std::string marked = name.old;
        marked.resize(
            std::max({lines.name.size(), old->name.size(), std::min(oldLine, longestEntry + 2)}),
            '\n');
        marked += recordFormat::inPlaceMark(*old, lines.score);
        if (const int error = overwrite(name.fd.get(), marked, marked.size())) {
            overwrite(name.fd.get(), name.old, name.old.size());
            places.fail(Kind::Unwritable, name.file.label, error);
        }
    }
    if (const int error = overwrite(name.fd.get(), lines.name)) putBack(name, error);
    if (const int error = overwrite(score.fd.get(), lines.score, lines.score.size()))
        putBack(score, error);
    overwrite(name.fd.get(), {}, lines.name.size());
}

// What a store in place left: its mark cut off when the score file holds the new score, else
// the old record put back. What cannot be done stays for the next game, and every game reads the
// record through it meanwhile. Through the lock's descriptors; the name file's bytes are kept for
// the read after it while nothing was changed.
void commitOrRollBackInPlace(const Places& places, HeldFiles& held) {
    const int nameFile = held.lock->fileAt(0);
    std::string name;
    if (nameFile < 0 || readFrom(nameFile, name, nameFileRead) != 0) return;
    const auto mark = recordFormat::markIn(name);
    const int scoreFile = mark && markCounts(places) ? held.lock->fileAt(1) : -1;
    std::string score;
    if (scoreFile < 0 || readFrom(scoreFile, score, scoreFileRead, " \t\r\n") != 0) {
        held.nameBytes = std::move(name);
        return;
    }
    // A game stopped by a kill may have left its last writes unsynced: what is acted on is
    // made lasting first.
    ::fsync(nameFile);
    ::fsync(scoreFile);
    if (sameScore(score, mark->newScore)) {
        // The new line, whole since before the score file was written.
        const std::size_t lineEnd = std::min(name.find("\r\n"), mark->at);
        overwrite(nameFile, {}, std::min(lineEnd + 2, mark->at));
    } else {
        rollBackInPlace(nameFile, scoreFile, mark->old);
    }
}

// Lets an entry go, with the files that its store began.
void dropEntry(const Places& places) {
    const std::vector<FileAt> record = places.record();
    removeLeftOverFile(places.nameFile.directory, nameFileNew, record);
    removeLeftOverFile(places.scoreFile.directory, scoreFileNew, record);
    removeOwnFile(places.recordDirectory, entryFile, record);
    ::fsync(places.recordDirectory);
}

// Puts an entry's lines in place of the record files, each by a new file renamed over it, then
// lets the entry go; gives the failure when it cannot. Where no new file can be made (no room,
// or a directory that takes none) both are written where they stand, which the entry makes
// safe: a stop in the middle is finished by the next game like any other.
std::optional<RecordFileError> commitEntry(const Places& places, const Lines& lines,
                                           RecordLock& lock) {
    std::size_t failed = 0;
    if (const int error = replaceEach({{places.record()[0], lines.name, nameFileNew},
                                       {places.record()[1], lines.score, scoreFileNew}},
                                      places.record(), lock, failed)) {
        try {
            writeInPlace(places, lines, error);
        } catch (const RecordFileError& failure) {
            return failure;
        }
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
std::optional<Lines> entryLines(const Places& places, const Entry& entry) {
    std::string bytes;
    if (!entry.usable() || readFile(places.recordDirectory, entryFile, bytes) != 0)
        return std::nullopt;
    return recordFormat::entryIn(bytes);
}

// What a stopped store left: its entry is put in place when it beats the record that the files
// hold, and goes otherwise. Only an entry of one who may change the record is finished.
std::optional<EntryNotInPlace> finishStoppedStore(const Places& places, RecordLock& lock,
                                                  HeldFiles& held) {
    // The entry lies in the directory whose store made it, wherever links lead the record
    // files, so it is finished only into that directory's record.
    commitOrRollBackInPlace(places, held);
    const Entry stopped = entryOf(places);
    if (!stopped.usable()) return std::nullopt;
    if (const auto lines = entryLines(places, stopped)) {
        const Record entry = recordIn(places, *lines);
        const auto stored = storedScore(places, held);
        held.nameBytes.reset();  // the files change from here on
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
        if (const auto lines = entryLines(places, entryOf(places)))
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
    HeldFiles held{&*lock, {}};
    if (const auto notInPlace = finishStoppedStore(places, *lock, held)) return notInPlace->record;
    return readFiles(places, held);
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
    HeldFiles held{&*lock, {}};
    const auto notInPlace = finishStoppedStore(places, *lock, held);
    refuseUnwritable(places);
    const auto best = notInPlace ? notInPlace->record.score : storedScore(places, held);
    if (best && !(score > *best)) return false;
    const Lines lines{name + "\r\n", numberForm(score) + "\r\n"};
    // What another user left under the entry's name blocks nothing: past it, the files are
    // written where they stand.
    if (entryOf(places).inTheWay()) {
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
