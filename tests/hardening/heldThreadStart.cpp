// Preloaded into the game by a hardening test (LD_PRELOAD) to hold each thread the game makes
// before the first instruction of its own code, with the signal mask it was made with: the
// moment in which a stop signal may land on it. A new thread first writes one byte to
// HELD_THREAD_NOTIFY_FD and then waits for one byte on HELD_THREAD_RELEASE_FD; with
// HELD_THREAD_FAULT set it then faults (an illegal instruction) instead of running its code, as a
// fault of the thread's own would. Without these variables every call passes straight through.

#include <dlfcn.h>
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <new>

namespace {

int variable(const char* name) {
    const char* value = getenv(name);
    return value == nullptr ? -1 : atoi(value);
}

struct Start {
    void* (*routine)(void*);
    void* argument;
};

void* heldStart(void* start) {
    const Start begin = *static_cast<Start*>(start);
    delete static_cast<Start*>(start);
    char byte = 0;
    if (const int notify = variable("HELD_THREAD_NOTIFY_FD"); notify >= 0)
        (void)!write(notify, &byte, 1);
    if (const int release = variable("HELD_THREAD_RELEASE_FD"); release >= 0)
        while (read(release, &byte, 1) < 0) {
        }
    if (getenv("HELD_THREAD_FAULT") != nullptr) __builtin_trap();
    return begin.routine(begin.argument);
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*routine)(void*), void* argument) {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto create = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    auto* start = new (std::nothrow) Start{routine, argument};
    if (start == nullptr) return create(thread, attributes, routine, argument);
    const int made = create(thread, attributes, heldStart, start);
    if (made != 0) delete start;
    return made;
}
