/*
 * Gives a test its own directory under the system's temporary one, emptied on construction and
 * removed on destruction.
 */
#pragma once
// A fresh directory for one test, and small helpers to put and get whole files.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

inline void putFile(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
inline std::string fileBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class TempDirectory {
  public:
    // The path is made of the process id and the running test's name, so the object must be built
    // while a test runs. A second one in the same test would get the same path and empty the first
    // one's directory.
    TempDirectory() {
        path_ = std::filesystem::temp_directory_path() /
                ("zgadnij-test-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempDirectory() {
        // With an error code remove_all reports failure without throwing, which a destructor must
        // not do.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }

    void put(const std::string& file, const std::string& bytes) const {
        putFile(path_ / file, bytes);
    }
    std::string get(const std::string& file) const { return fileBytes(path_ / file); }

  private:
    std::filesystem::path path_;
};
