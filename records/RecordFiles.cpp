#include "records/RecordFiles.h"

#include "common/StopSignals.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A record entry writes these beside the stored files and renames them into place, the name
// first. So when only the new score file is left, the name is already in place and the score
// file was complete before that rename: finishing the entry means renaming it too. When both
// are left, nothing was replaced yet and they are dropped, the score file first.
constexpr std::string_view newNameFile = ".zgadnij-hi.new";
constexpr std::string_view newScoreFile = ".zgadnij-points.new";

constexpr std::size_t largestRead = 16u << 20;  // nothing of a record is this far into a file

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}
bool isLineEnd(char c) {
    return c == '\r' || c == '\n';
}

bool sameIgnoringCase(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

bool present(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

void syncDirectory(const fs::path& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

RecordFileError::RecordFileError(Kind kind, std::string file, fs::path directory, int error)
    : std::runtime_error("record file " + file + " in " + directory.string()),
      kind(kind),
      file(std::move(file)),
      directory(std::move(directory)),
      error(error) {}

RecordFiles::RecordFiles(fs::path directory) : directory_(std::move(directory)) {}

RecordFiles::~RecordFiles() {
    closeAll();
}

fs::path RecordFiles::nameFilePath() const {
    if (present(directory_ / nameFile)) return directory_ / nameFile;
    // On a file system that tells case apart, the name file may stand under any letter case.
    std::vector<std::string> matches;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(directory_, ec)) {
        const std::string name = entry.path().filename().string();
        if (sameIgnoringCase(name, nameFile)) matches.push_back(name);
    }
    if (matches.empty()) return directory_ / nameFile;
    return directory_ / *std::ranges::min_element(matches);
}

namespace {

// Opens a record file and reads it; a missing file, a directory or anything else that is not a
// plain readable file is reported against its name.
std::string readFile(const fs::path& path, const fs::path& directory) {
    const std::string label = path.filename().string();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        const auto kind =
            errno == ENOENT ? RecordFileError::Kind::Missing : RecordFileError::Kind::Unreadable;
        throw RecordFileError(kind, label, directory, errno);
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const int error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        throw RecordFileError(RecordFileError::Kind::Unreadable, label, directory, error);
    }
    std::string content;
    char buffer[65536];
    while (content.size() < largestRead) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            throw RecordFileError(RecordFileError::Kind::Unreadable, label, directory, error);
        }
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return content;
}

}  // namespace

void RecordFiles::finishInterruptedEntry() {
    const fs::path newName = directory_ / newNameFile;
    const fs::path newScore = directory_ / newScoreFile;
    const bool nameLeft = present(newName);
    const bool scoreLeft = present(newScore);
    if (scoreLeft && !nameLeft) {
        ::rename(newScore.c_str(), (directory_ / scoreFile).c_str());
    } else {
        if (scoreLeft) ::unlink(newScore.c_str());
        if (nameLeft) ::unlink(newName.c_str());
    }
    if (nameLeft || scoreLeft) syncDirectory(directory_);
}

Record RecordFiles::readRecord() {
    if (newNameFd_ < 0) finishInterruptedEntry();
    const fs::path namePath = nameFilePath();
    const std::string scoreBytes = readFile(directory_ / scoreFile, directory_);
    const std::string nameBytes = readFile(namePath, directory_);
    const std::string nameLabel = namePath.filename().string();

    const auto name = firstField(nameBytes);
    if (!name) throw RecordFileError(RecordFileError::Kind::Empty, nameLabel, directory_);
    const auto score = firstNumber(scoreBytes);
    if (const auto* failure = std::get_if<RecordFileError::Kind>(&score))
        throw RecordFileError(*failure, std::string(scoreFile), directory_);
    return {*name, std::get<Score>(score)};
}

std::optional<Text> RecordFiles::firstField(std::string_view bytes) {
    if (bytes.empty()) return std::nullopt;
    std::size_t pos = 0;
    while (pos < bytes.size() && isBlank(bytes[pos])) ++pos;
    std::size_t end = pos;
    while (end < bytes.size() && bytes[end] != ',' && !isLineEnd(bytes[end])) ++end;
    return Text(bytes.substr(pos, end - pos));
}

std::variant<Score, RecordFileError::Kind> RecordFiles::firstNumber(std::string_view bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size() && (isBlank(bytes[pos]) || isLineEnd(bytes[pos]))) ++pos;
    if (pos == bytes.size()) return RecordFileError::Kind::Empty;
    std::size_t end = pos;
    while (end < bytes.size() && !isBlank(bytes[end]) && !isLineEnd(bytes[end]) &&
           bytes[end] != ',')
        ++end;
    const auto score = parseDecimal(bytes.substr(pos, end - pos));
    if (!score) return RecordFileError::Kind::NotANumber;
    return *score;
}

void RecordFiles::closeAll() {
    if (newNameFd_ < 0 && newScoreFd_ < 0) return;
    if (newScoreFd_ >= 0) ::close(newScoreFd_);
    if (newNameFd_ >= 0) ::close(newNameFd_);
    newScoreFd_ = newNameFd_ = -1;
    ::unlink((directory_ / newScoreFile).c_str());
    ::unlink((directory_ / newNameFile).c_str());
}

void RecordFiles::createRecordFiles() {
    closeAll();
    finishInterruptedEntry();
    const auto create = [&](std::string_view file) {
        const int fd = ::open((directory_ / file).c_str(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) {
            const int error = errno;
            closeAll();
            throw RecordFileError(RecordFileError::Kind::Unwritable, std::string(file), directory_,
                                  error);
        }
        return fd;
    };
    newNameFd_ = create(newNameFile);
    newScoreFd_ = create(newScoreFile);
}

void RecordFiles::writeRecord(const Text& name, Score score) {
    if (newNameFd_ < 0 || newScoreFd_ < 0) createRecordFiles();
    // A stop signal waits until both files are in place.
    const StopSignalsHeld held;
    fs::path namePath = nameFilePath();
    if (!present(namePath)) namePath = directory_ / nameFileWritten;
    const auto fail = [&](std::string file) {
        const int error = errno;
        closeAll();
        throw RecordFileError(RecordFileError::Kind::Unwritable, std::move(file), directory_,
                              error);
    };
    if (!writeAll(newNameFd_, name + "\r\n") || ::fsync(newNameFd_) != 0)
        fail(namePath.filename().string());
    if (!writeAll(newScoreFd_, numberForm(score) + "\r\n") || ::fsync(newScoreFd_) != 0)
        fail(std::string(scoreFile));
    if (::close(newNameFd_) != 0) {
        newNameFd_ = -1;
        fail(namePath.filename().string());
    }
    newNameFd_ = -1;
    if (::close(newScoreFd_) != 0) {
        newScoreFd_ = -1;
        fail(std::string(scoreFile));
    }
    newScoreFd_ = -1;
    if (::rename((directory_ / newNameFile).c_str(), namePath.c_str()) != 0)
        fail(namePath.filename().string());
    if (::rename((directory_ / newScoreFile).c_str(), (directory_ / scoreFile).c_str()) != 0)
        fail(std::string(scoreFile));
    syncDirectory(directory_);

    // Exactly one name file from now on: other letter cases of it are old copies.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(directory_, ec)) {
        const fs::path path = entry.path();
        if (path != namePath && sameIgnoringCase(path.filename().string(), nameFile))
            fs::remove(path, ec);
    }
}
