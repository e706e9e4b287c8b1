// X25519 (RFC 7748) for the rest of kestrune: backend table, dispatch and the two entry points.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrune::x25519 {

constexpr std::size_t kKeyBytes = 32;

// One implementation of the curve operation. Policy (lengths, what an all-zero
// result means) lives with the caller; a backend only computes.
//
// scalarmult:      out = X25519(scalar, u); clamps its own copy of scalar,
//                  ignores bit 255 of u, accepts non-canonical u.
// scalarmult_base: out = X25519(scalar, 9).
// Neither modifies its inputs; out may not alias them.
struct Backend {
    const char* name;
    void (*scalarmult)(std::uint8_t out[kKeyBytes], const std::uint8_t scalar[kKeyBytes],
                       const std::uint8_t u[kKeyBytes]);
    void (*scalarmult_base)(std::uint8_t out[kKeyBytes], const std::uint8_t scalar[kKeyBytes]);
    // Whether this CPU can run the backend (checked through CPUID/XGETBV).
    bool (*supported)();
};

// Every backend compiled into the library, supported or not, the portable one
// last. Tests and benchmarks iterate over it; the module only uses active().
const Backend* const* all_backends(std::size_t* count);

// The backend chosen for this CPU (the first supported one in the order that
// backends.hpp's preference() gives for its vendor, family and model), picked
// on first use and cached.
const Backend& active();

inline void scalarmult(std::uint8_t out[kKeyBytes], const std::uint8_t scalar[kKeyBytes],
                       const std::uint8_t u[kKeyBytes]) {
    active().scalarmult(out, scalar, u);
}

inline void scalarmult_base(std::uint8_t out[kKeyBytes], const std::uint8_t scalar[kKeyBytes]) {
    active().scalarmult_base(out, scalar);
}

}  // namespace kestrune::x25519
