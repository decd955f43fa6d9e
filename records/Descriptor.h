/*
 * Owns one file descriptor, -1 meaning none, and hands it on by move only.
 */
#pragma once
// An open descriptor, closed when it goes.

#include <utility>

class Descriptor {
  public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor();
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    // The old descriptor passes to `other` and lives on there.
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    int get() const { return fd_; }

  private:
    int fd_;
};
