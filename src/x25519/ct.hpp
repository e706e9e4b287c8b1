// Constant-time vocabulary: all-ones/all-zero masks and the operations built on them.
#pragma once

#include <cstddef>
#include <cstdint>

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

// Overwrites the core's secret temporaries (clamped scalars, ladder and
// inversion state) with zeros: each 64-bit word by its own volatile store,
// which the optimiser may neither merge nor drop, and a tail shorter than a
// word octet by octet. Word stores, not the octet loop of kestrune::wipe
// (which the private key and shared secret get): the inversion alone wipes
// some 250 octets, and one store per octet took about a tenth of its time.
inline void wipe(void* p, std::size_t n) noexcept {
    // may_alias: the words overlay octet arrays and structs of any type;
    // aligned(1): x86-64 stores need no alignment.
    typedef std::uint64_t __attribute__((may_alias, aligned(1))) Word;
    volatile Word* w = static_cast<volatile Word*>(p);
    const std::size_t words = n / sizeof(Word);
    for (std::size_t i = 0; i < words; ++i) w[i] = 0;
    volatile std::uint8_t* q = static_cast<volatile std::uint8_t*>(p);
    for (std::size_t i = words * sizeof(Word); i < n; ++i) q[i] = 0;
}

}  // namespace kestrune::x25519::ct
