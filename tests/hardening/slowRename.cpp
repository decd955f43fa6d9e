// Preloaded into the game by the kill test (LD_PRELOAD) to widen the moments between the file
// replacements of a record entry. With SLOW_RENAME_PAUSE_US set, every successful rename is
// followed by one byte on the descriptor SLOW_RENAME_NOTIFY_FD (when given) and then by a pause
// of that many microseconds, so the test learns that a file was replaced and can kill the game
// before the next one is. Without the variables the calls pass straight through.

#include <dlfcn.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace {

template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

void afterRename() {
    const char* pause = getenv("SLOW_RENAME_PAUSE_US");
    if (pause == nullptr) return;
    const int saved = errno;
    if (const char* fd = getenv("SLOW_RENAME_NOTIFY_FD")) {
        const char byte = 'r';
        (void)!write(atoi(fd), &byte, 1);
    }
    const long us = atol(pause);
    timespec left{us / 1000000, (us % 1000000) * 1000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    errno = saved;
}

}  // namespace

extern "C" {

int rename(const char* from, const char* to) {
    static const auto real = next<int (*)(const char*, const char*)>("rename");
    const int result = real(from, to);
    if (result == 0) afterRename();
    return result;
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
    static const auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
    const int result = real(fromDir, from, toDir, to);
    if (result == 0) afterRename();
    return result;
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    static const auto real =
        next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    const int result = real(fromDir, from, toDir, to, flags);
    if (result == 0) afterRename();
    return result;
}
}
