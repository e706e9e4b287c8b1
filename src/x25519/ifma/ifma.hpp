// Entry points of the AVX-512 IFMA library, callable from code built with the default flags.
//
// Every function declared here executes AVX-512F/VL/IFMA instructions: call one
// only after ifma_backend().supported() returned true. The header itself uses
// no intrinsics, so the backend table, the tests and the benchmarks include it
// without special flags.
#pragma once

#include <cstdint>

namespace kestrune::x25519::ifma {

// What the ladder keeps in memory for one call. The caller (built with the
// default flags) fills k and x1, and wipes the whole struct with ct::wipe
// afterwards, which is why the secrets live here rather than in the AVX-512
// library's own frame.
struct Workspace {
    std::uint8_t k[32];         // clamped scalar copy (secret)
    std::uint64_t x1[5];        // u in radix 2^51, every limb < 2^51
    std::uint64_t result[5];    // x_2 / z_2 in radix 2^51, every limb < 2^52 (not yet canonical)
};

// The RFC 7748 section 5 ladder on ws.k and ws.x1, four field operations per
// vector instruction; writes ws.result. Clears the vector registers before
// returning, so no ladder state is left in them.
void ladder(Workspace& ws);

// Four elements laid out like the vectors: limb[i][l] is limb i (radix 2^51)
// of lane l. Used by the direct tests and the benchmarks.
struct Lanes {
    std::uint64_t limb[5][4];
};

// The field operations of field4x51.hpp, one call each, for tests and
// benchmarks. Bounds as documented there: carry accepts any limbs and returns
// ready ones (< 2^51 + 2^18.25); mul and sqr take ready limbs (< 2^52) and return
// wide ones (< 2^60.1); invert takes and returns ready limbs.
namespace probe {
Lanes carry(const Lanes& a);
Lanes mul(const Lanes& a, const Lanes& b);
Lanes sqr(const Lanes& a);
Lanes invert(const Lanes& a);

// One ladder step as the loop runs it. s: lanes (x_2, z_2, x_3, z_3), wide or
// smaller; swap: whether the two points trade places first; x1 < 2^51 per
// limb. Returns the wide lanes (x_2', z_2', x_3', z_3') of RFC 7748 section 5.
Lanes ladder_step(const Lanes& s, bool swap, const std::uint64_t x1[5]);

// n dependent operations kept in registers (a = carry(mul(a, b)), resp.
// a = carry(sqr(a))), for the latency benchmarks; returns the final a.
Lanes mul_chain(const Lanes& a, const Lanes& b, long n);
Lanes sqr_chain(const Lanes& a, long n);
}  // namespace probe

}  // namespace kestrune::x25519::ifma
