// Four GF(2^255-19) elements side by side in the 64-bit lanes of AVX2 vectors, radix 2^25.5.
//
// Include only from translation units built with -mavx2 (the kestrune_x25519_avx2
// library and the planted leak of the constant-time check). Everything here has
// internal linkage, so no copy of it compiled with AVX2 enabled can be picked by
// the linker for code that a plain build runs.
#pragma once

#include <cstdint>

#include "x25519/avx2/intrinsics.hpp"
#include "x25519/inline.hpp"

namespace kestrune::x25519::avx2 {
namespace {

// Representation
// --------------
// An Avx2Field value is limb-sliced: v[i] holds limb i of four independent
// elements, one per 64-bit lane. Limb i has weight 2^ceil(25.5 i), i.e.
// 2^0, 2^26, 2^51, 2^77, 2^102, 2^128, 2^153, 2^179, 2^204, 2^230, so even limbs
// are 26 bits wide and odd limbs 25 when carried. Lane l stands for
//     h = sum v[i].l * 2^ceil(25.5 i)  (mod p),  p = 2^255 - 19.
//
// vpmuludq multiplies the low 32 bits of each lane into a 64-bit product, so
// every multiplicand must stay below 2^32 and every column sum below 2^64.
//
// Bound classes, per limb, with w_i = 26 for even i and 25 for odd i:
//   tight  < 2^w_i + 2^17                 carry() returns it (so do mul, sqr)
//   loose  < 3 * 2^w_i + 2^17             tight + tight, or tight + 2p - tight
//   any    < 2^63                         carry() accepts it
// mul and sqr take loose operands: 19 * (3 * 2^26 + 2^17) < 2^31.84 and
// 4 * (3 * 2^25 + 2^17) < 2^28.6 are valid 32-bit multiplicands, and the
// column sums stay below 2^62.2 (see mul()).
//
// Proved by the interval run (tests/interval/avx2_proof.cpp), every lane,
// every input its class allows, no lane leaving 64 bits, borrowing, or
// handing vpmuludq a multiplicand of more than 32 bits: carry(any) is tight
// with limb 1 < 2^25 + 77825 and limb 5 < 2^25 + 4097 (the derivation below
// said 2^16.5 and 2^13: loose); mul and sqr of loose give limb 1 < 2^25 +
// 1714, limb 5 < 2^25 + 1065, the rest < 2^w_i; the pair carry leaves limb 1
// < 2^25 + 77825 and limb 6 < 2^26 + 4097 (it said 2^16.3 and 2^13.01);
// carry_once of limbs < 2^47 gives limb 0 < 2^27.13 and the rest < 2^w_i +
// 2^22 (loose); mul_pair is tight. One ladder step from every tight state
// and one fixed-base addition from every tight point land in tight, so all
// 255 and 51 do.
struct Avx2Field {
    __m256i v[10];
};

constexpr int width(int i) { return (i & 1) ? 25 : 26; }

constexpr std::uint64_t kMask26 = (std::uint64_t{1} << 26) - 1;
constexpr std::uint64_t kMask25 = (std::uint64_t{1} << 25) - 1;

// 2p in this radix: limb 0 is 2^27 - 38, other even limbs 2^27 - 2, odd limbs
// 2^26 - 2. Each is above the tight maximum of its limb, so tight + 2p - tight
// never goes negative, and it is below 2^w_i + 2^w_i, which keeps the sum loose.
constexpr std::uint64_t two_p(int i) {
    return i == 0 ? (std::uint64_t{1} << 27) - 38
                  : (i & 1) ? (std::uint64_t{1} << 26) - 2 : (std::uint64_t{1} << 27) - 2;
}

KS_INLINE __m256i bcast(std::uint64_t x) { return _mm256_set1_epi64x(static_cast<long long>(x)); }

// The low 32 bits of each lane of x times those of y, as 64-bit lanes.
KS_INLINE __m256i mul32(__m256i x, __m256i y) { return _mm256_mul_epu32(x, y); }
KS_INLINE __m256i add64(__m256i x, __m256i y) { return _mm256_add_epi64(x, y); }

// (l0, l1 | l2, l3) -> (l1, l0 | l3, l2): within 128-bit halves.
KS_INLINE __m256i swap_pairs(__m256i x) { return _mm256_shuffle_epi32(x, 0x4E); }

// (l0, l1 | l2, l3) -> (l2, l3 | l0, l1): across halves.
KS_INLINE __m256i swap_halves(__m256i x) { return _mm256_permute4x64_epi64(x, 0x4E); }

// Lane masks for _mm256_blend_epi32, which selects 32-bit elements: each
// 64-bit lane is two bits of the immediate.
constexpr int kLane0 = 0x03;
constexpr int kLane1 = 0x0C;
constexpr int kLane3 = 0xC0;
constexpr int kLanes02 = 0x33;
constexpr int kLanes13 = 0xCC;
constexpr int kLanes23 = 0xF0;

// any -> tight, same value mod p.
//
// Two carry chains run side by side, 0->1->2->3->4->5 and 4->5->6->7->8->9,
// then the carry out of limb 9 (weight 2^255 = 19 mod p) re-enters limb 0
// times 19 and limb 0 passes its excess to limb 1. For inputs below 2^63:
// every carry out of the first round is below 2^38.01, so no addition
// overflows; the second carry into limb 5 is below 2^13, the one out of limb 9
// below 2^38.01 (times 19: below 2^42.3, formed by shifts and adds since it
// is wider than vpmuludq reads), and the final one into limb 1 below 2^16.5.
// So every limb ends below 2^w_i, except limb 1 (< 2^25 + 2^16.5) and limb 5
// (< 2^25 + 2^13): tight. (Tighter, by the interval run: the carry into limb
// 5 is at most 2^12, from limb 4 < 2^26 + 2^38.01, and the one into limb 1
// below 2^16.25, so limb 1 < 2^25 + 77825 and limb 5 < 2^25 + 4097.)
KS_INLINE void carry_step(__m256i* h, int i) {
    const int next = i + 1;  // never 10: limb 9 folds separately
    const __m256i c = _mm256_srli_epi64(h[i], width(i));
    h[i] = _mm256_and_si256(h[i], bcast((i & 1) ? kMask25 : kMask26));
    h[next] = add64(h[next], c);
}

KS_INLINE Avx2Field carry(const Avx2Field& x) {
    Avx2Field r = x;
    __m256i* h = r.v;
    carry_step(h, 0);
    carry_step(h, 4);
    carry_step(h, 1);
    carry_step(h, 5);
    carry_step(h, 2);
    carry_step(h, 6);
    carry_step(h, 3);
    carry_step(h, 7);
    carry_step(h, 4);
    carry_step(h, 8);
    const __m256i c = _mm256_srli_epi64(h[9], 25);
    h[9] = _mm256_and_si256(h[9], bcast(kMask25));
    // 19 c = c + 2 c + 16 c
    const __m256i c19 = add64(add64(c, _mm256_add_epi64(c, c)), _mm256_slli_epi64(c, 4));
    h[0] = add64(h[0], c19);
    carry_step(h, 0);
    return r;
}

// Pairs: two elements in five vectors, for the step's last products. Vector d
// holds limbs d and d + 5 of element alpha in lanes (0, 1) and of beta in
// lanes (2, 3). A 10-vector value's lanes 1 and 3 go there by one vpunpckhqdq
// per vector (lanes 0 and 2 by vpunpcklqdq), and the two halves of a product
// split that way meet again in one vector (mul_pair).
struct Avx2Pairs {
    __m256i v[5];
};

// (a_d.1, a_{d+5}.1 | a_d.3, a_{d+5}.3): lanes 1 and 3 of a as pairs.
KS_INLINE Avx2Pairs pairs_hi(const Avx2Field& a) {
    Avx2Pairs r;
#pragma GCC unroll 5
    for (int d = 0; d < 5; ++d) r.v[d] = _mm256_unpackhi_epi64(a.v[d], a.v[d + 5]);
    return r;
}

// Per-lane constants of a pair vector d: limb d in lanes 0 and 2, limb d + 5
// in lanes 1 and 3.
KS_INLINE __m256i pair_const(std::uint64_t lo, std::uint64_t hi) {
    return _mm256_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo), static_cast<long long>(hi),
                             static_cast<long long>(lo));
}

