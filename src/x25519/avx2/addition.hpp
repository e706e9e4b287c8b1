// The avx2 backend's fixed-base table lookup and mixed Edwards addition over Avx2Field, four multiplications at a time, for the shared loop.
//
// The method, the table and the scalar recoding are those of
// x25519/fixed_base.hpp (read its header comment first); the loop is
// four_way::run_fixed_base. Include only from translation units built with
// -mavx2: fixed_base.cpp runs the loop with the masked selection
// (MaskedLookup), the constant-time checks' planted leak
// (tests/ct/leaky_avx2.cpp) with an indexed one, so that everything else it
// runs is this code.
#pragma once

#include <cstdint>

#include "x25519/avx2/avx2.hpp"
#include "x25519/avx2/field.hpp"
#include "x25519/avx2/intrinsics.hpp"
#include "x25519/inline.hpp"

namespace kestrune::x25519::avx2 {
namespace {

// An entry as stored (see BaseEntry): four vectors of eight 32-bit words.
struct PackedEntry {
    __m256i w[4];
};

KS_INLINE __m256i load_words(const std::uint32_t* w) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(w));
}

// Row `row` (public), entry |e| (the neutral point for 0), secret |e| in
// [0, 16], packed.
//
// Every entry of the row and the neutral point is loaded in full; a
// byte-wise blend (vpblendvb, whose timing does not depend on its mask)
// takes each entry in where an all-ones/all-zeros mask from comparing |e|
// with a running index says so, so exactly one survives. One blend per
// vector instead of an AND and an OR made scalarmult_base about 7% faster
// (Zen 4, interleaved runs). The caller hides |e| from the optimiser (an
// empty asm, four_way::table_operand), so it cannot learn its range and turn the masked selection
// back into an indexed load.
struct MaskedLookup {
    KS_INLINE PackedEntry operator()(const BaseTable& t, int row, std::uint64_t abs) const {
        const __m256i want = _mm256_set1_epi32(static_cast<int>(abs));
        const __m256i one = _mm256_set1_epi32(1);
        __m256i idx = _mm256_setzero_si256();
        __m256i m = _mm256_cmpeq_epi32(want, idx);
        PackedEntry r;
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) r.w[j] = _mm256_and_si256(load_words(t.identity.w[j]), m);
#pragma GCC unroll 16
        for (int k = 0; k < kBaseMultiples; ++k) {
            idx = _mm256_add_epi32(idx, one);
            m = _mm256_cmpeq_epi32(want, idx);
            const BaseEntry& en = t.rows[row][k];
#pragma GCC unroll 4
            for (int j = 0; j < 4; ++j) r.w[j] = _mm256_blendv_epi8(r.w[j], load_words(en.w[j]), m);
        }
        return r;
    }
};

// The looked-up entry as the addition's first right operand: lanes (ymx, ypx,
// xyd, 1) of q, or of -q when neg is all ones, widened to 64-bit lanes.
//
// -q = (-x, y) exchanges ymx and ypx and negates xyd. Both candidates are
// always formed, in the packed words (BaseEntry's layout): a word shuffle
// exchanges lanes 0 and 1 of limbs 0..7, vectors 0 and 1 trade their limb 8
// and 9 words; xyd's words become 2p - xyd, one vpsubd (2p's limbs are below
// 2^27). The mask keeps one candidate. Then limbs 8 and 9 are gathered from
// words 3 and 7 of the four vectors by unpacks, those words are replaced by
// lane 3 of limbs 0..7 (the element 1), and each half widens to a limb.
//
// Bounds: in, limbs below 2^w_i (the table's); 2p_i - x then lies in
// (2p_i - 2^w_i, 2p_i] -- non-negative, as 2p_i exceeds 2^w_i -- and below
// 2^(w_i + 1). So every limb out is below 2^(w_i + 1): loose, as mul takes it.
// (The interval run, over every entry and both signs: exactly that bound.)
KS_INLINE Avx2Field entry_operand(const PackedEntry& q, std::uint64_t neg) {
    const __m256i m = _mm256_set1_epi64x(static_cast<long long>(neg));
    constexpr int kSwap01 = 1 | (0 << 2) | (2 << 4) | (3 << 6);
    constexpr int kWords26 = 0x44;  // xyd of limbs 2j, 2j + 1
    constexpr int kWords37 = 0x88;  // limbs 8 and 9 of lane j
    auto word = [](std::uint64_t v) { return static_cast<int>(v); };
    const __m256i two_p_xyd[4] = {
        _mm256_set_epi32(0, word(two_p(1)), 0, 0, 0, word(two_p(0)), 0, 0),
        _mm256_set_epi32(0, word(two_p(3)), 0, 0, 0, word(two_p(2)), 0, 0),
        _mm256_set_epi32(word(two_p(9)), word(two_p(5)), 0, 0, word(two_p(8)), word(two_p(4)), 0, 0),
        _mm256_set_epi32(0, word(two_p(7)), 0, 0, 0, word(two_p(6)), 0, 0),
    };
    __m256i n[4], d[4];
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
        d[j] = _mm256_sub_epi32(two_p_xyd[j], q.w[j]);
        n[j] = _mm256_blend_epi32(_mm256_shuffle_epi32(q.w[j], kSwap01), d[j], kWords26);
    }
    // Limbs 8 and 9: ymx (vector 0) and ypx (1) trade places, xyd (2) is negated.
    n[0] = _mm256_blend_epi32(n[0], q.w[1], kWords37);
    n[1] = _mm256_blend_epi32(n[1], q.w[0], kWords37);
    n[2] = _mm256_blend_epi32(n[2], d[2], kWords37);
    __m256i s[4];
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) s[j] = _mm256_xor_si256(q.w[j], _mm256_and_si256(m, _mm256_xor_si256(q.w[j], n[j])));

    // (word 3 of s_0..s_3 | word 7 of s_0..s_3): limbs 8 and 9.
    const __m256i l89 = _mm256_unpackhi_epi64(_mm256_unpackhi_epi32(s[0], s[1]), _mm256_unpackhi_epi32(s[2], s[3]));
    Avx2Field r;
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
        const __m256i c = _mm256_blend_epi32(s[j], j == 0 ? _mm256_set_epi32(0, 0, 0, 0, 1, 0, 0, 0)
                                                          : _mm256_setzero_si256(), kWords37);
        r.v[2 * j] = _mm256_cvtepu32_epi64(_mm256_castsi256_si128(c));
        r.v[2 * j + 1] = _mm256_cvtepu32_epi64(_mm256_extracti128_si256(c, 1));
    }
    r.v[8] = _mm256_cvtepu32_epi64(_mm256_castsi256_si128(l89));
    r.v[9] = _mm256_cvtepu32_epi64(_mm256_extracti128_si256(l89, 1));
    return r;
}

