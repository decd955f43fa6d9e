#include "records/RecordFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "records/DirectoryLock.h"
#include "records/RecordFormat.h"

namespace fs = std::filesystem;

namespace {

bool sameIgnoringCase(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

}  // namespace

// Where the two record files' bytes are, symbolic links followed: a linked record file is
// replaced where the link points and the link stays.
struct RecordFiles::Place {
    const Directory* directory = nullptr;
    std::string name;   // in that directory
    std::string label;  // as the game's directory shows it, for reports
    int refused = 0;    // why it is not to be read or written at all
};

struct RecordFiles::Places {
    std::vector<Directory> linked;  // the directories links lead into
    Place nameFile, scoreFile;

    std::vector<const Directory*> directories(const Directory& game) const {
        std::vector<const Directory*> all{&game};
        for (const Directory& d : linked) all.push_back(&d);
        return all;
    }
};

RecordFiles::RecordFiles(const fs::path& directory, std::function<void()> onLongWait)
    : path_(directory), directory_(directory), onLongWait_(std::move(onLongWait)) {}

void RecordFiles::fail(RecordFileError::Kind kind, const std::string& file, int error) const {
    throw RecordFileError(kind, file, path_, error);
}

RecordFiles::Places RecordFiles::places() const {
    if (const int error = directory_.gone()) fail(RecordFileError::Kind::NoDirectory, "", error);
    // On a file system that tells case apart, the name file may stand under any letter case.
    std::string nameEntry(recordFormat::nameFile);
    if (!directory_.has(nameEntry)) {
        std::vector<std::string> matches = directory_.names();
        std::erase_if(matches, [](const std::string& n) {
            return !sameIgnoringCase(n, recordFormat::nameFile);
        });
        nameEntry = matches.empty() ? std::string(recordFormat::nameFileWritten)
                                    : *std::ranges::min_element(matches);
    }
    Places where;
    where.linked.reserve(2);  // the places point into it
    const auto place = [&](const std::string& entry) {
        const fs::path target = directory_.linkTarget(entry);
        // In a directory that anybody may write, a link leads only where its owner, the
        // player or the directory's owner, sends it: nobody else aims the record at a file of
        // the player's.
        if (!target.empty() && directory_.plantedByOthers(entry, false))
            return Place{&directory_, entry, entry, EACCES};
        if (!target.empty()) {
            Directory linked(target.parent_path());
            if (linked.valid()) {
                where.linked.push_back(std::move(linked));
                return Place{&where.linked.back(), target.filename().string(), entry};
            }
        }
        return Place{&directory_, entry, entry};
    };
    where.nameFile = place(nameEntry);
    where.scoreFile = place(std::string(recordFormat::scoreFile));
    return where;
}

Record RecordFiles::read(const Places& where) const {
    const auto readFile = [&](const Place& file, const std::string& label) {
        std::string bytes;
        if (file.refused) fail(RecordFileError::Kind::Unreadable, label, file.refused);
        if (const int error = file.directory->read(file.name, bytes))
            fail(error == ENOENT ? RecordFileError::Kind::Missing
                                 : RecordFileError::Kind::Unreadable,
                 label, error);
        return bytes;
    };
    // A missing name file is reported under the name it is looked for under.
    const std::string nameLabel = directory_.has(where.nameFile.label)
                                      ? where.nameFile.label
                                      : std::string(recordFormat::nameFile);
    const std::string scoreBytes = readFile(where.scoreFile, where.scoreFile.label);
    const std::string nameBytes = readFile(where.nameFile, nameLabel);
    const auto name = recordFormat::firstField(nameBytes);
    if (!name) fail(RecordFileError::Kind::Empty, nameLabel, 0);
    const auto score = recordFormat::firstNumber(scoreBytes);
    if (const auto* failure = std::get_if<RecordFileError::Kind>(&score))
        fail(*failure, where.scoreFile.label, 0);
    return {*name, std::get<Score>(score)};
}

namespace {

struct Failure {
    std::string file;
    int error;
};

// Puts the two lines in place of the record files, each in one rename, then lets the entry
// file go. Safe to repeat: a game stopped in the middle is finished this way by the next.
std::optional<Failure> putInPlace(const Directory& game, const auto& nameFile,
                                  const auto& scoreFile, const recordFormat::Lines& lines) {
    if (const int error =
            nameFile.directory->replace(nameFile.name, lines.name, recordFormat::nameFileNew))
        return Failure{nameFile.label, error};
    if (const int error =
            scoreFile.directory->replace(scoreFile.name, lines.score, recordFormat::scoreFileNew))
        return Failure{scoreFile.label, error};
    scoreFile.directory->remove(recordFormat::entryFile);
    scoreFile.directory->sync();
    // Exactly one name file from now on: other letter cases of it are old copies.
    for (const std::string& entry : game.names())
        if (entry != nameFile.label && sameIgnoringCase(entry, recordFormat::nameFile))
            game.remove(entry);
    return std::nullopt;
}

// What a stopped game's store left: a whole entry file is put in place, anything else of it
// goes. Under the lock every entry is an ended game's.
struct Unsettled {
    recordFormat::Lines lines;  // a whole entry that this player may not put in place
    Failure failure;
};
std::optional<Unsettled> settle(const Directory& game, const auto& nameFile,
                                const auto& scoreFile) {
    std::string bytes;
    const int error = scoreFile.directory->read(recordFormat::entryFile, bytes, false);
    std::optional<Unsettled> unsettled;
    // Only the player's own games and the directory owner's leave an entry to finish.
    if (error != ENOENT && !scoreFile.directory->plantedByOthers(recordFormat::entryFile, false)) {
        if (const auto lines = error == 0 ? recordFormat::entryLines(bytes) : std::nullopt) {
            if (const auto failure = putInPlace(game, nameFile, scoreFile, *lines))
                unsettled = Unsettled{*lines, *failure};
        } else {
            scoreFile.directory->remove(recordFormat::entryFile);
        }
    }
    nameFile.directory->remove(recordFormat::nameFileNew);
    scoreFile.directory->remove(recordFormat::scoreFileNew);
    return unsettled;
}

}  // namespace

Record RecordFiles::readRecord() {
    const Places where = places();
    const DirectoryLock lock(where.directories(directory_), onLongWait_);
    if (const auto unsettled = settle(directory_, where.nameFile, where.scoreFile)) {
        // Another player's entry that this one may not finish: it is the record to show.
        const auto score = recordFormat::firstNumber(unsettled->lines.score);
        return {recordFormat::firstField(unsettled->lines.name).value_or(Text()),
                std::holds_alternative<Score>(score) ? std::get<Score>(score) : Score(0)};
    }
    return read(where);
}

void RecordFiles::refuseUnwritable(const Place& file) const {
    if (file.refused) fail(RecordFileError::Kind::Unwritable, file.label, file.refused);
    struct stat info {};
    if (!file.directory->status(file.name, true, info)) {
        // A file still to be made needs a directory that takes new files.
        if (::faccessat(file.directory->fd(), ".", W_OK | X_OK, AT_EACCESS) != 0)
            fail(RecordFileError::Kind::Unwritable, file.label, errno);
        return;
    }
    // Made read-only, it keeps its record whoever plays, root too.
    if ((info.st_mode & 0222) == 0) fail(RecordFileError::Kind::ReadOnly, file.label, 0);
    const int fd = ::openat(file.directory->fd(), file.name.c_str(),
                            O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) fail(RecordFileError::Kind::Unwritable, file.label, errno);
    ::close(fd);
}

void RecordFiles::checkWritable() {
    const Places where = places();
    refuseUnwritable(where.nameFile);
    refuseUnwritable(where.scoreFile);
}

bool RecordFiles::writeRecord(const Text& name, Score score) {
    const Places where = places();
    const auto& nameFile = where.nameFile;
    const auto& scoreFile = where.scoreFile;
    const DirectoryLock lock(where.directories(directory_), onLongWait_);
    if (const auto unsettled = settle(directory_, nameFile, scoreFile))
        fail(RecordFileError::Kind::Unwritable, unsettled->failure.file, unsettled->failure.error);
    refuseUnwritable(nameFile);
    refuseUnwritable(scoreFile);
    try {
        if (!(score > read(where).score)) return false;
    } catch (const RecordFileError&) {
        // No record to keep: this one takes its place.
    }

    const recordFormat::Lines lines = recordFormat::lines(name, score);
    const int refused =
        scoreFile.directory->create(recordFormat::entryFile, recordFormat::entryBytes(lines));
    if (refused == 0) {
        if (const auto failure = putInPlace(directory_, nameFile, scoreFile, lines))
            fail(RecordFileError::Kind::Unwritable, failure->file, failure->error);
        return true;
    }
    // A full disk or quota is a failure like any other; only a directory that takes no new
    // files by its permissions has its record files rewritten where they stand.
    if (refused != EACCES && refused != EPERM && refused != EROFS)
        fail(RecordFileError::Kind::Unwritable, scoreFile.label, refused);
    for (const auto* file : {&nameFile, &scoreFile}) {
        // Nor is a file that somebody else put in a directory anybody may write written into.
        if (file->directory->plantedByOthers(file->name, true))
            fail(RecordFileError::Kind::Unwritable, file->label, EACCES);
        const int error =
            file->directory->rewrite(file->name, file == &nameFile ? lines.name : lines.score);
        if (error)
            fail(RecordFileError::Kind::Unwritable, file->label, error == ENOENT ? refused : error);
    }
    return true;
}