KS_INLINE __m256i pair_mask(int d) {
    return pair_const((d & 1) ? kMask25 : kMask26, (d & 1) ? kMask26 : kMask25);
}

// limbs < 2^47 -> loose, same value mod p, on pairs: one round of carries,
// all ten at once (no chain), for a small multiple of tight elements that
// only has to be a valid multiplicand again. Limbs d and d + 5 have opposite
// parity, hence the per-lane shift counts and masks.
//
// Carry i is below 2^47 / 2^w_i <= 2^22 and lands in limb i + 1, below
// 2^w + 2^22; limb 0 takes 19 times carry 9 (< 2^26.25, one vpmuludq since the
// carry fits 32 bits) and stays below 2^26 + 2^26.25 < 2^27.14. Each limb is
// below 3 * 2^w_i: loose. Vector 4's carries cross to vector 0 with the
// halves of each pair exchanged: limb 4 -> 5, limb 9 -> 0 times 19.
KS_INLINE Avx2Pairs carry_once(const Avx2Pairs& x) {
    Avx2Pairs r;
    __m256i c[5];
#pragma GCC unroll 5
    for (int d = 0; d < 5; ++d) {
        const __m256i shift = pair_const(width(d), width(d + 5));
        c[d] = _mm256_srlv_epi64(x.v[d], shift);
        r.v[d] = _mm256_and_si256(x.v[d], pair_mask(d));
    }
    r.v[0] = add64(r.v[0], mul32(swap_pairs(c[4]), pair_const(19, 1)));
#pragma GCC unroll 5
    for (int d = 1; d < 5; ++d) r.v[d] = add64(r.v[d], c[d - 1]);
    return r;
}

