// The scalar's clamp (RFC 7748 section 5), written once for every ladder and fixed-base path.
#pragma once

#include <cstdint>
#include <cstring>

namespace kestrune::x25519 {

// decodeScalar25519 on a private copy: clear the three low bits (the scalar
// becomes a multiple of the cofactor 8, so small-order components vanish),
// clear bit 255 and set bit 254 (every scalar has the same bit length, so the
// ladder runs the same 255 steps for all). The caller's octets are not changed.
inline void clamp(std::uint8_t k[32], const std::uint8_t scalar[32]) {
    std::memcpy(k, scalar, 32);
    k[0] &= 248;
    k[31] &= 127;
    k[31] |= 64;
}

// The clamped scalar minus the bit 254 that clamping always sets:
// k = 2^254 + k'. The fixed-base paths start their sum at 2^254 B and add k' B.
inline void clamp_below_bit_254(std::uint8_t k[32], const std::uint8_t scalar[32]) {
    clamp(k, scalar);
    k[31] &= 63;
}

}  // namespace kestrune::x25519
