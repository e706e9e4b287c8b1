// The operating system's random source: getrandom, with /dev/urandom as fallback.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "kestrune/support.hpp"

namespace kestrune::random {

// Why a fill failed: a positive errno value, or one of two internal conditions.
struct FillError {
    enum class Kind { os_error, no_errno, unexpected };
    Kind kind;
    int errnum;  // meaningful for os_error only
};

// Fills all n octets or reports why not. Blocks until the kernel's pool is
// initialised; retries EINTR and continues short reads.
// Returns true on success; on failure sets *error.
bool fill(std::uint8_t* buffer, std::size_t n, FillError* error);

// The rules every source read follows, the system call and the device alike: EINTR is
// repeated, a short result continued; -1 with a positive errno is that error, -1 without
// one, 0, any other negative result or more than was asked for are internal conditions.
// read(p, len) returns what read(2) would. A template so tests can drive the rules with
// results that no kernel gives.
template <class Read>
bool fill_by(Read read, std::uint8_t* buffer, std::size_t n, FillError* error) {
    std::size_t done = 0;
    while (done < n) {
        errno = 0;
        const long got = read(buffer + done, n - done);
        if (got == -1) {
            const int e = errno;
            if (e == EINTR) continue;
            *error = e > 0 ? FillError{FillError::Kind::os_error, e} : FillError{FillError::Kind::no_errno, 0};
            return false;
        }
        if (got <= 0 || static_cast<std::size_t>(got) > n - done) {
            *error = FillError{FillError::Kind::unexpected, 0};
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// The text that stands for a fill error in messages.
Text error_text(const FillError& error);

}  // namespace kestrune::random