// One link: pair d keeps its low bits and passes its carry to pair d + 1
// (vector 4's crosses over, so the caller takes it); returns the carry.
KS_INLINE __m256i carry_pair_step(__m256i* h, int d) {
    const __m256i c = _mm256_srlv_epi64(h[d], pair_const(width(d), width(d + 5)));
    h[d] = _mm256_and_si256(h[d], pair_mask(d));
    if (d < 4) h[d + 1] = add64(h[d + 1], c);
    return c;
}

// any -> tight on pairs, same value mod p.
//
// The two chains of carry() run in the two halves of each pair, 0->1->2->3->4
// and 5->6->7->8->9, one vector per link; then the carries out of limbs 4 and
// 9 cross over (limb 4's to limb 5, limb 9's times 19 to limb 0) and limbs 0
// and 5 pass their excess on. For inputs below 2^63 every carry of the first
// round is below 2^38.01 (times 19: below 2^42.3, formed by shifts and adds
// since it is wider than vpmuludq reads; a vpsllvq count of 64 gives 0, which
// keeps limb 4's carry single). Limb 0 is then below 2^26 + 2^42.3 and passes
// less than 2^16.3 to limb 1; limb 5 below 2^25 + 2^38.01 passes less than
// 2^13.01 to limb 6. So every limb ends below 2^w_i, except limb 1
// (< 2^25 + 2^16.3) and limb 6 (< 2^26 + 2^13.01): tight. (The interval run
// corrects one step: limb 4's carry, from a 26-bit limb, is below 2^37.01, so
// limb 5 is below 2^25 + 2^37.01 and passes at most 2^12 to limb 6: limb 6
// < 2^26 + 4097, limb 1 < 2^25 + 77825.)
KS_INLINE Avx2Pairs carry(const Avx2Pairs& x) {
    Avx2Pairs r = x;
    __m256i* h = r.v;
#pragma GCC unroll 4
    for (int d = 0; d < 4; ++d) carry_pair_step(h, d);
    const __m256i c = carry_pair_step(h, 4);
    // (c_4, 19 c_9) = c + 2 c + 16 c in the upper half of each pair only.
    const __m256i c19 =
        add64(add64(c, _mm256_sllv_epi64(c, pair_const(64, 1))), _mm256_sllv_epi64(c, pair_const(64, 4)));
    h[0] = add64(h[0], swap_pairs(c19));
    carry_pair_step(h, 0);
    return r;
}

