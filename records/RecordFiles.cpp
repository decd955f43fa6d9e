#include "records/RecordFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "records/DirectoryLock.h"
#include "records/RecordFormat.h"

namespace fs = std::filesystem;

namespace {

using Kind = RecordFileError::Kind;

bool sameIgnoringCase(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

// A whole entry that this player may not put in place (another player's, in a directory this
// one may not write): it is the record to show, and no new one can be stored.
struct Unsettled {
    recordFormat::Lines lines;
    RecordFileError failure;
};

// One record file: where its bytes are, symbolic links followed, so a linked record file is
// replaced where the link points and the link stays.
struct Place {
    const Directory* directory = nullptr;
    std::string name;   // in that directory
    std::string label;  // as the game's directory shows it, for reports
    int refused = 0;    // why it is not to be read or written at all
};

// The two record files of the game's directory as they stand now, and what is done to them.
class RecordPlaces {
  public:
    RecordPlaces(const Directory& game, const fs::path& shownAs) : game_(game), shownAs_(shownAs) {
        if (const int error = game.gone()) fail(Kind::NoDirectory, "", error);
        linked_.reserve(2);  // the places point into it
        nameFile_ = place(nameEntry());
        scoreFile_ = place(std::string(recordFormat::scoreFile));
    }

    std::vector<const Directory*> directories() const {
        std::vector<const Directory*> all{&game_};
        for (const Directory& d : linked_) all.push_back(&d);
        return all;
    }

    Record read() const {
        // A missing name file is reported under the name it is looked for under.
        const std::string nameLabel =
            game_.has(nameFile_.label) ? nameFile_.label : std::string(recordFormat::nameFile);
        const std::string scoreBytes = bytesOf(scoreFile_, scoreFile_.label);
        const std::string nameBytes = bytesOf(nameFile_, nameLabel);
        const auto name = recordFormat::firstField(nameBytes);
        if (!name) fail(Kind::Empty, nameLabel, 0);
        const auto score = recordFormat::firstNumber(scoreBytes);
        if (const auto* failure = std::get_if<Kind>(&score)) fail(*failure, scoreFile_.label, 0);
        return {*name, std::get<Score>(score)};
    }

    // Throws when a new record may not go into the record files.
    void refuseUnwritable() const {
        refuseUnwritable(nameFile_);
        refuseUnwritable(scoreFile_);
    }

    // What a stopped game's store left: a whole entry file is put in place, anything else of
    // it goes. Under the lock every entry is an ended game's.
    std::optional<Unsettled> settle() const {
        const Directory& here = *scoreFile_.directory;
        std::string bytes;
        const int error = here.read(recordFormat::entryFile, bytes, false);
        std::optional<Unsettled> unsettled;
        // Only the player's own games and the directory owner's leave an entry to finish.
        if (error != ENOENT && !here.plantedByOthers(recordFormat::entryFile, false)) {
            if (const auto lines = error == 0 ? recordFormat::entryLines(bytes) : std::nullopt) {
                if (auto failure = putInPlace(*lines)) unsettled = Unsettled{*lines, *failure};
            } else {
                here.remove(recordFormat::entryFile);
            }
        }
        nameFile_.directory->remove(recordFormat::nameFileNew);
        here.remove(recordFormat::scoreFileNew);
        return unsettled;
    }

    // Makes the new record last in an entry file, then puts it in place; gives the error of
    // an entry file that could not be made.
    int store(const recordFormat::Lines& lines) const {
        const Directory& here = *scoreFile_.directory;
        if (const int error = here.create(recordFormat::entryFile, recordFormat::entryBytes(lines)))
            return error;
        if (const auto failure = putInPlace(lines)) throw *failure;
        return 0;
    }

    // Writes the two lines over the record files themselves, the name file first.
    void rewrite(const recordFormat::Lines& lines, int cannotCreate) const {
        for (const Place* file : {&nameFile_, &scoreFile_}) {
            // Nor is a file that somebody else put in a directory anybody may write written into.
            if (file->directory->plantedByOthers(file->name, true))
                fail(Kind::Unwritable, file->label, EACCES);
            const int error =
                file->directory->rewrite(file->name, file == &nameFile_ ? lines.name : lines.score);
            if (error) fail(Kind::Unwritable, file->label, error == ENOENT ? cannotCreate : error);
        }
    }

    const Place& scoreFile() const { return scoreFile_; }

    [[noreturn]] void fail(Kind kind, const std::string& file, int error) const {
        throw RecordFileError(kind, file, shownAs_, error);
    }

  private:
    // On a file system that tells case apart, the name file may stand under any letter case.
    std::string nameEntry() const {
        if (game_.has(recordFormat::nameFile)) return std::string(recordFormat::nameFile);
        std::vector<std::string> matches = game_.names();
        std::erase_if(matches, [](const std::string& n) {
            return !sameIgnoringCase(n, recordFormat::nameFile);
        });
        return matches.empty() ? std::string(recordFormat::nameFileWritten)
                               : *std::ranges::min_element(matches);
    }

    Place place(const std::string& entry) {
        const fs::path target = game_.linkTarget(entry);
        if (target.empty()) return {&game_, entry, entry};
        // In a directory that anybody may write, a link leads only where its owner, the player
        // or the directory's owner, sends it: nobody else aims the record at a file of the
        // player's.
        if (game_.plantedByOthers(entry, false)) return {&game_, entry, entry, EACCES};
        Directory linked(target.parent_path());
        if (!linked.valid()) return {&game_, entry, entry};
        linked_.push_back(std::move(linked));
        return {&linked_.back(), target.filename().string(), entry};
    }

    std::string bytesOf(const Place& file, const std::string& label) const {
        if (file.refused) fail(Kind::Unreadable, label, file.refused);
        std::string bytes;
        if (const int error = file.directory->read(file.name, bytes))
            fail(error == ENOENT ? Kind::Missing : Kind::Unreadable, label, error);
        return bytes;
    }

    void refuseUnwritable(const Place& file) const {
        if (file.refused) fail(Kind::Unwritable, file.label, file.refused);
        struct stat info {};
        if (!file.directory->status(file.name, true, info)) {
            // A file still to be made needs a directory that takes new files.
            if (::faccessat(file.directory->fd(), ".", W_OK | X_OK, AT_EACCESS) != 0)
                fail(Kind::Unwritable, file.label, errno);
            return;
        }
        // Made read-only, it keeps its record whoever plays, root too.
        if ((info.st_mode & 0222) == 0) fail(Kind::ReadOnly, file.label, 0);
        const int fd = ::openat(file.directory->fd(), file.name.c_str(),
                                O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) fail(Kind::Unwritable, file.label, errno);
        ::close(fd);
    }

    // Puts the two lines in place of the record files, each in one rename, then lets the entry
    // file go. Safe to repeat: a game stopped in the middle is finished this way by the next.
    std::optional<RecordFileError> putInPlace(const recordFormat::Lines& lines) const {
        for (const auto& [file, bytes, temporary] :
             {std::tuple{&nameFile_, &lines.name, recordFormat::nameFileNew},
              std::tuple{&scoreFile_, &lines.score, recordFormat::scoreFileNew}})
            if (const int error = file->directory->replace(file->name, *bytes, temporary))
                return RecordFileError(Kind::Unwritable, file->label, shownAs_, error);
        scoreFile_.directory->remove(recordFormat::entryFile);
        scoreFile_.directory->sync();
        // Exactly one name file from now on: other letter cases of it are old copies.
        for (const std::string& entry : game_.names())
            if (entry != nameFile_.label && sameIgnoringCase(entry, recordFormat::nameFile))
                game_.remove(entry);
        return std::nullopt;
    }

    const Directory& game_;
    const fs::path& shownAs_;
    std::vector<Directory> linked_;  // the directories links lead into
    Place nameFile_, scoreFile_;
};

}  // namespace

RecordFiles::RecordFiles(const fs::path& directory, std::function<void()> onLongWait)
    : RecordFiles(directory, Directory(directory), std::move(onLongWait)) {}

RecordFiles::RecordFiles(fs::path shownAs, Directory directory, std::function<void()> onLongWait)
    : path_(std::move(shownAs)),
      directory_(std::move(directory)),
      onLongWait_(std::move(onLongWait)) {}

RecordFiles RecordFiles::inWorkingDirectory(std::function<void()> onLongWait) {
    // A working directory that is gone has no path; the first round start reports it.
    std::error_code noPath;
    fs::path shownAs = fs::current_path(noPath);
    return RecordFiles(std::move(shownAs), Directory("."), std::move(onLongWait));
}

Record RecordFiles::readRecord() {
    const RecordPlaces places(directory_, path_);
    const DirectoryLock lock(places.directories(), onLongWait_);
    if (const auto unsettled = places.settle()) {
        const auto score = recordFormat::firstNumber(unsettled->lines.score);
        return {recordFormat::firstField(unsettled->lines.name).value_or(Text()),
                std::holds_alternative<Score>(score) ? std::get<Score>(score) : Score(0)};
    }
    return places.read();
}

void RecordFiles::checkWritable() {
    RecordPlaces(directory_, path_).refuseUnwritable();
}

bool RecordFiles::writeRecord(const Text& name, Score score) {
    const RecordPlaces places(directory_, path_);
    const DirectoryLock lock(places.directories(), onLongWait_);
    if (const auto unsettled = places.settle()) throw unsettled->failure;
    places.refuseUnwritable();
    try {
        if (!(score > places.read().score)) return false;
    } catch (const RecordFileError&) {
        // No record to keep: this one takes its place.
    }
    const recordFormat::Lines lines = recordFormat::lines(name, score);
    const int cannotCreate = places.store(lines);
    if (cannotCreate == 0) return true;
    // A full disk or quota is a failure like any other; only a directory that takes no new
    // files by its permissions has its record files rewritten where they stand.
    if (cannotCreate != EACCES && cannotCreate != EPERM && cannotCreate != EROFS)
        places.fail(Kind::Unwritable, places.scoreFile().label, cannotCreate);
    places.rewrite(lines, cannotCreate);
    return true;
}
