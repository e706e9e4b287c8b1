// Inversion modulo p = 2^255 - 19 by a fixed number of divsteps (Bernstein-Yang), in constant time, for every backend.
//
// Only octets cross this interface, so every field type reaches it through its
// own to_bytes/from_bytes (invert_divsteps in ladder.hpp), and the code is
// built once with the default flags.
#pragma once

#include <cstdint>

namespace kestrune::x25519::safegcd {

// out = in^-1 mod p, canonical little-endian; 0 when in = 0 mod p. in is any
// 256-bit little-endian value: bit 255 counts (2^255 = 19 mod p), and
// non-canonical values (p, p + 1, ..., 2^256 - 1) are reduced first. The same
// instructions and addresses for every input. out may alias in.
void invert(std::uint8_t out[32], const std::uint8_t in[32]);

}  // namespace kestrune::x25519::safegcd
