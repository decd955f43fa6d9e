#pragma once
// What the record files hold and how it is read: their names, the first field of the name file
// and the first number of the score file.

#include <optional>
#include <string_view>
#include <variant>

#include "common/Mazovia.h"
#include "common/NumberForm.h"
#include "records/RecordFileError.h"

namespace recordFormat {

inline constexpr std::string_view nameFile = "hi.dat";
inline constexpr std::string_view nameFileWritten = "HI.DAT";  // when there is none yet
inline constexpr std::string_view scoreFile = "points.dat";

// The name in a name file's bytes: the first field, from the first non-blank to a comma or the
// line's end; none in an empty file.
std::optional<Text> firstField(std::string_view bytes);
// The score in a score file's bytes: the first number, after any blanks and line ends; "inf",
// the form of a total beyond the float range, reads back as infinity.
std::variant<Score, RecordFileError::Kind> firstNumber(std::string_view bytes);

}  // namespace recordFormat
