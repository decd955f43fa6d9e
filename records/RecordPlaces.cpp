#include "records/RecordPlaces.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "records/RecordDirectory.h"

namespace fs = std::filesystem;

using Kind = RecordFileError::Kind;
using recordFormat::Lines;

namespace {

// A name in a directory held open: a link on the way to a record file, or where a path leads.
using NameIn = std::pair<Descriptor, std::string>;

constexpr std::size_t mostLinks = 40;  // as many as the system follows on one path

bool isLink(int directory, const std::string& name) {
    struct stat info {};
    return ::fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISLNK(info.st_mode);
}

// Where `path` (a relative one from `from`) leads, followed a part at a time as the system would
// go, so that every link on the way goes into `links`: the directory its last part lies in (-1,
// its errno in `error`, when it cannot be opened) and that part's name, empty for the directory.
NameIn follow(int from, const fs::path& path, std::vector<NameIn>& links, int& error) {
    const auto open = [&error](int in, const std::string& name, int flags) {
        Descriptor opened(::openat(in, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | flags));
        if (opened.get() < 0) error = errno;
        return opened;
    };
    NameIn at(open(from, path.is_absolute() ? "/" : ".", 0), "");
    auto& [directory, name] = at;
    for (const fs::path& part : path.relative_path()) {
        if (directory.get() >= 0 && !name.empty())
            directory = open(directory.get(), name, O_NOFOLLOW);
        if (directory.get() < 0) return at;
        name = part.string();
        while (isLink(directory.get(), name)) {
            std::string text(4096, '\0');
            const ssize_t length =
                ::readlinkat(directory.get(), name.c_str(), text.data(), text.size());
            if (links.size() == mostLinks || length < 0 ||
                static_cast<std::size_t>(length) == text.size()) {
                error = links.size() == mostLinks ? ELOOP : length < 0 ? errno : ENAMETOOLONG;
                return {Descriptor(), ""};
            }
            text.resize(static_cast<std::size_t>(length));
            links.emplace_back(Descriptor(::fcntl(directory.get(), F_DUPFD_CLOEXEC, 0)), name);
            at = follow(directory.get(), text, links, error);
            if (directory.get() < 0) return at;
        }
    }
    return at;
}

// `looked`: the entry's status (no link followed) where it was looked at and is there.
Place placeOf(int directory, std::string_view entry, const struct stat* looked = nullptr) {
    Place place{Descriptor(), directory, std::string(entry), std::string(entry)};
    if (looked != nullptr && !S_ISLNK(looked->st_mode)) return place;
    // Each link on the way, one at a time, the directories' links too: a link that another user
    // put at the end of the player's own link, or in the path it names, leads the record nowhere
    // it did not lead before.
    std::vector<NameIn> links;
    auto [at, name] = follow(directory, place.name, links, place.openError);
    if (at.get() < 0) return place;
    if (name.empty() || name == "." || name == "..") {
        place.openError = EISDIR;
        return place;
    }
    if (links.empty()) return place;
    // A link leads only where one who may change its target aimed it: nobody else aims the
    // record at a file of the player's.
    const std::vector<FileAt> target{{at.get(), name}};
    for (const auto& [in, link] : links)
        if (!madeByOneWhoMayChange(in.get(), link, target)) {
            place.othersFile = true;
            return place;
        }
    place.linked = std::move(at);
    place.directory = place.linked.get();
    place.name = name;
    return place;
}

// Whether a name file that counts stands in the record directory: a starting one copied in
// beside it would be read first, or put over it.
bool nameFileStands(const Places& places) {
    struct stat info {};
    return !places.nameFile.othersFile &&
           ::fstatat(places.recordDirectory, places.nameFile.label.c_str(), &info,
                     AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

Places placesIn(int directory, int openError, const std::string& shownAs) {
    struct stat info {};
    int gone = directory < 0 ? openError : ::fstat(directory, &info) != 0 ? errno : 0;
    // A deleted directory still opens while it is the working directory; it has no links.
    if (gone == 0 && info.st_nlink == 0) gone = ENOENT;
    if (gone != 0) throw RecordFileError(Kind::NoDirectory, "", shownAs, gone);
    // Each record file counts only when its maker may change the other one: a file that
    // somebody who may not change the record put beside it is not the record. Each is looked
    // at once.
    const std::string score(recordFormat::scoreFile);
    struct stat scoreInfo {};
    struct stat nameInfo {};
    const bool scoreThere =
        ::fstatat(directory, score.c_str(), &scoreInfo, AT_SYMLINK_NOFOLLOW) == 0;
    const std::string spelling = nameFileIn(directory, [&](const std::string& name) {
        return ::fstatat(directory, name.c_str(), &nameInfo, AT_SYMLINK_NOFOLLOW) == 0 &&
               madeByOneWhoMayChange(directory, nameInfo, {{directory, score}});
    });
    Place nameFile = spelling.empty() ? placeOf(directory, recordFormat::nameFileWritten)
                                      : placeOf(directory, spelling, &nameInfo);
    // Where only files that are not the record stand, the report names one; else the name file
    // still to be made is reported under the name it is looked for under.
    if (spelling.empty()) {
        const std::string notTheRecord = nameFileIn(directory);
        nameFile.label = notTheRecord.empty() ? std::string(recordFormat::nameFile) : notTheRecord;
        nameFile.othersFile |= !notTheRecord.empty();
    }
    Place scoreFile = placeOf(directory, score, scoreThere ? &scoreInfo : nullptr);
    if (!spelling.empty() && scoreThere &&
        !madeByOneWhoMayChange(directory, scoreInfo, {{directory, spelling}}))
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

bool markCounts(const Places& places) {
    struct stat record {};
    const auto own = [&record](const Place& file, struct stat& info) {
        struct stat directory {};
        return ::fstatat(file.directory, file.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
               info.st_nlink == 1 && ::fstat(file.directory, &directory) == 0 &&
               directory.st_dev == record.st_dev && directory.st_ino == record.st_ino;
    };
    struct stat name {};
    struct stat score {};
    return ::fstat(places.recordDirectory, &record) == 0 && own(places.nameFile, name) &&
           own(places.scoreFile, score) && name.st_uid == score.st_uid &&
           name.st_gid == score.st_gid && (name.st_mode & 0222) == (score.st_mode & 0222);
}

Lines recordLines(const Places& places, Lines files) {
    const auto mark = recordFormat::markIn(files.name);
    if (!mark || sameScore(files.score, mark->newScore) || !markCounts(places)) return files;
    return mark->old;
}

Record readFiles(const Places& places, const HeldFiles& held) {
    const auto bytesOf = [&](const Place& file, std::size_t limit, std::string_view skipped) {
        std::string bytes;
        if (file.othersFile) places.fail(Kind::OthersFile, file.label, 0);
        const bool isName = &file == &places.nameFile;
        const int open = held.lock != nullptr ? held.lock->fileAt(isName ? 0 : 1) : -1;
        if (isName && open >= 0 && held.nameBytes) return *held.nameBytes;
        const int error = file.openError ? file.openError
                          : open >= 0    ? readFrom(open, bytes, limit, skipped)
                                         : readFile(file.directory, file.name, bytes,
                                                    Links::notFollowed, limit, skipped);
        if (error == ENOENT && &file == &places.scoreFile && nameFileStands(places))
            places.fail(Kind::ScoreFileMissing, file.label, error);
        if (error != 0)
            places.fail(error == ENOENT ? Kind::Missing : Kind::Unreadable, file.label, error);
        return bytes;
    };
    std::string score = bytesOf(places.scoreFile, scoreFileRead, " \t\r\n");
    Lines lines =
        recordLines(places, {bytesOf(places.nameFile, nameFileRead, {}), std::move(score)});
    // A number that fills all that is read may go on past it: read short it would be another
    // number (a record lowered), and no game writes one so long.
    const bool cutNumber = lines.score.size() == scoreFileRead &&
                           lines.score.find_first_of(" \t\r\n,") == std::string::npos;
    lines.name.resize(std::min(lines.name.size(), longestEntry));
    const Record record = recordIn(places, lines);
    if (cutNumber) places.fail(Kind::NotANumber, places.scoreFile.label, 0);
    return record;
}

std::optional<Score> storedScore(const Places& places, const HeldFiles& held) {
    try {
        return readFiles(places, held).score;
    } catch (const RecordFileError& error) {
        if (error.kind() == Kind::Unreadable) throw;
        return std::nullopt;
    }
}
