// The 4-way ladder step and loop of the avx2 backend over Avx2Field, with the point swap as a parameter.
//
// Include only from translation units built with -mavx2. ladder.cpp
// instantiates the loop with the masked swap (MaskedSwap); the constant-time check's
// planted leak (tests/ct/leaky_avx2.cpp) with a branching one, so that
// everything else it runs is this code.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "x25519/avx2/avx2.hpp"
#include "x25519/avx2/field.hpp"

namespace kestrune::x25519::avx2 {
namespace {

// 4 a24 * 4 = 16 * 121665: z_2' = E (AA + a24 E) with E = AA - BB = 4 x_2 z_2
// is x_2 z_2 * (4 AA + 16 a24 x_2 z_2). Below 2^21.
constexpr std::uint64_t kA24x16 = 16 * 121665;

// One step of RFC 7748 section 5 (after its cswap), every multiplication and
// squaring four at a time.
//
// In:  s = lanes (x_2, z_2, x_3, z_3), tight; k3 = lanes (-, -, -, x_1), tight.
// Out: the tight lanes (x_2', z_2', x_3', z_3').
//
// With A = x_2 + z_2, B = x_2 - z_2, C = x_3 + z_3, D = x_3 - z_3 and
// P = x_2 z_2, the step is one multiplication and one squaring of four lanes
// each, then two multiplications split over two lanes each:
//   1: (A, x_2, C, D) * (B, z_2, B, A)              = (AB, P, CB, DA)
//   2: (AB, A, DA + CB, DA - CB)^2                  = (x_2', AA, x_3', (DA - CB)^2)
//   3: (-, P, -, (DA - CB)^2) * (-, Q, -, x_1)      = (-, z_2', -, z_3')
// using x_2' = AA BB = (AB)^2 and z_2' = E (AA + a24 E) = P Q with
// E = AA - BB = 4 P and Q = 4 AA + 16 a24 P (formed between 2 and 3 by a shift
// and one vpmuludq per limb, then one round of carries). Product 3
// (mul_pair) spreads each of its two products over two lanes and passes
// x_2' and x_3' through, which leaves the new state in one vector.
AVX2_INLINE Avx2Field ladder_step(const Avx2Field& s, const Avx2Field& k3) {
    // H = (A, B, C, D) and product 1's operands.
    //   sp = (z_2, x_2, z_3, x_3); H = sp + (s, 2p - s, s, 2p - s): loose.
    Avx2Field x1, y1, h;
#pragma GCC unroll 10
    for (int i = 0; i < 10; ++i) {
        const __m256i sp = swap_pairs(s.v[i]);
        const __m256i neg = _mm256_sub_epi64(bcast(two_p(i)), s.v[i]);
        h.v[i] = add64(sp, _mm256_blend_epi32(s.v[i], neg, kLanes13));
        // (A, x_2, C, D): x_2 is sp's lane 1.
        x1.v[i] = _mm256_blend_epi32(h.v[i], sp, kLane1);
        // (B, z_2, B, A): lanes (1, -, 1, 0) of H, then z_2 from s.
        y1.v[i] = _mm256_blend_epi32(_mm256_permute4x64_epi64(h.v[i], 0x15), s.v[i], kLane1);
    }
    const Avx2Field u = mul(x1, y1);  // (AB, P, CB, DA), tight

    // Product 2's operand (AB, A, DA + CB, DA + 2p - CB): loose. Only the sign
    // of lane 3 is a choice; it is squared.
    Avx2Field x2;
#pragma GCC unroll 10
    for (int i = 0; i < 10; ++i) {
        const __m256i up = swap_pairs(u.v[i]);  // (P, AB, DA, CB)
        const __m256i neg = _mm256_sub_epi64(bcast(two_p(i)), up);
        const __m256i w = _mm256_blend_epi32(_mm256_setzero_si256(), _mm256_blend_epi32(up, neg, kLane3), kLanes23);
        x2.v[i] = _mm256_blend_epi32(add64(u.v[i], w), swap_pairs(h.v[i]), kLane1);
    }
    const Avx2Field r2 = sqr(x2);  // (x_2', AA, x_3', (DA - CB)^2), tight

    // Q = 4 AA + 16 a24 P in lane 1 (the other lanes' values are unused), from
    // tight AA and P: (4 + 16 * 121665) (2^26 + 2^17) < 2^46.9, so one round
    // of carries (carry_once) makes it loose, as mul_pair takes it.
    Avx2Field q;
    const __m256i ka = bcast(kA24x16);
#pragma GCC unroll 10
    for (int i = 0; i < 10; ++i) q.v[i] = add64(_mm256_slli_epi64(r2.v[i], 2), mul32(u.v[i], ka));
    q = carry_once(q);

    // Only lanes 1 and 3 of product 3 are products: (x_2', P Q, x_3', (DA - CB)^2 x_1).
    Avx2Field x3, y3;
#pragma GCC unroll 10
    for (int i = 0; i < 10; ++i) {
        x3.v[i] = _mm256_blend_epi32(u.v[i], r2.v[i], kLanes23);  // (-, P, -, (DA - CB)^2)
        y3.v[i] = _mm256_blend_epi32(k3.v[i], q.v[i], kLane1);    // (-, Q, -, x_1)
    }
    return mul_pair(x3, y3, r2);
}

// The ladder's cswap: a masked exchange, the mask out of the optimiser's sight.
struct MaskedSwap {
    AVX2_INLINE Avx2Field operator()(const Avx2Field& s, std::uint64_t bit) const {
        return cswap_points(s, bcast(mask_of(bit)));
    }
};

// x_1 in lane 3, z_3's factor in product 3 of every step; the other lanes are unused.
inline Avx2Field make_k3(const std::uint64_t x1[10]) {
    Avx2Field k3;
    for (int i = 0; i < 10; ++i) k3.v[i] = _mm256_set_epi64x(static_cast<long long>(x1[i]), 0, 0, 0);
    return k3;
}

// The ladder loop over ws, with swap(s, bit) exchanging the two points of s
// when bit is 1. Leaves (x_2, z_2) in ws.x2 and ws.z2.
template <class Swap>
AVX2_INLINE void run_ladder(Workspace& ws, Swap swap) {
    const Avx2Field k3 = make_k3(ws.x1);

    // (x_2, z_2, x_3, z_3) = (1, 0, x_1, 1).
    Avx2Field s;
    s.v[0] = _mm256_set_epi64x(1, static_cast<long long>(ws.x1[0]), 0, 1);
    for (int i = 1; i < 10; ++i) s.v[i] = _mm256_set_epi64x(0, static_cast<long long>(ws.x1[i]), 0, 0);

    // Invariant at the top of step t, with n = k >> (t + 1): lanes (x_2 : z_2)
    // hold [n]u and lanes (x_3 : z_3) hold [n + 1]u, except that the two pairs
    // sit exchanged while `swapped` is 1.
    std::uint64_t swapped = 0;
    for (int t = 254; t >= 0; --t) {
        const std::uint64_t k_t = (ws.k[t >> 3] >> (t & 7)) & 1;
        s = swap(s, swapped ^ k_t);
        swapped = k_t;
        s = ladder_step(s, k3);
    }
    s = swap(s, swapped);

    alignas(32) std::uint64_t lane[4];
    for (int i = 0; i < 10; ++i) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(lane), s.v[i]);
        ws.x2[i] = lane[0];
        ws.z2[i] = lane[1];
    }
    _mm256_zeroall();
    for (std::uint64_t& w : lane) *static_cast<volatile std::uint64_t*>(&w) = 0;
}

}  // namespace
}  // namespace kestrune::x25519::avx2
