/*
 * Finds the files of record entries by name, pairs them by tag and settles those whose game no
 * longer lives. A lock probe on each file tells living from ended. An ended entry is then either
 * completed by renaming its lone score file or removed, and leftoversWaiting() runs the same
 * search without changing anything.
 */
#include "records/LeftoverEntries.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>
#include <random>
#include <variant>

#include "records/DirectoryLock.h"
#include "records/RecordFormat.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view prefix = ".zgadnij-";
constexpr std::string_view nameEnd = "hi.new";
constexpr std::string_view scoreEnd = "points.new";

struct Entry {
    std::optional<fs::path> name;
    std::optional<fs::path> score;
};

// The entries of all the directories by tag: the two files of one entry may stand in two
// directories when the record files are symlinks to different places.
std::map<std::string, Entry> entriesIn(const std::vector<fs::path>& directories) {
    std::map<std::string, Entry> entries;
    for (const auto& directory : directories) {
        std::error_code ec;
        for (const auto& item : fs::directory_iterator(directory, ec)) {
            const std::string file = item.path().filename().string();
            if (!file.starts_with(prefix)) continue;
            const std::string_view rest = std::string_view(file).substr(prefix.size());
            const bool isName = rest.ends_with(nameEnd);
            const bool isScore = rest.ends_with(scoreEnd);
            if (!isName && !isScore) continue;
            // For ".zgadnij-42-ab-hi.new" the tag is "42-ab-", while ".zgadnij-hi.new" gives an
            // empty one. A tag with no closing dash, as in ".zgadnij-xhi.new", is no entry's and
            // the file is left alone.
            const std::string tag(
                rest.substr(0, rest.size() - (isName ? nameEnd : scoreEnd).size()));
            if (!tag.empty() && !tag.ends_with('-')) continue;
            (isName ? entries[tag].name : entries[tag].score) = item.path();
        }
    }
    return entries;
}

// A living game holds a lock on each file of its entry; the lock goes with the game.
bool heldByALivingGame(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno == EACCES;  // another player's, not to be judged from here
    // The probe is itself an exclusive lock when it succeeds, and the close that follows releases
    // it. A symbolic link does not get this far: O_NOFOLLOW makes the open fail, and it counts as
    // not held.
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

// One held file is enough to keep the whole entry, and a file that is missing does not count as
// held.
bool ended(const Entry& entry) {
    return !(entry.name && heldByALivingGame(*entry.name)) &&
           !(entry.score && heldByALivingGame(*entry.score));
}

// A plain file holding one score line in full, as an entry writes it before the renames.
bool wholeScoreFile(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    std::string bytes;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size < 256) {
        char buffer[256];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) bytes.assign(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    const auto lineEnd = bytes.find("\r\n");
    // The first line end must also be the end of the file: "42\r\n" has it at 2, and 2 + 2 is the
    // size of 4. A half-written "42" has none, and "42\r\n7" goes on after it.
    return lineEnd != std::string::npos && lineEnd + 2 == bytes.size() &&
           std::holds_alternative<Score>(recordFormat::firstNumber(bytes));
}

void drop(const fs::path& file) {
    // What unlink() reports for a directory differs between systems, hence the two errors. rmdir()
    // takes only an empty one, so a directory with contents stays.
    if (::unlink(file.c_str()) != 0 && (errno == EISDIR || errno == EPERM)) ::rmdir(file.c_str());
    syncDirectory(file.parent_path());
}

}  // namespace

namespace entryFiles {

std::string nameFile(std::string_view tag) {
    return std::string(prefix) + std::string(tag) + std::string(nameEnd);
}

std::string scoreFile(std::string_view tag) {
    return std::string(prefix) + std::string(tag) + std::string(scoreEnd);
}

std::string freshTag() {
    std::random_device device;
    std::uniform_int_distribution<unsigned> hex(0, 15);
    std::string tag = std::to_string(::getpid()) + "-";
    for (int i = 0; i < 12; ++i) tag += "0123456789abcdef"[hex(device)];
    // The closing dash is part of the tag, and entriesIn() passes over a tag without it.
    return tag + "-";
}

}  // namespace entryFiles

bool leftoversWaiting(const std::vector<fs::path>& directories) {
    for (const auto& [tag, entry] : entriesIn(directories))
        if (ended(entry)) return true;
    return false;
}

void settleLeftovers(const std::vector<fs::path>& directories, const fs::path& scoreFile) {
    for (const auto& [tag, entry] : entriesIn(directories)) {
        if (!ended(entry)) continue;
        // The directories are compared as path text. When a condition or the rename itself fails,
        // control falls through and the files are dropped.
        if (entry.score && !entry.name && entry.score->parent_path() == scoreFile.parent_path() &&
            wholeScoreFile(*entry.score) &&
            ::rename(entry.score->c_str(), scoreFile.c_str()) == 0) {
            syncDirectory(scoreFile.parent_path());
            continue;
        }
        // The score file goes first. Were the name file removed first and the game killed in
        // between, the lone score file would look like an entry to finish, and the next round
        // start would put it in the record.
        if (entry.score) drop(*entry.score);
        if (entry.name) drop(*entry.name);
    }
}
