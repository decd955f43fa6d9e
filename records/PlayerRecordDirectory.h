#pragma once
// Where the installed game plays. Started in a directory that holds a record file, it plays
// there; started anywhere else, it plays with the player's own record, in
// $XDG_DATA_HOME/zgadnij (only an absolute XDG_DATA_HOME counts, as the XDG base directory rules
// have it) or else $HOME/.local/share/zgadnij. The first start makes that directory, and the
// parents it lacks, 0700, and puts the starting record in it; only a directory that holds
// neither record file gets one, under a lock on its entry (made as a store makes one) that only
// the player can take, so that two games started at once never find half a pair, a stop at any
// point leaves nothing or what the next start finishes, and a record that is there is never
// copied over.

#include <functional>
#include <string_view>

// Makes the directory to play in the working directory, before the first round. `xdgDataHome`
// and `home` are those variables' values (null when unset), `startingFiles` the directory of
// the starting record files; `onLongWait` is called when another game has held the record
// directory for a second. Throws RecordFileError (NoHome, NotMade, NoDirectory, NotSeeded).
void enterPlayerRecordDirectory(const char* xdgDataHome, const char* home,
                                std::string_view startingFiles,
                                const std::function<void()>& onLongWait = {});
