// Failure reports and fatal exits, written to standard error.
#include "kestrune/support.hpp"

#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace kestrune {

void raise_failure(Text message, const char* file, int line) {
    // The calling thread's name (at most 15 octets and a zero) by PR_GET_NAME: glibc moved
    // pthread_getname_np into libc.so only in 2.34, which would shut out older systems.
    char name[16] = "?";
    prctl(PR_GET_NAME, name, 0, 0, 0);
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
