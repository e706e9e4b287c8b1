// The X25519 function of RFC 7748 section 5, written once over any field type F.
//
// F supplies zero(), one(), from_bytes(), to_bytes() as members and add, sub,
// mul, sqr, mul_a24, cswap, wipe as free functions found by argument-dependent
// lookup. The ladder below relies on F's bounds only in this pattern: add and
// sub take outputs of mul/sqr/mul_a24/from_bytes (or the constants), and mul/sqr
// take outputs of add/sub or of mul/sqr. tests/interval runs this ladder over
// ranges of the portable field's words and proves that one step from every
// tight state lands in tight, the induction behind all 255.
#pragma once

#include <cstdint>
#include <cstring>

#include "x25519/ct.hpp"
#include "x25519/safegcd.hpp"
#include "x25519/scalar.hpp"

namespace kestrune::x25519 {

// z^-1 (0 for z = 0) by divsteps (x25519/safegcd.cpp), through z's canonical
// octets; the result is what from_bytes returns (tight). Takes whatever
// to_bytes takes.
template <class F>
F invert_divsteps(const F& z) {
    std::uint8_t b[32];
    z.to_bytes(b);
    safegcd::invert(b, b);
    const F result = F::from_bytes(b);
    ct::wipe(b, sizeof(b));
    return result;
}

// out = the canonical octets of num / den, 0 when den = 0 (a small-order u);
// how every ladder and fixed-base path ends. num as mul takes it, den as
// to_bytes takes it. Divsteps rather than den^(p-2): about 0.6 of the time on
// Zen 4. The temporaries are wiped; num and den are the caller's.
template <class F>
void encode_quotient(std::uint8_t out[32], const F& num, const F& den) {
    F den_inv = invert_divsteps(den);
    F q = mul(num, den_inv);
    q.to_bytes(out);
    wipe(den_inv);
    wipe(q);
}

// The ladder step's temporaries, kept by the caller so that it can wipe them
// once at the end instead of after every step.
template <class F>
struct LadderTemps {
    F A, AA, B, BB, E, C, D, DA, CB;
};

// One step of RFC 7748's ladder: (x_2 : z_2) and (x_3 : z_3) trade places
// first when m is all ones, then the doubling and the differential addition.
// Used by ladder<F> and, on its own, by the benchmarks.
template <class F>
inline void ladder_step(const F& x_1, F& x_2, F& z_2, F& x_3, F& z_3, ct::Mask m, LadderTemps<F>& t) {
    cswap(m, x_2, x_3);
    cswap(m, z_2, z_3);
    t.A = add(x_2, z_2);
    t.AA = sqr(t.A);
    t.B = sub(x_2, z_2);
    t.BB = sqr(t.B);
    t.E = sub(t.AA, t.BB);
    t.C = add(x_3, z_3);
    t.D = sub(x_3, z_3);
    t.DA = mul(t.D, t.A);
    t.CB = mul(t.C, t.B);
    x_3 = sqr(add(t.DA, t.CB));
    z_3 = mul(x_1, sqr(sub(t.DA, t.CB)));
    x_2 = mul(t.AA, t.BB);
    z_2 = mul(t.E, add(t.AA, mul_a24(t.E)));
}

// out = X25519(scalar, u), RFC 7748 section 5. Inputs are read only; out must
// not alias them.
template <class F>
void ladder(std::uint8_t out[32], const std::uint8_t scalar[32], const std::uint8_t u[32]) {
    std::uint8_t k[32];
    clamp(k, scalar);

    // decodeUCoordinate: from_bytes drops bit 255 and accepts values >= p.
    F x_1 = F::from_bytes(u);
    F x_2 = F::one();
    F z_2 = F::zero();
    F x_3 = x_1;
    F z_3 = F::one();
    std::uint64_t swap = 0;
    std::uint64_t k_t = 0;
    LadderTemps<F> t;

    // Invariant at the top of step i, with n = k >> (i + 1): (x_2 : z_2) = [n]u and
    // (x_3 : z_3) = [n + 1]u, except that the two pairs sit exchanged while swap = 1.
    for (int i = 254; i >= 0; --i) {
        k_t = (k[i >> 3] >> (i & 7)) & 1;
        swap ^= k_t;
        ladder_step(x_1, x_2, z_2, x_3, z_3, ct::mask_from_bit(swap), t);
        swap = k_t;
    }
    const ct::Mask m = ct::mask_from_bit(swap);
    cswap(m, x_2, x_3);
    cswap(m, z_2, z_3);

    encode_quotient(out, x_2, z_2);

    ct::wipe(k, sizeof(k));
    ct::wipe(&swap, sizeof(swap));
    ct::wipe(&k_t, sizeof(k_t));
    F* const state[] = {&x_1, &x_2, &z_2, &x_3, &z_3, &t.A, &t.AA, &t.B, &t.BB,
                        &t.E, &t.C, &t.D, &t.DA, &t.CB};
    for (F* p : state) wipe(*p);
}

}  // namespace kestrune::x25519
