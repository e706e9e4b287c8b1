// Test hooks into the ifma backend's vector code: one call per field operation, ladder step or addition.
//
// Built only for the tests and benchmarks (a library of its own, compiled with
// the ifma backend's flags), never into the extension. Every function executes
// AVX-512 F/VL/IFMA instructions: call one only after
// ifma_backend().supported() returned true.
#pragma once

#include <cstdint>

namespace kestrune::x25519::ifma {

// Four elements laid out like the vectors: limb[i][l] is limb i (radix 2^51)
// of lane l. Used by the direct tests and the benchmarks.
struct Lanes {
    std::uint64_t limb[5][4];
};

// The field operations of ifma/field.hpp, one call each. Bounds as documented there: carry accepts any limbs and returns
// ready ones (< 2^51 + 2^17.25); mul and sqr take ready limbs (< 2^52) and return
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

// One mixed addition of the fixed-base path. p: lanes (X, Y, T, Z), wide or
// smaller; entry: lanes (ymx, ypx, xyd, -) with limbs < 2^51 (lane 3 ignored);
// neg: add the negated entry. Returns the wide lanes (X3, Y3, T3, Z3).
Lanes add_niels(const Lanes& p, const Lanes& entry, bool neg);

// n dependent operations kept in registers (a = carry(mul(a, b)), resp.
// a = carry(sqr(a))), for the latency benchmarks; returns the final a.
Lanes mul_chain(const Lanes& a, const Lanes& b, long n);
Lanes sqr_chain(const Lanes& a, long n);
}  // namespace probe

}  // namespace kestrune::x25519::ifma
