// bench_record_scale: what a record read and a record store cost in a directory of many other
// files against an empty one, for each spelling of the name file, and what the installed game's
// finding of the player's record costs when it is started in such a directory away from any
// record. Works in the directory it is given (which it leaves as it found it); prints one JSON
// object per case and figure: the medians of its repetitions in the empty directory and in the
// full one, taken in turns, in microseconds.
//
// usage: bench_record_scale WORK_DIRECTORY OTHER_FILES REPETITIONS

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "records/PlayerRecordDirectory.h"
#include "records/RecordFiles.h"

namespace fs = std::filesystem;

namespace {

void put(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
}

void fill(const fs::path& directory, int files) {
    fs::create_directories(directory);
    for (int i = 0; i < files; ++i) put(directory / ("other-" + std::to_string(i) + ".txt"), "");
}

// The median times of `operation` on each of the two places, taken in turns so that the
// machine's noise falls on both alike.
std::pair<double, double> medianMicroseconds(int repetitions,
                                             const std::function<void(int place)>& operation) {
    std::vector<double> times[2];
    for (int i = 0; i < 2 * repetitions; ++i) {
        const auto start = std::chrono::steady_clock::now();
        operation(i % 2);
        times[i % 2].push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
    }
    for (auto& place : times) std::ranges::nth_element(place, place.begin() + repetitions / 2);
    return {times[0][repetitions / 2], times[1][repetitions / 2]};
}

void print(const std::string& what, int others, const char* figure, std::pair<double, double> us) {
    std::printf(
        "{\"case\": \"%s\", \"figure\": \"%s\", \"other_files\": %d, \"empty_us\": %.1f, "
        "\"full_us\": %.1f}\n",
        what.c_str(), figure, others, us.first, us.second);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_record_scale WORK_DIRECTORY OTHER_FILES REPETITIONS\n");
        return 2;
    }
    const fs::path work = fs::absolute(argv[1]);
    const int others = std::stoi(argv[2]);
    const int repetitions = std::stoi(argv[3]);
    const fs::path started = fs::current_path();
    for (const std::string spelling : {"hi.dat", "HI.DAT"}) {
        const fs::path places[] = {work / "empty", work / "full"};
        std::vector<std::unique_ptr<RecordFiles>> files;
        for (const fs::path& directory : places) {
            fill(directory, directory == places[1] ? others : 0);
            put(directory / spelling, "Ola\r\n");
            put(directory / "points.dat", " 10 \r\n");
            files.push_back(std::make_unique<RecordFiles>(directory));
        }
        print(spelling, others, "read",
              medianMicroseconds(repetitions, [&](int place) { files[place]->readRecord(); }));
        int score = 10;
        print(spelling, others, "store", medianMicroseconds(repetitions, [&](int place) {
                  files[place]->writeRecord("Ola", static_cast<Score>(score += place == 0));
              }));
        for (const fs::path& directory : places) fs::remove_all(directory);
    }
    // The installed game away from any record: it looks for a record file where it starts,
    // goes to the player's own record and reads it, as before its first screen.
    const fs::path away[] = {work / "empty", work / "full"};
    const fs::path home = work / "home";
    fill(away[0], 0);
    fill(away[1], others);
    fs::create_directories(home / "zgadnij");
    put(home / "zgadnij" / "hi.dat", "Ola\r\n");
    put(home / "zgadnij" / "points.dat", " 10 \r\n");
    print("installed, away", others, "read", medianMicroseconds(repetitions, [&](int place) {
              fs::current_path(away[place]);
              enterPlayerRecordDirectory(home.c_str(), nullptr, "/nonexistent");
              RecordFiles::inWorkingDirectory({}).readRecord();
          }));
    fs::current_path(started);
    for (const fs::path& directory : {away[0], away[1], home}) fs::remove_all(directory);
    return 0;
}
