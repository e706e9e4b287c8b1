// Little-endian 64-bit loads and stores of octet strings, for every field type's encoding.
#pragma once

#include <cstdint>

namespace kestrune::x25519 {

// Octet by octet rather than memcpy, so the result does not depend on the
// host's byte order or on the alignment of p.
inline std::uint64_t load64_le(const std::uint8_t* p) {
    std::uint64_t w = 0;
    for (int i = 7; i >= 0; --i) w = (w << 8) | p[i];
    return w;
}

inline void store64_le(std::uint8_t* p, std::uint64_t w) {
    for (int i = 0; i < 8; ++i) {
        p[i] = static_cast<std::uint8_t>(w);
        w >>= 8;
    }
}

}  // namespace kestrune::x25519