// p + q for p = lanes (X, Y, T, Z), tight, and q from entry_operand() (loose);
// returns the tight lanes (X3, Y3, T3, Z3).
//
// The formulas are add_niels' of fixed_base.hpp (halved table coordinates,
// D = Z1, no doubling):
//   1: (Y1 - X1, Y1 + X1, T1, Z1) * (ymx, ypx, xyd, 1) = (A, B, C, D)
//      E = B - A, H = B + A, F = D - C, G = D + C
//   2: (E, G, E, F) * (F, H, H, G)                    = (X3, Y3, T3, Z3)
// For -q, entry_operand() already exchanged ymx and ypx and negated xyd, so
// product 1 gives A, B, C of -q directly: no swap afterwards.
//
// Bounds (field.hpp's classes): differences are formed as a + 2p - b, which
// never goes negative for tight b (2p_i exceeds the tight maximum). Operand 1
// is tight + (2p - tight), tight + tight (loose) and tight T1, Z1; q is loose;
// product 1 is tight. The Hadamard sums (E, H, F, G) are again tight +
// (2p - tight) or tight + tight, loose, and operand 2 is lane permutations of
// them. mul takes loose operands and returns tight ones, so no carry is needed
// between the products. The interval run proves it: from every tight p and
// every entry operand the sum is tight, so all 51 additions are, and
// quotient() is tight.
KS_INLINE Avx2Field add_niels(const Avx2Field& p, const Avx2Field& q) {
    // (2p - X1, Y1, T1, Z1) + (Y1, X1, 0, 0).
    Avx2Field a;
#pragma GCC unroll 10
    for (int i = 0; i < 10; ++i) {
        const __m256i neg = _mm256_sub_epi64(bcast(two_p(i)), p.v[i]);
        const __m256i sp = swap_pairs(p.v[i]);  // (Y1, X1, Z1, T1)
        a.v[i] = add64(_mm256_blend_epi32(p.v[i], neg, kLane0),
                       _mm256_blend_epi32(sp, _mm256_setzero_si256(), kLanes23));
    }
    const Avx2Field u = mul(a, q);  // (A, B, C, D), tight

    // (E, H, F, G) = (B + 2p - A, A + B, D + 2p - C, C + D): every lane adds
    // its partner (B, A, D, C), lanes 0 and 2 to 2p minus themselves.
    constexpr int kEGEF = 0 | (3 << 2) | (0 << 4) | (2 << 6);
    constexpr int kFHHG = 2 | (1 << 2) | (1 << 4) | (3 << 6);
    Avx2Field x, y;
#pragma GCC unroll 10
    for (int i = 0; i < 10; ++i) {
        const __m256i neg = _mm256_sub_epi64(bcast(two_p(i)), u.v[i]);
        const __m256i w = add64(swap_pairs(u.v[i]), _mm256_blend_epi32(u.v[i], neg, kLanes02));
        x.v[i] = _mm256_permute4x64_epi64(w, kEGEF);
        y.v[i] = _mm256_permute4x64_epi64(w, kFHHG);
    }
    return mul(x, y);
}

// The loop's parameters (four_way::run_fixed_base).
struct Avx2FixedBase {
    using Field = Avx2Field;
    using Table = BaseTable;
    static KS_INLINE Field entry_operand(const PackedEntry& q, std::uint64_t neg) {
        return avx2::entry_operand(q, neg);
    }
    static KS_INLINE Field add(const Field& p, const Field& q) { return add_niels(p, q); }
    // u = (Z + Y) / (Z - Y); Z - Y != 0 (fixed_base.hpp's header). With
    // swap_halves(p) = (T, Z, X, Y): lane 1 = Z + (2p - Y), lane 3 = Y + Z,
    // loose; carried to tight (lanes 0 and 2 unused).
    static KS_INLINE Field quotient(const Field& p) {
        Field d;
#pragma GCC unroll 10
        for (int i = 0; i < 10; ++i) {
            const __m256i neg = _mm256_sub_epi64(bcast(two_p(i)), p.v[i]);
            d.v[i] = add64(swap_halves(p.v[i]), _mm256_blend_epi32(p.v[i], neg, kLane1));
        }
        return carry(d);
    }
};

}  // namespace
}  // namespace kestrune::x25519::avx2