// mul_first_r and mul_acc_r, the products' multiply-accumulate steps, are in
// intrinsics.hpp.

// Column sums of a 10x10-limb product, then carried.
//
// Term a_i b_j has weight 2^(ceil(25.5 i) + ceil(25.5 j)). That is
// 2^ceil(25.5 (i + j)) except when i and j are both odd, when it is twice
// that; and a column k = i + j >= 10 has weight 2^255 times column k - 10's,
// 19 mod p. So
//     c_k = sum over i + j = k (mod 10) of a_i b_j (2 if i, j odd) (19 if i + j >= 10).
// The 2 goes on a (2 a_i < 2^27.6 for loose odd limbs), the 19 on b
// (19 b_j < 2^31.84 for loose b), so both multiplicands fit 32 bits.
//
// Bounds, for loose operands (E = 3 * 2^26 + 2^17 < 2^27.59 even, O = 3 * 2^25 +
// 2^17, O^2 < 0.2504 E^2): column 0 is a_0 b_0 plus 19 times five doubled odd
// products and four even ones, below (1 + 19 (10 * 0.2504 + 4)) E^2 < 125 E^2
// < 2^62.2; the other even columns have fewer folded terms; odd columns have
// ten mixed terms E O, at most eight of them folded: < 154 E O < 2^61.5. All
// below 2^63, which carry() accepts.
//
// loose * loose -> tight: 100 products, two rows at a time (a_i and a_{i+1}
// against every b_j).
KS_INLINE Avx2Field mul(const Avx2Field& a, const Avx2Field& b) {
    __m256i b19[10];
    const __m256i k19 = bcast(19);
#pragma GCC unroll 10
    for (int j = 1; j < 10; ++j) b19[j] = mul32(b.v[j], k19);
    __m256i c[10];
    // Rows in pairs (i even, i + 1 odd): each right factor b_j or 19 b_j
    // goes into a register once and serves both rows, which halves the loads.
#pragma GCC unroll 5
    for (int i = 0; i < 10; i += 2) {
        const __m256i x0 = a.v[i];
        const __m256i x1 = a.v[i + 1];
        const __m256i x1d = add64(x1, x1);
#pragma GCC unroll 10
        for (int j = 0; j < 10; ++j) {
            const int k0 = (i + j) % 10, k1 = (i + 1 + j) % 10;
            const __m256i f1 = (j & 1) ? x1d : x1;
            const __m256i y0 = i + j >= 10 ? b19[j] : b.v[j];
            const __m256i y1 = i + 1 + j >= 10 ? b19[j] : b.v[j];
            // Row 1 reaches column j + 1 one step before row 0 does.
            if (i == 0 && j == 0) {
                c[k0] = mul_first_r(x0, y0);
            } else {
                mul_acc_r(c[k0], x0, y0);
            }
            if (i == 0 && j < 9) {
                c[k1] = mul_first_r(f1, y1);
            } else {
                mul_acc_r(c[k1], f1, y1);
            }
        }
    }
    Avx2Field r;
#pragma GCC unroll 10
    for (int k = 0; k < 10; ++k) r.v[k] = c[k];
    return carry(r);
}

