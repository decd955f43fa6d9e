#pragma once
// The files of a record entry, written beside the record files and renamed over them, and what a
// round start does with those that a game left behind.
//
// Each entry's two files carry a tag of their own (".zgadnij-<tag>hi.new", ".zgadnij-<tag>
// points.new"), so games in one directory never share them; the game holds a lock on them while
// it lives. The entry renames the name file first, so a score file left alone was complete
// before that rename and the entry is finished by renaming it too; a pair left together replaced
// nothing yet and is dropped. Files under the untagged names of earlier runs are treated alike.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace entryFiles {

std::string nameFile(std::string_view tag);
std::string scoreFile(std::string_view tag);
// A tag that no other game's entry has: the process and a random part.
std::string freshTag();

}  // namespace entryFiles

// True when one of the directories holds files of an entry whose game has ended.
bool leftoversWaiting(const std::vector<std::filesystem::path>& directories);

// Finishes or drops the entries whose game has ended: a lone score file that is a plain file
// holding a whole score line is renamed over `scoreFile` when it stands beside it; anything
// else of theirs (a half-written file, a symlink, an empty directory) is removed. Only under
// the exclusive directory lock.
void settleLeftovers(const std::vector<std::filesystem::path>& directories,
                     const std::filesystem::path& scoreFile);
