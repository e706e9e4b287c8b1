// The operating system's random source: getrandom, with /dev/urandom as fallback.
#pragma once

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

// The text that stands for a fill error in messages.
Text error_text(const FillError& error);

}  // namespace kestrune::random
