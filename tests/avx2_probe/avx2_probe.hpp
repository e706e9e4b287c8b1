// Test hooks into the avx2 backend's vector code: one call per field operation or ladder step.
//
// Built only for the tests and benchmarks (a library of its own, compiled with
// the avx2 backend's flags), never into the extension. Every function executes
// AVX2 instructions: call one only after avx2_backend().supported() returned
// true.
#pragma once

#include <cstdint>

namespace kestrune::x25519::avx2 {

// Four elements laid out like the vectors: limb[i][l] is limb i (radix 2^25.5)
// of lane l.
struct Lanes {
    std::uint64_t limb[10][4];
};

// The field operations of avx2/field.hpp, one call each. Bounds as documented
// there: carry accepts limbs < 2^63 and returns tight ones; mul and sqr take
// loose limbs and return tight ones.
namespace probe {
Lanes carry(const Lanes& a);
Lanes mul(const Lanes& a, const Lanes& b);
Lanes sqr(const Lanes& a);
// The pair forms, each lane's element taken through pairs and back:
// carry_pairs like carry (limbs < 2^63 in, tight out), carry_once limbs < 2^47
// in, loose limbs out.
Lanes carry_pairs(const Lanes& a);
Lanes carry_once(const Lanes& a);
// mul_pair: lanes (pass_0, a_1 b_1, pass_2, a_3 b_3), tight, from loose a, b
// and tight pass.
Lanes mul_pair(const Lanes& a, const Lanes& b, const Lanes& pass);

// One ladder step as the loop runs it. s: lanes (x_2, z_2, x_3, z_3), tight;
// swap: whether the two points trade places first; x1 tight. Returns the tight
// lanes (x_2', z_2', x_3', z_3') of RFC 7748 section 5.
Lanes ladder_step(const Lanes& s, bool swap, const std::uint64_t x1[10]);

// The fixed-base path's table operand for digit e in [-16, 16] of row `row`
// (avx2/addition.hpp: masked lookup in avx2::base_table(), masked negation,
// widening): lanes (ymx, ypx, xyd, 1) of e 2^(5 row) B, loose.
Lanes table_operand(int row, int e);
// One mixed addition: p = lanes (X, Y, T, Z), tight; q loose, lanes (ymx,
// ypx, xyd, f) with f the factor of Z (1 from table_operand). Returns the
// tight lanes (X3, Y3, T3, Z3).
Lanes add_niels(const Lanes& p, const Lanes& q);

// n dependent operations kept in registers (a = mul(a, b), resp. a = sqr(a)),
// for the latency benchmarks; returns the final a.
Lanes mul_chain(const Lanes& a, const Lanes& b, long n);
Lanes sqr_chain(const Lanes& a, long n);
}  // namespace probe

}  // namespace kestrune::x25519::avx2
