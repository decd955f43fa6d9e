#pragma once
// Small byte-level helpers that the screen, the tune parser and the record files share.

#include <unistd.h>

#include <cerrno>
#include <string_view>

// A blank between the fields of a line: a space or a tab.
constexpr bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// Writes all of `bytes`, going on after a signal; false when the descriptor takes no more.
// Async-signal-safe, so a signal handler may restore the terminal with it.
inline bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}