// loose^2 -> tight, four squares at once: 55 products instead of 100.
//
// The same column sums as mul(a, a): each pair i < j appears once with its
// coefficient doubled, so a product term is (left) x (right) with left one of
// a_i, 2 a_i, 4 a_i (4 a_i < 2^28.6 for odd loose limbs, 2 a_i < 2^28.6 for even
// ones) and right a_j or 19 a_j. mul()'s bounds hold unchanged.
KS_INLINE Avx2Field sqr(const Avx2Field& a) {
    __m256i a19[10];
    const __m256i k19 = bcast(19);
#pragma GCC unroll 10
    for (int j = 5; j < 10; ++j) a19[j] = mul32(a.v[j], k19);
    __m256i c[10];
    bool started[10] = {};  // compile-time bookkeeping once the loops unroll
    // Rows in pairs (i even, i + 1 odd), as in mul(): row i holds the terms
    // a_i a_j, j >= i, and each a_j or 19 a_j is loaded once for both rows.
#pragma GCC unroll 5
    for (int i = 0; i < 10; i += 2) {
        const __m256i x0 = a.v[i];
        const __m256i d0 = add64(x0, x0);
        const __m256i x1 = a.v[i + 1];
        const __m256i d1 = add64(x1, x1);
        const __m256i q1 = add64(d1, d1);
#pragma GCC unroll 10
        for (int j = i; j < 10; ++j) {
            // Row i (even): a_i^2, then 2 a_i a_j.
            const int k0 = (i + j) % 10;
            const __m256i& y0 = i + j >= 10 ? a19[j] : a.v[j];
            const __m256i f0 = j == i ? x0 : d0;
            if (started[k0]) {
                mul_acc_r(c[k0], f0, y0);
            } else {
                c[k0] = mul_first_r(f0, y0);
                started[k0] = true;
            }
            if (j == i) continue;
            // Row i + 1 (odd): 2 a_{i+1}^2, then 2 a_{i+1} a_j (times 2 for odd j).
            const int k1 = (i + 1 + j) % 10;
            const __m256i& y1 = i + 1 + j >= 10 ? a19[j] : a.v[j];
            const __m256i f1 = j == i + 1 ? d1 : ((j & 1) ? q1 : d1);
            if (started[k1]) {
                mul_acc_r(c[k1], f1, y1);
            } else {
                c[k1] = mul_first_r(f1, y1);
                started[k1] = true;
            }
        }
    }
    Avx2Field r;
#pragma GCC unroll 10
    for (int k = 0; k < 10; ++k) r.v[k] = c[k];
    return carry(r);
}

