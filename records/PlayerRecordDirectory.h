#pragma once
// Where the installed game plays: in the directory it is started in when that holds a record
// file, else in the player's own, which its first start makes and gives the starting pair
// (README, "The record").

#include <functional>
#include <string_view>

// Makes the directory to play in the working directory. `xdgDataHome` and `home` are those
// variables' values (null when unset), `startingFiles` the directory of the starting pair;
// `onLongWait` is called when another game has held the directory for a second. Throws
// RecordFileError (NoHome, NotMade, NoDirectory, NotSeeded).
void enterPlayerRecordDirectory(const char* xdgDataHome, const char* home,
                                std::string_view startingFiles,
                                const std::function<void()>& onLongWait = {});
