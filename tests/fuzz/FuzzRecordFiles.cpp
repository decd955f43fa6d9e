// Record files of any content, read through the real reader: it either gives a record or
// reports the file, and a record it writes reads back the same.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "records/RecordFiles.h"

namespace fs = std::filesystem;

namespace {

// Below the fuzzer's working directory, which its runner removes.
const fs::path& directory() {
    static const fs::path dir = [] {
        fs::path d = fs::current_path() / "records";
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

void put(const char* file, std::string_view bytes) {
    std::ofstream(directory() / file, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The input is the name file, a NUL byte, and the score file.
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto split = input.find('\0');
    const std::string_view name = input.substr(0, split);
    const std::string_view score =
        split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
    put("hi.dat", name);
    put("points.dat", score);

    RecordFiles files(directory());
    Record record;
    try {
        record = files.readRecord();
    } catch (const RecordFileError&) {
        return 0;
    }
    if (record.name.find_first_of(",\r\n") != std::string::npos) std::abort();

    // What the game would store for this record reads back as it was. With no score file
    // there is no record to beat, so the write goes through.
    fs::remove(directory() / "points.dat");
    if (!files.writeRecord(record.name, record.score)) std::abort();
    const Record back = files.readRecord();
    if (back.name != record.name || back.score != record.score) std::abort();
    return 0;
}
