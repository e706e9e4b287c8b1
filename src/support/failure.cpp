// Failure reports and fatal exits, written to standard error.
#include "kestrune/support.hpp"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace kestrune {

void raise_failure(Text message, const char* file, int line) {
    char name[32] = "?";
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::fprintf(stderr, "kestrune: thread %ld '%s' failed at %s:%d: ",
                 static_cast<long>(syscall(SYS_gettid)), name, file, line);
    // Written by size, not as a C string: a NUL inside must not cut it short.
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    throw InternalFailure(std::move(message));
}

void resume_failure(Text message) { throw InternalFailure(std::move(message)); }

void fatal(const char* message) noexcept {
    std::fprintf(stderr, "kestrune: %s\n", message);
    std::fflush(stderr);
    std::abort();
}

}  // namespace kestrune
