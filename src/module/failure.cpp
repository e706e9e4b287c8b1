// Failure reports, fatal exits and the module's own allocation functions.
#include "kestrune/failure.hpp"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>

namespace kestrune {

void raise_failure(std::string message, const char* file, int line) {
    char name[32] = "?";
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::fprintf(stderr, "kestrune: thread %ld '%s' failed at %s:%d: %s\n",
                 static_cast<long>(syscall(SYS_gettid)), name, file, line, message.c_str());
    std::fflush(stderr);
    throw InternalFailure(std::move(message));
}

void resume_failure(std::string message) { throw InternalFailure(std::move(message)); }

void fatal(const char* message) noexcept {
    std::fprintf(stderr, "kestrune: %s\n", message);
    std::fflush(stderr);
    std::abort();
}

namespace {

[[noreturn, gnu::cold]] void out_of_memory(std::size_t size) noexcept {
    // No allocation here: the report must work when memory is gone.
    std::fprintf(stderr, "kestrune: memory allocation of %zu bytes failed\n", size);
    std::fflush(stderr);
    std::abort();
}

void* allocate(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) out_of_memory(size);
    return p;
}

}  // namespace

}  // namespace kestrune

// Exhausted native memory ends the process with the size that failed, instead
// of unwinding half-finished work. These definitions stay inside the shared
// object (hidden by the export map), so only kestrune's own code uses them.
void* operator new(std::size_t size) { return kestrune::allocate(size); }
void* operator new[](std::size_t size) { return kestrune::allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return kestrune::allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return kestrune::allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
