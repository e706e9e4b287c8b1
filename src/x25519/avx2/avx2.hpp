// Entry points of the AVX2 library, callable from code built with the default flags.
//
// Every function declared here executes AVX2 instructions: call one only after
// avx2_backend().supported() returned true. The header itself uses no
// intrinsics, so the backend table, the tests and the benchmarks include it
// without special flags.
#pragma once

#include <cstdint>

namespace kestrune::x25519::avx2 {

// What the ladder keeps in memory for one call. The caller (built with the
// default flags) fills k and x1 and wipes the whole struct afterwards, which is
// why the secrets live here rather than in the AVX2 library's own frame.
struct Workspace {
    std::uint8_t k[32];        // clamped scalar copy (secret)
    std::uint64_t x1[10];      // u in radix 2^25.5, limbs below 2^26 (even) / 2^25 (odd)
    std::uint64_t x2[10];      // result x_2, tight (every limb < 2^w_i + 2^17)
    std::uint64_t z2[10];      // result z_2, tight
};

// The RFC 7748 section 5 ladder on ws.k and ws.x1, the four multiplications or
// squarings of each stage in the four lanes of one vector; writes ws.x2 and
// ws.z2 (the projective result, not yet divided). Clears the vector registers
// before returning.
void ladder(Workspace& ws);

// The scalar frame around a ladder: clamp a copy of the scalar, decode u, run
// ladder_fn, divide x_2 by z_2 (Fermat inversion over the radix-2^51 field),
// encode, wipe. Built with the default flags (backend.cpp); the backend passes
// ladder(), the constant-time check a deliberately leaky variant of it.
void scalarmult_with(void (*ladder_fn)(Workspace&), std::uint8_t out[32], const std::uint8_t scalar[32],
                     const std::uint8_t u[32]);

}  // namespace kestrune::x25519::avx2
