#pragma once
// The one rule for what other users made: the game does for the player only what the player
// could do by hand, and acts on what another user made only as far as that user could have by
// hand. Who may change a file is the kernel's rule, by the mode bits (access control lists are
// not looked at): one who may write it, or who may write its directory where that is not sticky
// or the file is their own.

#include <sys/stat.h>

#include <string>
#include <vector>

// A record file by the directory it lies in and its name there; it need not be there yet.
struct FileAt {
    int directory;
    std::string name;
};

// Whether `name` in `directory` (a link, an entry, a file under a record file's name) may steer
// the player's game as a change to each of `files`: when the player or root made it, or one who
// could by hand have changed each of `files`. Nothing that is not there counts.
bool madeByOneWhoMayChange(int directory, const std::string& name,
                           const std::vector<FileAt>& files);
// The same for a file in `directory` already looked at (`made`, no link followed).
bool madeByOneWhoMayChange(int directory, const struct stat& made,
                           const std::vector<FileAt>& files);
