#pragma once
// A directory held by its handle: the record's files are read, written and renamed relative to
// it, so a directory moved while the game runs keeps its record and one made at the old path is
// never touched.

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

class Directory {
  public:
    // Opens `path`; valid() tells whether that worked.
    explicit Directory(const std::filesystem::path& path);
    ~Directory();
    Directory(Directory&& other) noexcept;
    Directory& operator=(Directory&&) = delete;
    Directory(const Directory&) = delete;

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // errno of the open that failed, or ENOENT for a directory deleted since it was opened.
    int gone() const;
    dev_t device() const { return device_; }
    ino_t inode() const { return inode_; }

    // Whether an entry of this name stands here (a dangling link counts).
    bool has(std::string_view name) const;
    // What the entry is (through a symbolic link when `followLink`); false when there is none.
    bool status(std::string_view name, bool followLink, struct stat& info) const;
    // In a directory that anybody may write: whether the entry (or with `followLink`, the file
    // it leads to) is somebody else's than the player's or the directory owner's. The game
    // follows such a link and writes into such a file no more than the kernel's own
    // protections would.
    bool plantedByOthers(std::string_view name, bool followLink) const;
    // The names of the entries here.
    std::vector<std::string> names() const;
    // Where the entry leads when it is a symbolic link: the target's absolute path, or an
    // empty path when it is not a link (or leads nowhere).
    std::filesystem::path linkTarget(std::string_view name) const;

    // The file operations give 0 or the errno of what failed.
    // Reads a plain file in full (EISDIR or EINVAL for anything that is not one), through a
    // symbolic link only when `followLink`.
    int read(std::string_view name, std::string& bytes, bool followLink = true) const;
    // Creates `name`, which must not exist, with `bytes`, made to last (file and entry); a
    // write that fails leaves nothing behind.
    int create(std::string_view name, std::string_view bytes) const;
    // Puts `bytes` in place of `name` in one rename: written to `temporary` first, which gets
    // the old file's permission bits, owner and group where the system allows.
    int replace(std::string_view name, std::string_view bytes, std::string_view temporary) const;
    // Writes `bytes` over the file `name` itself, where no new file can be made: the new bytes
    // go in before the file is shortened, so the first line is whole at every moment.
    int rewrite(std::string_view name, std::string_view bytes) const;
    // Removes the entry (an empty directory too); a missing one is no failure.
    int remove(std::string_view name) const;
    // Makes the entries (a create, a rename, a removal) last through a power cut.
    void sync() const;

  private:
    int fd_ = -1;
    int openError_ = 0;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    uid_t owner_ = 0;
    bool sharedWithAll_ = false;  // sticky and writable by everyone, as /tmp is
};
