#include "records/RecordTrust.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace {

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `user` is in `group`: by the groups of their account, or by the group that `made`
// bears, which the system lets a user give only a group of theirs; a directory that gives new
// files its own group takes them only from those who may write it, which is proof enough
// unless anybody may.
bool inGroup(uid_t user, gid_t group, const struct stat& made, const struct stat& madeIn) {
    const bool given = (madeIn.st_mode & S_ISGID) && madeIn.st_gid == group;
    if (made.st_gid == group && !(given && (madeIn.st_mode & S_IWOTH))) return true;
    passwd account{};
    passwd* found = nullptr;
    char text[4096];
    if (::getpwuid_r(user, &account, text, sizeof text, &found) != 0 || found == nullptr)
        return false;
    std::vector<gid_t> groups(64);
    int count = static_cast<int>(groups.size());
    if (::getgrouplist(account.pw_name, account.pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<std::size_t>(count));
        if (::getgrouplist(account.pw_name, account.pw_gid, groups.data(), &count) < 0)
            return false;
    }
    groups.resize(static_cast<std::size_t>(count));
    return std::ranges::find(groups, group) != groups.end();
}

// Its owner may always make a file writable; anybody else by its mode bits.
bool mayWrite(uid_t user, const struct stat& file, const struct stat& made,
              const struct stat& madeIn) {
    return user == file.st_uid || (file.st_mode & S_IWOTH) ||
           ((file.st_mode & S_IWGRP) && inGroup(user, file.st_gid, made, madeIn));
}

}  // namespace

bool madeByOneWhoMayChange(int directory, const std::string& name,
                           const std::vector<FileAt>& files) {
    struct stat made {};
    return ::fstatat(directory, name.c_str(), &made, AT_SYMLINK_NOFOLLOW) == 0 &&
           madeByOneWhoMayChange(directory, made, files);
}

bool madeByOneWhoMayChange(int directory, const struct stat& made,
                           const std::vector<FileAt>& files) {
    const uid_t maker = made.st_uid;
    // The directory's owner may change only what lies in their directory or what they may
    // write: a link of theirs to a file of the player's elsewhere is not followed.
    if (maker == ::geteuid() || maker == 0) return true;
    struct stat madeIn {};
    if (::fstat(directory, &madeIn) != 0) return false;
    // A second link to somebody else's file is not a file its owner made here.
    if (!S_ISLNK(made.st_mode) && made.st_nlink != 1) return false;
    for (const FileAt& file : files) {
        struct stat in {};
        struct stat target {};
        if (::fstat(file.directory, &in) != 0) return false;
        if (maker == in.st_uid) continue;
        const bool writesDirectory = sameFile(in, madeIn) || mayWrite(maker, in, made, madeIn);
        if (::fstatat(file.directory, file.name.c_str(), &target, AT_SYMLINK_NOFOLLOW) != 0) {
            if (!writesDirectory) return false;
            continue;
        }
        const bool replaces =
            writesDirectory && (!(in.st_mode & S_ISVTX) || maker == target.st_uid);
        if (!replaces && !mayWrite(maker, target, made, madeIn)) return false;
    }
    return true;
}
