// Entry points of the AVX-512 IFMA library, callable from code built with the default flags.
//
// Every function declared here executes AVX-512F/VL/IFMA instructions (or
// runs into code that does): call one only after ifma_backend().supported()
// returned true. The header itself uses no intrinsics, so the backend table
// includes it without special flags.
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
    std::uint64_t x2[5];        // the ladder's final x_2 and z_2 in radix 2^51,
    std::uint64_t z2[5];        // every limb < 2^52 (not yet canonical)
};

// The RFC 7748 section 5 ladder on ws.k and ws.x1, four field operations per
// vector instruction; writes ws.x2 and ws.z2, whose quotient the caller takes
// with the shared divsteps inversion (measured about twice as fast as a 4-lane
// Fermat inversion here). Clears the vector registers before returning, so no
// ladder state is left in them.
void ladder(Workspace& ws);

// The fixed-base table (x25519/base_table.inc) in the layout the vector code
// loads: limb[i] of an entry holds limb i (radix 2^51, every limb < 2^51, the
// values canonical) of ((y - x) / 2, (y + x) / 2, d x y) side by side, so one
// 32-octet load of limb[i] yields lanes (ymx, ypx, xyd, -); its fourth word is
// the next limb's (after the last entry: the padding before start, which is
// 32-octet aligned for the loop's aligned loads), and the lookup overwrites
// it. Filled once by the backend table (default flags), read only by
// fixed_base().
constexpr int kBaseDigits = 51;      // rows, one per signed radix-2^5 digit
constexpr int kBaseMultiples = 16;   // entries per row, |digit| = 1..16
struct BaseEntry {
    std::uint64_t limb[5][3];
};
struct BaseTable {
    BaseEntry identity;                             // the neutral point (0, 1)
    BaseEntry rows[kBaseDigits][kBaseMultiples];    // rows[i][j] = (j + 1) 2^(5 i) B
    alignas(32) std::uint64_t start[5][4];          // 2^254 B as lanes (x, y, x y, 1)
    std::uint64_t pad;                              // read (and discarded) after the last limb
};

// The fixed-base path's memory, filled and wiped by the caller like Workspace.
struct BaseWorkspace {
    std::int8_t e[kBaseDigits];  // signed digits of k - 2^254, each in [-16, 16] (secret)
    std::uint64_t num[5];        // Z + Y and Z - Y of the sum, whose quotient is
    std::uint64_t den[5];        // u = X25519(k, 9); radix 2^51, every limb < 2^52
};

// The sum 2^254 B + sum e[i] 2^(5 i) B from the table, as
// x25519/fixed_base.hpp computes it, with each addition's seven
// multiplications in two 4-way products; writes ws.num and ws.den (the caller
// divides, as for the ladder). Clears the vector registers before returning.
void fixed_base(BaseWorkspace& ws, const BaseTable& table);

// The scalar frames around ladder() and fixed_base() (frame.cpp, default
// flags): X25519(scalar, u) and X25519(scalar, 9), clamping, decoding,
// dividing, encoding and wiping.
void scalarmult(std::uint8_t out[32], const std::uint8_t scalar[32], const std::uint8_t u[32]);
void scalarmult_base(std::uint8_t out[32], const std::uint8_t scalar[32]);

}  // namespace kestrune::x25519::ifma
