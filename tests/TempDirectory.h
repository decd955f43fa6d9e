/*
 * Makes an empty directory named after the process and the running test, and removes it with its
 * contents on destruction, so the object must outlive every use of its path.
 */
#pragma once
// A fresh directory for one test, with small helpers to put and get whole files.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

class TempDirectory {
  public:
    TempDirectory() {
        // Must be constructed inside a running test, as current_test_info() is null outside one.
        path_ = std::filesystem::temp_directory_path() /
                ("zgadnij-test-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempDirectory() {
        // With an error code a failed removal is ignored instead of throwing from the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }

    void put(const std::string& file, const std::string& bytes) const {
        std::ofstream(path_ / file, std::ios::binary) << bytes;
    }
    std::string get(const std::string& file) const {
        // A file that cannot be opened reads as an empty string.
        std::ifstream in(path_ / file, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }

  private:
    std::filesystem::path path_;
};
