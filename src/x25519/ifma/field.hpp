// Four GF(2^255-19) elements side by side in the 64-bit lanes of AVX-512 IFMA vectors, radix 2^51.
//
// Include only from translation units built with -mavx512f -mavx512vl -mavx512ifma
// (the kestrune_x25519_ifma library), or for the intrinsics model (see
// intrinsics.hpp). Everything here has internal linkage, so no copy of it
// compiled with those flags can be picked by the linker for code that a plain
// build runs.
#pragma once

#include <cstdint>

#include "x25519/ifma/intrinsics.hpp"
#include "x25519/inline.hpp"

namespace kestrune::x25519::ifma {
namespace {

// Representation
// --------------
// An IfmaField is limb-sliced: v[i] holds limb i of four independent elements, one
// per 64-bit lane. Lane l stands for
//     h = v[0].l + v[1].l * 2^51 + v[2].l * 2^102 + v[3].l * 2^153 + v[4].l * 2^204  (mod p)
// with p = 2^255 - 19. Limbs may exceed 51 bits and h need not be below p.
//
// Why radix 2^51 although the multiplier is 52 bits wide: vpmadd52{l,h}uq read
// only the low 52 bits of each multiplicand. With 51-bit limbs, one *parallel*
// carry pass (every limb at once, no ripple) always leaves each limb below
// 2^51 + (a small carry) < 2^52, a valid multiplicand. In radix 2^52 the same
// pass can leave a limb at exactly 2^52, which the multiplier would read as 0,
// so every carry would have to ripple through the five limbs one after another.
//
// Bound classes, per limb and lane:
//   ready  < 2^51 + 2^17.25   carry() returns it; a valid vpmadd52 operand (< 2^52)
//   wide   < 2^60.1           mul() and sqr() return it, uncarried (see reduce())
//   any    < 2^64             carry() accepts it
// Sums and differences are formed from wide values, then carried once:
//   wide + wide                < 2^61.1                       -> any
//   (wide + kZero) - wide      in (0, 2^61.6), never borrows  -> any
// A ready value is never added to another before a multiplication: the sum
// could reach 2^52 and stop being a multiplicand.
//
// Proved by the interval run (tests/interval/ifma_proof.cpp), every lane,
// every input its class allows, no lane leaving 64 bits, borrowing, or
// handing vpmadd52 a multiplicand of more than 52 bits: carry(any) gives
// limb 0 < 2^51 + 155629 (19 (2^13 - 1); the class above said 2^18.25
// before the run, but 19 * 2^13 < 2^17.25) and limbs 1..4 < 2^51 + 8191;
// mul and sqr of ready give limbs < 2^60.061, 2^59.735, 2^59.313, 2^58.714,
// 2^57.672 (267 * 2^52 for limb 0, as reduce() derives), mul_add < 2^60.067
// (268).
// One ladder step from every wide state and one fixed-base addition from
// every wide point land in wide (< 2^58.96 there), so all 255 and 51 do.
struct IfmaField {
    __m256i v[5];
};

constexpr std::uint64_t kMask51 = (std::uint64_t{1} << 51) - 1;

// 2^10 * p in radix 2^51: limb 0 is 2^61 - 19 * 2^10, limbs 1..4 are 2^61 - 2^10.
// It is 0 mod p and every limb is above 2^60.1 > any wide limb, so adding it
// before subtracting a wide value keeps every limb non-negative.
constexpr std::uint64_t kZero0 = (std::uint64_t{1} << 61) - 19 * (std::uint64_t{1} << 10);
constexpr std::uint64_t kZeroI = (std::uint64_t{1} << 61) - (std::uint64_t{1} << 10);

// a24 = (486662 - 2) / 4 = 121665 of RFC 7748 section 5.
constexpr std::uint64_t kA24 = 121665;

KS_INLINE __m256i bcast(std::uint64_t x) { return _mm256_set1_epi64x(static_cast<long long>(x)); }

// (l0, l1 | l2, l3) -> (l1, l0 | l3, l2): within 128-bit halves, one cycle.
KS_INLINE __m256i swap_pairs(__m256i x) { return _mm256_shuffle_epi32(x, 0x4E); }

// (l0, l1 | l2, l3) -> (l2, l3 | l0, l1): across halves.
KS_INLINE __m256i swap_halves(__m256i x) { return _mm256_permute4x64_epi64(x, 0x4E); }

// m ? a : b bit by bit, for m all ones or all zeros per lane; one vpternlogq, no branch.
KS_INLINE __m256i select(__m256i m, __m256i a, __m256i b) {
    return _mm256_ternarylogic_epi64(m, a, b, 0xCA);
}

KS_INLINE IfmaField swap_pairs_fe(const IfmaField& a) {
    IfmaField r;
    for (int i = 0; i < 5; ++i) r.v[i] = swap_pairs(a.v[i]);
    return r;
}

// any -> ready, same value mod p.
// c_i = x_i >> 51 < 2^13. Limb i keeps x_i mod 2^51 and receives c_{i-1}; the
// carry out of limb 4 has weight 2^255 = 19 (mod p) and re-enters limb 0 as
// 19 * c_4 < 19 * 2^13 < 2^17.25. Limbs 1..4 end below 2^51 + 2^13, limb 0
// below 2^51 + 2^17.25 (the interval run: 2^51 + 155629). No carry ripples
// further, so all five limbs are independent: a shift and an add of latency
// (limb 0: a shift and a multiply-add).
KS_INLINE IfmaField carry(const IfmaField& x) {
    const __m256i m = bcast(kMask51);
    __m256i c[5];
    for (int i = 0; i < 5; ++i) c[i] = _mm256_srli_epi64(x.v[i], 51);
    IfmaField r;
    // 19 * c_4 < 2^52, so the low 52 bits of the product are all of it.
    r.v[0] = _mm256_madd52lo_epu64(_mm256_and_si256(x.v[0], m), c[4], bcast(19));
    for (int i = 1; i < 5; ++i) r.v[i] = _mm256_add_epi64(_mm256_and_si256(x.v[i], m), c[i - 1]);
    return r;
}

// 2x as an addition: additions issue on all four vector pipes, shifts on two.
KS_INLINE __m256i dbl(__m256i x) { return _mm256_add_epi64(x, x); }

// 19x = x + 2x + 16x, for x < 2^59.8 (no overflow below 2^64).
KS_INLINE __m256i times19(__m256i x) {
    return _mm256_add_epi64(_mm256_add_epi64(x, dbl(x)), _mm256_slli_epi64(x, 4));
}

// Column sums of a 5x5-limb product -> wide.
//
// For operands below 2^52, a_i * b_j < 2^104 splits into lo = bits 0..51 and
// hi = bits 52..103, each < 2^52. lo[k] sums the lo parts of the n_k pairs with
// i + j = k (n = 1,2,3,4,5,4,3,2,1 for k = 0..8) and hi[k] their hi parts. In
// radix 2^51 a hi part of column k-1 has weight 2^(51(k-1) + 52) = 2 * 2^(51k), so
// column k of the product is
//     t_k = lo[k] + 2 * hi[k-1]  <  (n_k + 2 n_{k-1}) * 2^52,
// which in units of 2^52 is below 1, 4, 7, 10, 13, 14, 11, 8, 5, 2 for k = 0..9.
// Column k + 5 has weight 2^255 * 2^(51k) = 19 * 2^(51k) (mod p), so
//     r_k = t_k + 19 * t_{k+5}
// is below (1 + 19*14), (4 + 19*11), (7 + 19*8), (10 + 19*5), (13 + 19*2) units:
// at most 267 * 2^52 < 2^60.07 (wide), and nothing overflowed 64 bits on the way.
KS_INLINE IfmaField reduce(const __m256i lo[9], const __m256i hi[9]) {
    __m256i t[10];
    t[0] = lo[0];
    for (int k = 1; k < 9; ++k) t[k] = _mm256_add_epi64(lo[k], dbl(hi[k - 1]));
    t[9] = dbl(hi[8]);
    IfmaField r;
    for (int k = 0; k < 5; ++k) r.v[k] = _mm256_add_epi64(t[k], times19(t[k + 5]));
    return r;
}

KS_INLINE __m256i mlo(__m256i acc, __m256i x, __m256i y) { return _mm256_madd52lo_epu64(acc, x, y); }
KS_INLINE __m256i mhi(__m256i acc, __m256i x, __m256i y) { return _mm256_madd52hi_epu64(acc, x, y); }

// ready * ready + ready -> wide, four at once: 25 vpmadd52luq + 25 vpmadd52huq,
// the same column sums and bounds as reduce() describes.
//
// c enters as the starting value of the low columns, so the addition costs
// nothing; it adds less than one unit of 2^52 to a column (r_0 < 268 * 2^52 <
// 2^60.07, still wide).
//
// The order is for latency: output limb k is
//     r_k = lo[k] + 2 hi[k-1] + 19 (lo[k+5] + 2 hi[k+4]),
// ten multiply-adds each, and the groups are issued r_4, r_0, r_1, r_2, r_3.
// The carry that follows needs r_4 and r_0 for limb 0 (19 * (r_4 >> 51)) and
// r_{k-1}, r_k for limb k, so the carried limbs can become ready in the order
// 0, 1, 2, 3/4 and work on the early ones can overlap the rest of this
// product. Within a group, products with limb 0 (the carry's slowest output)
// come last.
KS_INLINE IfmaField mul_add(const IfmaField& a, const IfmaField& b, const IfmaField& c) {
    const __m256i* x = a.v;
    const __m256i* y = b.v;
    const __m256i z = _mm256_setzero_si256();
    IfmaField r;
    {   // r_4 = lo[4] + 2 hi[3] + 19 * 2 hi[8]
        __m256i l4 = mlo(c.v[4], x[1], y[3]);
        __m256i h3 = mhi(z, x[1], y[2]);
        const __m256i h8 = mhi(z, x[4], y[4]);
        l4 = mlo(l4, x[2], y[2]);
        h3 = mhi(h3, x[2], y[1]);
        l4 = mlo(l4, x[3], y[1]);
        h3 = mhi(h3, x[0], y[3]);
        l4 = mlo(l4, x[0], y[4]);
        h3 = mhi(h3, x[3], y[0]);
        l4 = mlo(l4, x[4], y[0]);
        r.v[4] = _mm256_add_epi64(_mm256_add_epi64(l4, dbl(h3)), times19(dbl(h8)));
    }
    {   // r_0 = lo[0] + 19 (lo[5] + 2 hi[4])
        __m256i l5 = mlo(z, x[1], y[4]);
        __m256i h4 = mhi(z, x[1], y[3]);
        l5 = mlo(l5, x[2], y[3]);
        h4 = mhi(h4, x[2], y[2]);
        l5 = mlo(l5, x[3], y[2]);
        h4 = mhi(h4, x[3], y[1]);
        l5 = mlo(l5, x[4], y[1]);
        h4 = mhi(h4, x[0], y[4]);
        h4 = mhi(h4, x[4], y[0]);
        const __m256i l0 = mlo(c.v[0], x[0], y[0]);
        r.v[0] = _mm256_add_epi64(l0, times19(_mm256_add_epi64(l5, dbl(h4))));
    }
    {   // r_1 = lo[1] + 2 hi[0] + 19 (lo[6] + 2 hi[5])
        __m256i l6 = mlo(z, x[2], y[4]);
        __m256i h5 = mhi(z, x[2], y[3]);
        l6 = mlo(l6, x[3], y[3]);
        h5 = mhi(h5, x[3], y[2]);
        l6 = mlo(l6, x[4], y[2]);
        h5 = mhi(h5, x[1], y[4]);
        h5 = mhi(h5, x[4], y[1]);
        __m256i l1 = mlo(c.v[1], x[1], y[0]);
        const __m256i h0 = mhi(z, x[0], y[0]);
        l1 = mlo(l1, x[0], y[1]);
        r.v[1] = _mm256_add_epi64(_mm256_add_epi64(l1, dbl(h0)),
                                  times19(_mm256_add_epi64(l6, dbl(h5))));
    }
    {   // r_2 = lo[2] + 2 hi[1] + 19 (lo[7] + 2 hi[6])
        __m256i l7 = mlo(z, x[3], y[4]);
        __m256i h6 = mhi(z, x[3], y[3]);
        l7 = mlo(l7, x[4], y[3]);
        h6 = mhi(h6, x[2], y[4]);
        h6 = mhi(h6, x[4], y[2]);
        __m256i l2 = mlo(c.v[2], x[1], y[1]);
        __m256i h1 = mhi(z, x[1], y[0]);
        l2 = mlo(l2, x[2], y[0]);
        h1 = mhi(h1, x[0], y[1]);
        l2 = mlo(l2, x[0], y[2]);
        r.v[2] = _mm256_add_epi64(_mm256_add_epi64(l2, dbl(h1)),
                                  times19(_mm256_add_epi64(l7, dbl(h6))));
    }
    {   // r_3 = lo[3] + 2 hi[2] + 19 (lo[8] + 2 hi[7])
        const __m256i l8 = mlo(z, x[4], y[4]);
        __m256i h7 = mhi(z, x[3], y[4]);
        h7 = mhi(h7, x[4], y[3]);
        __m256i l3 = mlo(c.v[3], x[1], y[2]);
        __m256i h2 = mhi(z, x[1], y[1]);
        l3 = mlo(l3, x[2], y[1]);
        h2 = mhi(h2, x[2], y[0]);
        l3 = mlo(l3, x[3], y[0]);
        h2 = mhi(h2, x[0], y[2]);
        l3 = mlo(l3, x[0], y[3]);
        r.v[3] = _mm256_add_epi64(_mm256_add_epi64(l3, dbl(h2)),
                                  times19(_mm256_add_epi64(l8, dbl(h7))));
    }
    return r;
}

// ready * ready -> wide.
KS_INLINE IfmaField mul(const IfmaField& a, const IfmaField& b) {
    IfmaField zero;
    for (int k = 0; k < 5; ++k) zero.v[k] = _mm256_setzero_si256();
    return mul_add(a, b, zero);
}

// ready^2 -> wide, four squares at once: 15 products instead of 25.
// The off-diagonal products a_i * a_j (i < j) are summed once and the sums
// doubled (doubling an operand instead could push it past 52 bits); then the
// squares a_i^2 are added. The column sums equal mul(a, a)'s, so reduce()'s
// bounds hold unchanged.
KS_INLINE IfmaField sqr(const IfmaField& a) {
    __m256i lo[9], hi[9];
    for (int k = 0; k < 9; ++k) lo[k] = hi[k] = _mm256_setzero_si256();
#pragma GCC unroll 5
    for (int i = 0; i < 5; ++i) {
#pragma GCC unroll 5
        for (int j = i + 1; j < 5; ++j) {
            lo[i + j] = _mm256_madd52lo_epu64(lo[i + j], a.v[i], a.v[j]);
            hi[i + j] = _mm256_madd52hi_epu64(hi[i + j], a.v[i], a.v[j]);
        }
    }
    for (int k = 1; k < 8; ++k) {
        lo[k] = _mm256_add_epi64(lo[k], lo[k]);
        hi[k] = _mm256_add_epi64(hi[k], hi[k]);
    }
#pragma GCC unroll 5
    for (int i = 0; i < 5; ++i) {
        lo[2 * i] = _mm256_madd52lo_epu64(lo[2 * i], a.v[i], a.v[i]);
        hi[2 * i] = _mm256_madd52hi_epu64(hi[2 * i], a.v[i], a.v[i]);
    }
    return reduce(lo, hi);
}

}  // namespace
}  // namespace kestrune::x25519::ifma
