#pragma once
// The bytes of the record files and of the entry file that holds a new record whole while they
// are replaced (README, "The record").

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/Mazovia.h"
#include "common/NumberForm.h"
#include "records/RecordFileError.h"

struct Record {
    Text name;
    Score score = 0;
};

namespace recordFormat {

inline constexpr std::string_view nameFile = "hi.dat";
inline constexpr std::string_view nameFileWritten = "HI.DAT";  // when there is none yet
inline constexpr std::string_view scoreFile = "points.dat";
inline constexpr std::string_view entryFile = ".zgadnij-record.new";  // while a record is stored
// Beside each record file while it is replaced.
inline constexpr std::string_view nameFileNew = ".zgadnij-hi.new";
inline constexpr std::string_view scoreFileNew = ".zgadnij-points.new";

// The two lines that the record files hold, each with its CR LF.
struct Lines {
    std::string name;
    std::string score;
};

// An entry file: the name line's length, the two lines, and a checksum of every byte before it.
std::string entryBytes(const Lines& lines);
// The lines of a whole entry file; none for one that is cut short, torn or not an entry, or
// whose lines are not each one line ended by CR LF, the second holding a number.
std::optional<Lines> entryIn(std::string_view bytes);

// While a store writes the record files where they stand, the name file ends, past its line
// (which is all that any reader of the record takes), with a mark: the old record's two lines
// and the new score's line, in an entry's form. Until the score file holds that score, the
// record is the old one in the mark, whatever the two files' first lines hold.
struct InPlaceMark {
    Lines old;             // the old record's name line and score line
    std::string newScore;  // the new score's line
    std::size_t at;        // where the mark begins in the name file
};
std::string inPlaceMark(const Lines& old, const std::string& newScore);
// The mark that ends a name file's bytes, found from their end.
std::optional<InPlaceMark> markIn(std::string_view nameBytes);

// The name file's first field, from the first non-blank to a comma or the line's end; none in
// an empty file.
std::optional<Text> firstField(std::string_view bytes);
// The score file's first number, after any blanks and line ends ("inf" too, which a total
// beyond the float range is stored as).
std::variant<Score, RecordFileError::Kind> firstNumber(std::string_view bytes);

}  // namespace recordFormat
