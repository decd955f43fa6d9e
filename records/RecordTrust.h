#pragma once
// The one rule for what other users made: the game does for the player only what the player
// could do by hand, and acts on what another user made only as far as that user could have
// acted by hand. Who may change a file is the kernel's rule: one who may write it, or who may
// write its directory where that is not sticky or the file is their own; a directory's owner
// and root may change anything in it. (Access control lists are not looked at: by their mode
// bits alone, files shared through them are taken as their owners'.)

#include <string>
#include <vector>

// A record file by the directory it lies in and its name there; it need not be there yet.
struct FileAt {
    int directory;
    std::string name;
};

// Whether `name` in `directory` (a link, an entry, a file under a record file's name) may steer
// the player's game as a change to each of `files`: it does when the player or root made it,
// or when its maker could by hand have changed each of `files` (the owner of a file's directory
// may; made where it is, its maker could write that directory; the group it bears is one of its
// maker's unless a directory that anybody may write gave it). Nothing that is not there counts.
bool madeByOneWhoMayChange(int directory, const std::string& name,
                           const std::vector<FileAt>& files);
