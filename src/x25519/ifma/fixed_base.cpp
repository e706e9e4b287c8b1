// X25519(k, 9) for the ifma backend: the fixed-base table additions with their multiplications four at a time.
//
// The method, the table and the scalar recoding are those of
// x25519/fixed_base.hpp (read its header comment first); this file only runs
// the additions in the four lanes of ifma/field.hpp. Like ifma/ladder.cpp it is
// built with AVX-512 F/VL/IFMA and reached only through the backend table
// after supported() said yes: no objects with dynamic initialisation here (the
// table is decoded by backend.cpp, with the default flags).
#include <cstdint>

#include "x25519/ifma/field.hpp"
#include "x25519/ifma/addition.hpp"
#include "x25519/ifma/ifma.hpp"
#include "x25519/ifma/intrinsics.hpp"

namespace kestrune::x25519::ifma {

void fixed_base(BaseWorkspace& ws, const BaseTable& table) {
    IfmaField p;  // (x, y, x y, 1) of 2^254 B: limbs < 2^51
    for (int i = 0; i < 5; ++i) p.v[i] = load_limb(table.start[i]);

    // Lookups a few rows ahead of their additions, so that their loads overlap
    // the multiplications of the additions before them (as in fixed_base.hpp).
    constexpr int kAhead = 3;
    for (int i0 = 0; i0 < kBaseDigits; i0 += kAhead) {
        const int n = kBaseDigits - i0 < kAhead ? kBaseDigits - i0 : kAhead;  // public
        IfmaField q[kAhead];
        for (int i = 0; i < n; ++i) q[i] = lookup(table, i0 + i, ws.e[i0 + i]);
        for (int i = 0; i < n; ++i) p = add_niels(p, q[i]);
    }

    // u = (Z + Y) / (Z - Y); Z - Y != 0 (fixed_base.hpp's header). With
    // swap_halves(p) = (T, Z, X, Y): lane 1 = (kZero - Y) + Z, lane 3 = Z + Y,
    // both any (wide + kZero or wide + wide); carried to ready.
    IfmaField d;
    for (int i = 0; i < 5; ++i) {
        const __m256i zero = bcast(i == 0 ? kZero0 : kZeroI);
        const __m256i t = _mm256_mask_sub_epi64(p.v[i], 0b0010, zero, p.v[i]);
        d.v[i] = _mm256_mask_add_epi64(t, 0b1010, t, swap_halves(p.v[i]));
    }
    d = carry(d);
    extract_lanes_and_clear(d, 3, ws.num, 1, ws.den);
}

}  // namespace kestrune::x25519::ifma