// Two products in four lanes: (pass_0, alpha_a alpha_b, pass_2, beta_a beta_b),
// tight, from loose pairs a and b and tight pass. A 4-way mul() would spend
// half its 100 vpmuludq on lanes whose result is dropped; here each product's
// 100 terms are split over two lanes, 50 vpmuludq in all.
//
// Lane pairs (0, 1) and (2, 3) work alike; for (0, 1) and the product a b
// (element alpha of each): for r = 0..4, lane 0 takes the terms of rows i = r,
// lane 1 those of rows i = r + 5, with the left factors
//     X_r = (a_r, a_{r+5}, ...), which is the pair vector a.v[r],
// and, for the term landing in column k, the right factor limb
// d = (k - r) mod 10 in lane 0 and d' = (d + 5) mod 10 in lane 1:
//     Y_d = (b_d, b_{d'}, ...) with the factor 19 where the term wraps.
// Lane 0 wraps when r + d >= 10; lane 1 (i + j = r + 5 + d') always when
// d < 5, and when r + d >= 10 if d >= 5. So d < 5 needs one vector
// (b_d, 19 b_{d+5}), d >= 5 two: (b_d, b_{d-5}) and 19 times it -- 15 in all.
// The factor 2 for odd i and odd j: lane 0 has it when r and d are odd, lane 1
// when r and d are even (r + 5 and d' have the other parity), so when d has r's
// parity, i.e. in the even columns k, the left factor is X_r with its odd limbs
// doubled (lane 0 if r is odd, lane 1 if r is even).
// Each column is then the sum of its two lanes: the same ten terms that mul()
// adds in that column, so mul()'s bounds (< 2^62.2) hold.
KS_INLINE Avx2Field mul_pair(const Avx2Pairs& a, const Avx2Pairs& b, const Avx2Field& pass) {
    // Right factors, 32 octets each.
    __m256i y[10], y19[5];  // y[d]: d < 5 (b_d, 19 b_{d+5}), d >= 5 (b_d, b_{d-5}); y19[d-5] = 19 y[d]
    const __m256i k19 = bcast(19);
    const __m256i k1_19 = _mm256_set_epi64x(19, 1, 19, 1);
#pragma GCC unroll 5
    for (int d = 0; d < 5; ++d) {
        const __m256i z = b.v[d];
        const __m256i zs = swap_pairs(z);  // (b_{d+5}, b_d)
        y[d] = mul32(z, k1_19);
        y[d + 5] = zs;
        y19[d] = mul32(zs, k19);
    }
    // Left factors: X_r and, for the even columns, XD_r with odd limbs doubled.
    __m256i x[5], xd[5];
    const __m256i shift_lo = _mm256_set_epi64x(0, 1, 0, 1);  // doubles lanes 0, 2
    const __m256i shift_hi = _mm256_set_epi64x(1, 0, 1, 0);  // doubles lanes 1, 3
#pragma GCC unroll 5
    for (int r = 0; r < 5; ++r) {
        x[r] = a.v[r];
        xd[r] = _mm256_sllv_epi64(x[r], (r & 1) ? shift_lo : shift_hi);
    }
    // Rows r and r + 1 in turn (then row 4 alone): the terms (r, k) and
    // (r + 1, k + 1) take the same right factor limb d, so one load of it
    // serves both, and the ten column halves stay in registers to the end.
    // Reading each term's right factor from memory instead was about 3.5%
    // slower over the whole ladder step (interleaved runs on a Zen 4).
    __m256i c[10];
    bool started[10] = {};  // compile-time bookkeeping once the loops unroll
#pragma GCC unroll 3
    for (int r = 0; r < 5; r += 2) {
#pragma GCC unroll 10
        for (int d = 0; d < 10; ++d) {
#pragma GCC unroll 2
            for (int row = r; row < r + 2; ++row) {
                if (row == 5) break;
                const int k = (row + d) % 10;
                const __m256i f = (k & 1) ? x[row] : xd[row];
                const __m256i g = d < 5 ? y[d] : (row + d >= 10 ? y19[d - 5] : y[d]);
                if (started[k]) {
                    mul_acc_r(c[k], f, g);
                } else {
                    c[k] = mul_first_r(f, g);
                    started[k] = true;
                }
            }
        }
    }
    // Columns m and m + 5: their two halves, added, are pair m of the
    // product, carried as pairs.
    Avx2Pairs cols;
#pragma GCC unroll 5
    for (int m = 0; m < 5; ++m) {
        cols.v[m] = add64(_mm256_unpacklo_epi64(c[m], c[m + 5]), _mm256_unpackhi_epi64(c[m], c[m + 5]));
    }
    const Avx2Pairs t = carry(cols);
    // Back to limbs: lanes 1 and 3 from the product, lanes 0 and 2 passed.
    Avx2Field out;
#pragma GCC unroll 5
    for (int m = 0; m < 5; ++m) {
        out.v[m] = _mm256_unpacklo_epi64(pass.v[m], t.v[m]);
        out.v[m + 5] = _mm256_blend_epi32(pass.v[m + 5], t.v[m], kLanes13);
    }
    return out;
}

// The same for 10-vector operands, lanes 1 and 3 multiplied (lanes 0 and 2
// of a and b unused).
KS_INLINE Avx2Field mul_pair(const Avx2Field& a, const Avx2Field& b, const Avx2Field& pass) {
    return mul_pair(pairs_hi(a), pairs_hi(b), pass);
}

// Swaps lanes (0, 1) with lanes (2, 3) of every limb when m is all ones, leaves
// them when m is all zeros: an exchange of the two ladder points. One vpermd
// per limb, its index vector the identity or the exchange chosen by masking;
// the permutation reads no memory and takes the same time for every index.
KS_INLINE Avx2Field cswap_points(const Avx2Field& s, __m256i m) {
    const __m256i keep = _mm256_set_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    const __m256i flip = _mm256_set_epi32(3, 2, 1, 0, 7, 6, 5, 4);
    const __m256i idx = _mm256_xor_si256(keep, _mm256_and_si256(m, _mm256_xor_si256(keep, flip)));
    Avx2Field r;
#pragma GCC unroll 10
    for (int i = 0; i < 10; ++i) r.v[i] = _mm256_permutevar8x32_epi32(s.v[i], idx);
    return r;
}

}  // namespace
}  // namespace kestrune::x25519::avx2
