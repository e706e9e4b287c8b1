// The avx2 backend's 4-way ladder step over Avx2Field, and what the shared ladder loop (x25519/four_way.hpp) takes from it.
//
// Include only from translation units built with -mavx2. ladder.cpp runs the
// loop with the masked swap (MaskedSwap); the constant-time check's planted
// leak (tests/ct/leaky_avx2.cpp) with a branching one, so that everything else
// it runs is this code.
#pragma once

#include <cstdint>

#include "x25519/avx2/avx2.hpp"
#include "x25519/avx2/field.hpp"
#include "x25519/avx2/intrinsics.hpp"
#include "x25519/inline.hpp"

namespace kestrune::x25519::avx2 {
namespace {

constexpr std::uint64_t kA24 = 121665;

// One step of RFC 7748 section 5 (after its cswap), every multiplication and
// squaring four at a time.
//
// In:  s = lanes (x_2, z_2, x_3, z_3), tight; k3 = x_1 as pairs: lanes
//      (-, -, x_1 limb d, x_1 limb d + 5) of vector d (Avx2Ladder::make_k3).
// Out: the tight lanes (x_2', z_2', x_3', z_3').
// Proved by the interval run (tests/interval/avx2_proof.cpp): from every
// tight s, either swap and every x_1 below 2^w_i, the outputs are tight
// (limb 1 below 2^25 + 761, limb 5 below 2^25 + 473, limb 6 below 2^26 +
// 427, the rest below 2^w_i), so the loop keeps its invariant for all 255
// steps, and x_2, z_2 join to radix-2^51 limbs below 2^51.006, tight for
// PortableField.
//
// With A = x_2 + z_2, B = x_2 - z_2, C = x_3 + z_3, D = x_3 - z_3, the step
// is one multiplication and one squaring of four lanes each, then two
// multiplications split over two lanes each:
//   1: (A, B, C, D) * (B, B, B, A)                  = (AB, BB, CB, DA)
//   2: (AB, A, DA + CB, DA - CB)^2                  = (x_2', AA, x_3', (DA - CB)^2)
//   3: (E, x_1) * (AA + a24 E, (DA - CB)^2)         = (z_2', z_3')
// using x_2' = AA BB = (AB)^2 and E = AA - BB. Product 1's operands are H =
// (A, B, C, D) itself and one permutation of it. Between 2 and 3 only lanes
// 1 and 3 are needed, so they go to pairs (Avx2Pairs) first and E, AA + a24 E
// and its carries take five vectors instead of ten. Product 3 (mul_pair)
// passes x_2' and x_3' through, which leaves the new state in one vector.
KS_INLINE Avx2Field ladder_step(const Avx2Field& s, const Avx2Pairs& k3) {
    // H = sp + (s, 2p - s, s, 2p - s) with sp = (z_2, x_2, z_3, x_3): loose.
    Avx2Field h, y1;
#pragma GCC unroll 10
    for (int i = 0; i < 10; ++i) {
        const __m256i sp = swap_pairs(s.v[i]);
        const __m256i neg = _mm256_sub_epi64(bcast(two_p(i)), s.v[i]);
        h.v[i] = add64(sp, _mm256_blend_epi32(s.v[i], neg, kLanes13));
        y1.v[i] = _mm256_permute4x64_epi64(h.v[i], 0x15);  // lanes (1, 1, 1, 0) of H
    }
    const Avx2Field u = mul(h, y1);  // (AB, BB, CB, DA), tight
    // Lanes 1 and 3 of u as pairs, (BB, DA), for E below: taken while u is
    // still in registers, so that five vectors wait in memory instead of ten
    // (about 1.5% off the step, interleaved runs on a Zen 4).
    const Avx2Pairs ub = pairs_hi(u);

    // Product 2's operand (AB, A, DA + CB, DA + 2p - CB): loose. Only the sign
    // of lane 3 is a choice; it is squared. One vpshufb moves (DA, CB) across
    // and clears lane 0, so that u + w keeps AB there.
    Avx2Field x2;
    const __m256i zero_and_swap = _mm256_set_epi64x(0x0706050403020100, 0x0f0e0d0c0b0a0908, 0x0706050403020100, -1);
#pragma GCC unroll 10
    for (int i = 0; i < 10; ++i) {
        const __m256i up = _mm256_shuffle_epi8(u.v[i], zero_and_swap);  // (0, AB, DA, CB)
        const __m256i neg = _mm256_sub_epi64(bcast(two_p(i)), up);
        const __m256i w = _mm256_blend_epi32(up, neg, kLane3);
        x2.v[i] = _mm256_blend_epi32(add64(u.v[i], w), swap_pairs(h.v[i]), kLane1);
    }
    const Avx2Field r2 = sqr(x2);  // (x_2', AA, x_3', (DA - CB)^2), tight

    // On pairs of lanes 1 and 3: ub = (BB, DA), ra = (AA, (DA - CB)^2). E =
    // AA + 2p - BB is loose; Q = AA + a24 E is below 2^26.01 + 2^16.9 2^27.59 <
    // 2^44.6, so one round of carries (carry_once) makes it loose, as mul_pair
    // takes it. Beta passes through as (DA - CB)^2 (a24 times 0 added; tight,
    // so still loose after the carries), which is why x_1 is the left factor
    // there; lanes 2 and 3 of e are not used.
    const Avx2Pairs ra = pairs_hi(r2);
    Avx2Pairs x3, y3;
    const __m256i ka = _mm256_set_epi64x(0, 0, kA24, kA24);
#pragma GCC unroll 5
    for (int d = 0; d < 5; ++d) {
        const __m256i e = add64(ra.v[d], _mm256_sub_epi64(pair_const(two_p(d), two_p(d + 5)), ub.v[d]));
        x3.v[d] = _mm256_blend_epi32(e, k3.v[d], kLanes23);  // (E, x_1)
        y3.v[d] = add64(ra.v[d], mul32(e, ka));             // (Q, (DA - CB)^2) before the carries
    }
    y3 = carry_once(y3);
    return mul_pair(x3, y3, r2);
}

// The ladder's cswap: a masked exchange, the mask out of the optimiser's sight.
struct MaskedSwap {
    KS_INLINE Avx2Field operator()(const Avx2Field& s, std::uint64_t bit) const {
        return cswap_points(s, bcast(four_way::mask_of(bit)));
    }
};

// The loop's parameters (four_way::run_ladder): the swap before each step, a
// last one after the loop; the steps' outputs are tight, as Workspace wants.
struct Avx2Ladder {
    using Field = Avx2Field;
    using K3 = Avx2Pairs;
    // x_1 as the beta element of pairs, z_3's factor in product 3 of every
    // step; lanes 0 and 1 are unused.
    static K3 make_k3(const std::uint64_t x1[10]) {
        K3 k3;
        for (int d = 0; d < 5; ++d) {
            k3.v[d] = _mm256_set_epi64x(static_cast<long long>(x1[d + 5]), static_cast<long long>(x1[d]), 0, 0);
        }
        return k3;
    }
    template <class Swap>
    static KS_INLINE Field step(const Field& s, std::uint64_t bit, Swap swap, const K3& k3) {
        return ladder_step(swap(s, bit), k3);
    }
    template <class Swap>
    static KS_INLINE void finish(Field& s, std::uint64_t bit, Swap swap) {
        s = swap(s, bit);
    }
};

}  // namespace
}  // namespace kestrune::x25519::avx2
