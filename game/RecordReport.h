#pragma once
// The Polish report of a record-file failure, as the standard error shows it: "zgadnij: ", what
// failed, and for a record that the starting files mend, how to mend it.

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

#include "console/screen/Charset.h"
#include "records/RecordFileError.h"

// Where a report is shown.
struct ReportPlace {
    Charset locale = Charset::utf8;  // the set of the names and reasons the system gives
    Charset shown = Charset::utf8;   // the set the report is written in
    // The width its lines are broken at, between words: a terminal's. Off a terminal the line
    // of what failed stays whole and the advice keeps to the game's 80 columns.
    std::size_t columns = std::numeric_limits<std::size_t>::max();
};

// The report, each line ended by "\n"; `startingFiles` is the directory of the starting record
// files.
std::string recordReport(const RecordFileError& error, std::string_view startingFiles,
                         const ReportPlace& place);
