// Prints the entry file that the game writes for a record's two lines, given as the record files
// hold them (each with its CR LF; any bytes, so also lines that no game would write), so the
// tests take an entry's bytes from the game's own code.

#include <iostream>

#include "records/RecordFormat.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: recordEntry <name line> <score line>\n";
        return 2;
    }
    std::cout << recordFormat::entryBytes({argv[1], argv[2]}) << std::flush;
    return std::cout ? 0 : 1;
}
