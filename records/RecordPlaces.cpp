#include "records/RecordPlaces.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "common/LongestEntry.h"
#include "records/RecordDirectory.h"

namespace fs = std::filesystem;

using Kind = RecordFileError::Kind;
using recordFormat::Lines;

namespace {

Place placeOf(int directory, std::string_view entry) {
    Place place{Descriptor(), directory, std::string(entry), std::string(entry)};
    struct stat info {};
    if (::fstatat(directory, place.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISLNK(info.st_mode))
        return place;
    // The system names the directory behind the handle wherever it is now.
    std::error_code error;
    const fs::path target =
        fs::weakly_canonical(fs::path("/proc/self/fd") / std::to_string(directory) / entry, error);
    if (error) return place;
    Descriptor linked = openDirectory(target.parent_path().c_str());
    if (linked.get() < 0) {
        place.openError = errno;
        return place;
    }
    // A link leads only where one who may change its target aimed it: nobody else aims the
    // record at a file of the player's.
    if (!madeByOneWhoMayChange(directory, place.name, {{linked.get(), target.filename()}})) {
        place.othersFile = true;
        return place;
    }
    place.linked = std::move(linked);
    place.directory = place.linked.get();
    place.name = target.filename();
    return place;
}

}  // namespace

Places placesIn(int directory, int openError, const std::string& shownAs) {
    struct stat info {};
    int gone = directory < 0 ? openError : ::fstat(directory, &info) != 0 ? errno : 0;
    // A deleted directory still opens while it is the working directory; it has no links.
    if (gone == 0 && info.st_nlink == 0) gone = ENOENT;
    if (gone != 0) throw RecordFileError(Kind::NoDirectory, "", shownAs, gone);
    // Each record file counts only when its maker may change the other one: a file that
    // somebody who may not change the record put beside it is not the record.
    const std::string score(recordFormat::scoreFile);
    const std::string spelling =
        nameFileIn(directory, [directory, &score](const std::string& name) {
            return madeByOneWhoMayChange(directory, name, {{directory, score}});
        });
    // Where only files that are not the record stand, the report names one.
    const std::string notTheRecord = spelling.empty() ? nameFileIn(directory) : std::string();
    Place nameFile =
        placeOf(directory, spelling.empty() ? recordFormat::nameFileWritten : spelling);
    // A name file still to be made is reported under the name it is looked for under.
    if (spelling.empty()) nameFile.label = recordFormat::nameFile;
    if (!notTheRecord.empty()) {
        nameFile.othersFile = true;
        nameFile.label = notTheRecord;
    }
    Place scoreFile = placeOf(directory, score);
    struct stat scoreInfo {};
    if (!spelling.empty() &&
        ::fstatat(directory, score.c_str(), &scoreInfo, AT_SYMLINK_NOFOLLOW) == 0 &&
        !madeByOneWhoMayChange(directory, score, {{directory, spelling}}))
        scoreFile.othersFile = true;
    return {directory, shownAs, std::move(nameFile), std::move(scoreFile)};
}

Record recordIn(const Places& places, const Lines& bytes) {
    const auto name = recordFormat::firstField(bytes.name);
    if (!name) places.fail(Kind::Empty, places.nameFile.label, 0);
    const auto score = recordFormat::firstNumber(bytes.score);
    if (const auto* failure = std::get_if<Kind>(&score))
        places.fail(*failure, places.scoreFile.label, 0);
    return {*name, std::get<Score>(score)};
}

bool sameScore(std::string_view file, std::string_view line) {
    return recordFormat::firstNumber(file) == recordFormat::firstNumber(line);
}

std::string nameOfRecord(std::string name, std::string_view score) {
    if (const auto mark = recordFormat::markIn(name); mark && !sameScore(score, mark->old.score))
        return mark->old.name;
    return name;
}

// Each file only as far as a record is in it: the name file's line, with the mark an in-place
// store may leave after it, its name cut as a typed one would be; the score file's first bytes
// past its blanks and line ends.
Record readFiles(const Places& places) {
    const auto bytesOf = [&places](const Place& file, std::size_t limit, std::string_view skipped) {
        std::string bytes;
        if (file.othersFile) places.fail(Kind::OthersFile, file.label, 0);
        const int error = file.openError
                              ? file.openError
                              : readFile(file.directory, file.name, bytes, false, limit, skipped);
        if (error != 0)
            places.fail(error == ENOENT ? Kind::Missing : Kind::Unreadable, file.label, error);
        return bytes;
    };
    std::string score = bytesOf(places.scoreFile, scoreFileRead, " \t\r\n");
    // A number that fills all that is read may go on past it: read short it would be another
    // number (a record lowered), and no game writes one so long.
    const bool cutNumber =
        score.size() == scoreFileRead && score.find_first_of(" \t\r\n,") == std::string::npos;
    std::string name = nameOfRecord(bytesOf(places.nameFile, nameFileRead, {}), score);
    name.resize(std::min(name.size(), longestEntry));
    const Record record = recordIn(places, {std::move(name), std::move(score)});
    if (cutNumber) places.fail(Kind::NotANumber, places.scoreFile.label, 0);
    return record;
}

std::optional<Score> storedScore(const Places& places) {
    try {
        return readFiles(places).score;
    } catch (const RecordFileError& error) {
        if (error.kind() == Kind::Unreadable) throw;
        return std::nullopt;
    }
}
