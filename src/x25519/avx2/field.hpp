// Four GF(2^255-19) elements side by side in the 64-bit lanes of AVX2 vectors, radix 2^25.5.
//
// Include only from translation units built with -mavx2 (the kestrune_x25519_avx2
// library and the planted leak of the constant-time check). Everything here has
// internal linkage, so no copy of it compiled with AVX2 enabled can be picked by
// the linker for code that a plain build runs.
#pragma once

#include <immintrin.h>

#include <cstdint>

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
struct Avx2Field {
    __m256i v[10];
};

// The step's values must stay in registers or at worst in the stack frame of
// one loop body; a call per field operation would pass every Avx2Field
// through memory. So inlining is not left to the size heuristics.
#define AVX2_INLINE inline __attribute__((always_inline))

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

AVX2_INLINE __m256i bcast(std::uint64_t x) { return _mm256_set1_epi64x(static_cast<long long>(x)); }

// The low 32 bits of each lane of x times those of y, as 64-bit lanes.
AVX2_INLINE __m256i mul32(__m256i x, __m256i y) { return _mm256_mul_epu32(x, y); }
AVX2_INLINE __m256i add64(__m256i x, __m256i y) { return _mm256_add_epi64(x, y); }

// (l0, l1 | l2, l3) -> (l1, l0 | l3, l2): within 128-bit halves.
AVX2_INLINE __m256i swap_pairs(__m256i x) { return _mm256_shuffle_epi32(x, 0x4E); }

// (l0, l1 | l2, l3) -> (l2, l3 | l0, l1): across halves.
AVX2_INLINE __m256i swap_halves(__m256i x) { return _mm256_permute4x64_epi64(x, 0x4E); }

// Lane masks for _mm256_blend_epi32, which selects 32-bit elements: each
// 64-bit lane is two bits of the immediate.
constexpr int kLane1 = 0x0C;
constexpr int kLane3 = 0xC0;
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
// (< 2^25 + 2^13): tight.
AVX2_INLINE void carry_step(__m256i* h, int i) {
    const int next = i + 1;  // never 10: limb 9 folds separately
    const __m256i c = _mm256_srli_epi64(h[i], width(i));
    h[i] = _mm256_and_si256(h[i], bcast((i & 1) ? kMask25 : kMask26));
    h[next] = add64(h[next], c);
}

AVX2_INLINE Avx2Field carry(const Avx2Field& x) {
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

// The multiply-accumulate steps of mul() and sqr(), one vpmuludq with a
// memory operand and one vpaddq each, as asm so that the compiler keeps the
// ten column sums and the current row's factors in registers (13 of AVX2's
// 16) and takes the other factor from memory. Written as intrinsics, GCC
// interleaves the rows and spills most products to the stack, which made the
// products about 1.5 times slower.
AVX2_INLINE __m256i mul_first(__m256i x, const __m256i& y) {
    __m256i c;
    __asm__("vpmuludq %[y], %[x], %[c]" : [c] "=x"(c) : [x] "x"(x), [y] "m"(y));
    return c;
}

AVX2_INLINE void mul_acc(__m256i& c, __m256i x, const __m256i& y) {
    __m256i t;
    __asm__("vpmuludq %[y], %[x], %[t]\n\tvpaddq %[t], %[c], %[c]" : [c] "+x"(c), [t] "=&x"(t) : [x] "x"(x), [y] "m"(y));
}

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
// loose * loose -> tight: 100 products, row by row (a_i against every b_j).
AVX2_INLINE Avx2Field mul(const Avx2Field& a, const Avx2Field& b) {
    __m256i b19[10];
    const __m256i k19 = bcast(19);
#pragma GCC unroll 10
    for (int j = 0; j < 10; ++j) b19[j] = mul32(b.v[j], k19);
    __m256i c[10];
#pragma GCC unroll 10
    for (int i = 0; i < 10; ++i) {
        const __m256i x = a.v[i];
        const __m256i x2 = (i & 1) ? add64(x, x) : x;
#pragma GCC unroll 10
        for (int j = 0; j < 10; ++j) {
            const int k = (i + j) % 10;
            const __m256i f = ((i & 1) && (j & 1)) ? x2 : x;
            const __m256i& y = i + j >= 10 ? b19[j] : b.v[j];
            if (i == 0) {
                c[k] = mul_first(f, y);
            } else {
                mul_acc(c[k], f, y);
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
AVX2_INLINE Avx2Field sqr(const Avx2Field& a) {
    __m256i a19[10];
    const __m256i k19 = bcast(19);
#pragma GCC unroll 10
    for (int j = 5; j < 10; ++j) a19[j] = mul32(a.v[j], k19);
    __m256i c[10];
    // Row i holds the terms a_i a_j, j >= i; row 0 starts every column.
#pragma GCC unroll 10
    for (int i = 0; i < 10; ++i) {
        const __m256i x = a.v[i];
        const __m256i d = add64(x, x);
        const __m256i q = add64(d, d);
#pragma GCC unroll 10
        for (int j = i; j < 10; ++j) {
            const int k = (i + j) % 10;
            const bool odd = (i & 1) && (j & 1);
            // i == j: a_i^2 (times 2 if odd); i < j: 2 a_i a_j (times 2 if both odd).
            const __m256i left = i == j ? (odd ? d : x) : (odd ? q : d);
            const __m256i& y = i + j >= 10 ? a19[j] : a.v[j];
            if (i == 0) {
                c[k] = mul_first(left, y);
            } else {
                mul_acc(c[k], left, y);
            }
        }
    }
    Avx2Field r;
#pragma GCC unroll 10
    for (int k = 0; k < 10; ++k) r.v[k] = c[k];
    return carry(r);
}

// Swaps lanes (0, 1) with lanes (2, 3) of every limb when m is all ones, leaves
// them when m is all zeros: an exchange of the two ladder points. XOR-masked,
// no branch, no address depending on m.
AVX2_INLINE Avx2Field cswap_points(const Avx2Field& s, __m256i m) {
    Avx2Field r;
#pragma GCC unroll 10
    for (int i = 0; i < 10; ++i) {
        const __m256i t = _mm256_and_si256(m, _mm256_xor_si256(s.v[i], swap_halves(s.v[i])));
        r.v[i] = _mm256_xor_si256(s.v[i], t);
    }
    return r;
}

// ~0 for bit 1, 0 for bit 0, out of the optimiser's sight so that it stays
// arithmetic (the shared ct helpers are not used here: a copy of them compiled
// with AVX2 flags must not be what the rest of the library links to).
inline std::uint64_t mask_of(std::uint64_t bit) {
    std::uint64_t m = 0 - (bit & 1);
    __asm__("" : "+r"(m));
    return m;
}

}  // namespace
}  // namespace kestrune::x25519::avx2
