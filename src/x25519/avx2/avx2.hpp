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

// The fixed-base table (x25519/base_table.inc) in the layout the lookup loads,
// built once by base_table() (default flags) and read only by the AVX2 code.
// An entry holds the three elements ymx, ypx, xyd = ((y - x) / 2, (y + x) / 2,
// d x y) of its point in radix 2^25.5, the canonical values, so every limb is
// below 2^w_i (26 bits even, 25 odd) and fits a 32-bit word. Half-width words
// and no padding: the lookup reads every entry of a row, and its cost is
// about proportional to the octets per entry (128 here, 160 with a fourth
// lane per limb, 320 with 64-bit words). Vector j = 0..3 of an entry is
//   words 0..2: limb 2j of (ymx, ypx, xyd),      word 3: limb 8 of element j
//   words 4..6: limb 2j + 1 of (ymx, ypx, xyd),  word 7: limb 9 of element j
// (element 3 is zero), so one 32-octet load yields two limbs of all three.
constexpr int kBaseDigits = 51;      // rows, one per signed radix-2^5 digit
constexpr int kBaseMultiples = 16;   // entries per row, |digit| = 1..16
struct alignas(32) BaseEntry {
    std::uint32_t w[4][8];
};
struct BaseTable {
    BaseEntry identity;                           // the neutral point (0, 1)
    BaseEntry rows[kBaseDigits][kBaseMultiples];  // rows[i][j] = (j + 1) 2^(5 i) B
    alignas(32) std::uint64_t start[10][4];       // 2^254 B as lanes (x, y, x y, 1), limbs < 2^w_i
};

// The table, decoded from the octet table on first use (thread-safe, static
// storage). Built with the default flags; safe to call on any CPU.
const BaseTable& base_table();

// The fixed-base path's memory, filled and wiped by the caller like Workspace.
struct BaseWorkspace {
    std::int8_t e[kBaseDigits];  // signed digits of k - 2^254, each in [-16, 16] (secret)
    std::uint64_t num[10];       // Z + Y and Z - Y of the sum, whose quotient is
    std::uint64_t den[10];       // u = X25519(k, 9); radix 2^25.5, tight
};

// The sum 2^254 B + sum e[i] 2^(5 i) B from the table, as
// x25519/fixed_base.hpp computes it, each addition's seven multiplications
// in two 4-way products; writes ws.num and ws.den. Clears the vector
// registers before returning.
void fixed_base(BaseWorkspace& ws, const BaseTable& table);

}  // namespace kestrune::x25519::avx2
