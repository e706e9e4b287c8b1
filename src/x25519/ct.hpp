// Constant-time vocabulary: all-ones/all-zero masks and the operations built on them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kestrune/support.hpp"

namespace kestrune::x25519::ct {

// A mask is either 0 or ~0. Secret-dependent choices are made only through masks.
using Mask = std::uint64_t;

// Hides a value from the optimiser so that mask arithmetic cannot be turned
// back into a branch or a conditional jump.
inline std::uint64_t barrier(std::uint64_t v) {
    __asm__("" : "+r"(v));
    return v;
}

// ~0 when bit is 1, 0 when bit is 0. bit must be 0 or 1.
inline Mask mask_from_bit(std::uint64_t bit) { return barrier(0 - (bit & 1)); }

// ~0 when v == 0, else 0.
inline Mask is_zero(std::uint64_t v) {
    // (v | -v) has its top bit set exactly when v != 0.
    return barrier(((v | (0 - v)) >> 63) - 1);
}

inline Mask equal(std::uint64_t a, std::uint64_t b) { return is_zero(a ^ b); }

// mask ? a : b
inline std::uint64_t select(Mask mask, std::uint64_t a, std::uint64_t b) {
    return b ^ (mask & (a ^ b));
}

// Swaps a and b when mask is all ones.
inline void swap(Mask mask, std::uint64_t& a, std::uint64_t& b) {
    const std::uint64_t t = mask & (a ^ b);
    a ^= t;
    b ^= t;
}

// The one wipe of the project (kestrune/support.hpp), under the name the core uses.
using kestrune::wipe;

}  // namespace kestrune::x25519::ct
