// The divsteps inversion with its f, g, d, e updates in AVX2 vectors beside the scalar steps; built with -mavx2.
//
// The steps, their batches and their matrices are the scalar inversion's
// (safegcd_internal.hpp, safegcd.cpp, where the algorithm is described);
// only the updates differ. There, each batch's matrix is applied to the
// 62-bit limbs of f, g, d and e in 128-bit scalar arithmetic, whose carries
// and shifts compete with the steps for the same ports (0 and 6 on Intel
// cores); here the four numbers are the four lanes of nine AVX2 vectors and
// one update is about 130 vector instructions, which run on the vector units
// while the next batch's steps run on the scalar ones.
//
// Only limb 0 of f and g is on the path from one batch's steps to the next.
// It stays scalar, formed from limbs 0 and 1 as the scalar inversion forms
// it; limb 1 comes out of the vector update, which has a whole batch to
// finish in.
//
// Nothing here runs before invert() saw avx2_supported() say yes: no objects
// with dynamic initialisation.
#include <immintrin.h>

#include <cstdint>

#include "x25519/bytes.hpp"
#include "x25519/ct.hpp"
#include "x25519/safegcd_internal.hpp"

namespace kestrune::x25519::safegcd::internal {

namespace {

// Radix 2^30: a number is L_0 + L_1 2^30 + ... + L_8 2^240 with L_0..L_7 in
// [0, 2^30) and L_8 signed, so its sign is L_8's. Nine limbs hold 270 bits:
// f and g stay within [-p, p] (L_8 in [-2^15, 2^15)), d and e within 2^259
// (see update). vpmuldq multiplies the low 32 bits of each 64-bit lane as
// signed numbers; every limb and every coefficient below fits them.
constexpr int kL = kLimbs30;
constexpr u64 kMask30 = (u64{1} << 30) - 1;
// 19^-1 mod 2^30: p = -19 (mod 2^30).
constexpr u64 kInv19 = inverse_mod_2_64(19) & kMask30;
static_assert(((kInv19 * 19) & kMask30) == 1, "19^-1 mod 2^30");

// Limb j of a: bits [30 j, 30 j + 30), or for j = 8 the signed rest.
inline i64 limb30(const Signed62& a, int j) {
    if (j == kL - 1) return (a.v[3] >> 54) + a.v[4] * 256;  // a >> 240: bits 240..247 of limb 3, then limb 4
    const int pos = 30 * j, i = pos / 62, off = pos % 62;
    u64 w = static_cast<u64>(a.v[i]) >> off;
    if (off + 30 > 62) w |= static_cast<u64>(a.v[i + 1]) << (62 - off);
    return static_cast<i64>(w & kMask30);
}

inline __m256i lanes64(i64 f, i64 d, i64 g, i64 e) { return _mm256_set_epi64x(e, g, d, f); }

// (f, d, g, e) <- (u f + v g, u d + v e, q f + r g, q d + r e) / 2^62, the
// first and third exactly, the others mod p.
//
// The matrix's entries are multiples of 8 (run_batch's scale for 59-step
// batches), so with t' = t / 4, exactly, it is the same map divided by 2^60:
// two limbs. |u'| + |v'| <= 2^60, and each entry splits as lo + 2^30 hi,
// lo in [0, 2^30), hi in [-2^30, 2^30]: both fit vpmuldq's signed 32 bits.
// Lane by lane, the coefficients of limb j of (f, d, g, e) are
// (u', u', r', r'), and those of limb j of the halves swapped, (g, e, f, d),
// are (v', v', q', q'): one pair of products covers all four rows.
//
// Position j (weight 2^(30 j)) gets the lo products of limb j and the hi
// products of limb j - 1: each pair within 2^61 and 2^60 + 2^31 in size, so
// with its carry (below 2^33) and the p terms (below 2^45) a position stays
// below 2^62 in size. Carries are arithmetic shifts, which AVX2 lacks for
// 64-bit lanes: each position is biased by 2^63 and shifted logically, which
// adds 2^33 to the carry; the next position's bias is 2^63 - 2^33 to match.
//
// Dividing by 2^60 mod p: in positions 0 and 1, m_k = t_k 19^-1 mod 2^30
// makes t_k - 19 m_k = t_k + m_k p (mod 2^30) zero in its low 30 bits. With
// M = m_0 + 2^30 m_1 < 2^60 the sum gains M p = -19 M + M 2^255: the -19 in
// positions 0 and 1, and m_k 2^255 as m_k 2^15 in positions 8 + k. In the f
// and g lanes the low 60 bits of the sum are zero already, so m_0 = m_1 = 0
// there and those lanes stay exact without a mask.
//
// The result is in limbs 0..7 normalised, the signed carry out as limb 8,
// and |d'| <= (|u'| + |v'|) max(|d|, |e|) / 2^60 + M p / 2^60 <
// max(|d|, |e|) + p: from d = 0, e = 1, ten updates keep d and e below
// 1 + 10 p < 2^259, limb 8 within 2^19.
inline void update(__m256i s[kL], const Matrix& t) {
    static_assert(62 - kBatch >= 2, "the matrix's entries are multiples of 4");
    const __m256i mask = _mm256_set1_epi64x(static_cast<i64>(kMask30));
    const __m256i A = lanes64(t.u >> 2, t.u >> 2, t.r >> 2, t.r >> 2);
    const __m256i B = lanes64(t.v >> 2, t.v >> 2, t.q >> 2, t.q >> 2);
    // Bits 30..61 of an entry are its hi part as a 32-bit two's complement.
    const __m256i a_lo = _mm256_and_si256(A, mask), a_hi = _mm256_srli_epi64(A, 30);
    const __m256i b_lo = _mm256_and_si256(B, mask), b_hi = _mm256_srli_epi64(B, 30);
    const __m256i inv19 = _mm256_set1_epi64x(static_cast<i64>(kInv19));
    const __m256i nineteen = _mm256_set1_epi64x(19);
    const __m256i bias = _mm256_set1_epi64x(static_cast<i64>((u64{1} << 63) - (u64{1} << 33)));
    // Positions 0 and 1: the Montgomery digits, then the low 30 bits dropped.
    // Limb j's lo products go to position j, its hi ones to j + 1.
    __m256i x = s[0], y = _mm256_permute4x64_epi64(x, 0x4e);  // (f, d, g, e), (g, e, f, d)
    __m256i lo = _mm256_add_epi64(_mm256_mul_epi32(a_lo, x), _mm256_mul_epi32(b_lo, y));
    __m256i hi = _mm256_add_epi64(_mm256_mul_epi32(a_hi, x), _mm256_mul_epi32(b_hi, y));
    const __m256i m0 = _mm256_and_si256(_mm256_mul_epu32(lo, inv19), mask);
    __m256i pos = _mm256_add_epi64(_mm256_sub_epi64(lo, _mm256_mul_epu32(m0, nineteen)),
                                   _mm256_set1_epi64x(static_cast<i64>(u64{1} << 63)));
    __m256i carry = _mm256_srli_epi64(pos, 30);
    x = s[1];
    y = _mm256_permute4x64_epi64(x, 0x4e);
    lo = _mm256_add_epi64(_mm256_mul_epi32(a_lo, x), _mm256_mul_epi32(b_lo, y));
    pos = _mm256_add_epi64(_mm256_add_epi64(lo, hi), _mm256_add_epi64(carry, bias));
    hi = _mm256_add_epi64(_mm256_mul_epi32(a_hi, x), _mm256_mul_epi32(b_hi, y));
    const __m256i m1 = _mm256_and_si256(_mm256_mul_epu32(pos, inv19), mask);
    pos = _mm256_sub_epi64(pos, _mm256_mul_epu32(m1, nineteen));
    carry = _mm256_srli_epi64(pos, 30);
    // Positions 2..9: output limbs 0..7 (in place: limb j is read before
    // limb j - 2 is written); the carry out of position 9 is limb 8.
    for (int j = 2; j < kL; ++j) {
        x = s[j];
        y = _mm256_permute4x64_epi64(x, 0x4e);
        lo = _mm256_add_epi64(_mm256_mul_epi32(a_lo, x), _mm256_mul_epi32(b_lo, y));
        if (j == 8) lo = _mm256_add_epi64(lo, _mm256_slli_epi64(m0, 15));  // public: the limb position
        pos = _mm256_add_epi64(_mm256_add_epi64(lo, hi), _mm256_add_epi64(carry, bias));
        hi = _mm256_add_epi64(_mm256_mul_epi32(a_hi, x), _mm256_mul_epi32(b_hi, y));
        s[j - 2] = _mm256_and_si256(pos, mask);
        carry = _mm256_srli_epi64(pos, 30);
    }
    pos = _mm256_add_epi64(_mm256_add_epi64(hi, _mm256_slli_epi64(m1, 15)), _mm256_add_epi64(carry, bias));
    s[7] = _mm256_and_si256(pos, mask);
    s[8] = _mm256_sub_epi64(_mm256_srli_epi64(pos, 30), _mm256_set1_epi64x(i64{1} << 33));
}

// Limb 1 of f and g (bits 62..123) from their 30-bit limbs 2, 3 and 4.
inline void limb1_of_f_g(const __m256i s[kL], i64& f1, i64& g1) {
    const __m256i w = _mm256_and_si256(
        _mm256_or_si256(_mm256_or_si256(_mm256_srli_epi64(s[2], 2), _mm256_slli_epi64(s[3], 28)),
                        _mm256_slli_epi64(s[4], 58)),
        _mm256_set1_epi64x(static_cast<i64>(kMask62)));
    f1 = _mm256_extract_epi64(w, 0);
    g1 = _mm256_extract_epi64(w, 2);
}

// Limb 0 of T (f, g) / 2^62, from limbs 0 and 1 of f and g: the sums over
// limb 0 are divisible by 2^62 (run_batch) and within 2^125, and only their
// quotient's low 62 bits count, so those come from the 128-bit sum's words
// (high word times 4 plus the low word's top two bits), and limb 1's
// products need only their low 64 bits.
inline void next_limb0(i64& f0, i64& g0, i64 f1, i64 g1, const Matrix& t) {
    const u128 sf = static_cast<u128>(static_cast<i128>(t.u) * f0 + static_cast<i128>(t.v) * g0);
    const u128 sg = static_cast<u128>(static_cast<i128>(t.q) * f0 + static_cast<i128>(t.r) * g0);
    const u64 hf = static_cast<u64>(sf >> 64) * 4 + (static_cast<u64>(sf) >> 62);
    const u64 hg = static_cast<u64>(sg >> 64) * 4 + (static_cast<u64>(sg) >> 62);
    const u64 lf = static_cast<u64>(t.u) * static_cast<u64>(f1) + static_cast<u64>(t.v) * static_cast<u64>(g1);
    const u64 lg = static_cast<u64>(t.q) * static_cast<u64>(f1) + static_cast<u64>(t.r) * static_cast<u64>(g1);
    f0 = static_cast<i64>((hf + lf) & kMask62);
    g0 = static_cast<i64>((hg + lg) & kMask62);
}

// out = (-1)^[negate] d mod p, canonical, for d in 30-bit limbs (limbs 0..7
// normalised) with |d| < 2^259 and negate 0 or all ones. One carry pass
// negates and normalises; the 256-bit words then hold d's two's complement,
// with h = floor(d / 2^255) in [-2^4, 2^4) in limb 8's top bits. d = low + 2^255 h
// = low + 19 h (mod p), in [-304, 2^255 + 285): p is added when that is
// negative (add_p_masked), which leaves it in [0, 2p), and subtracted when it
// reaches p (subtract_p_once).
inline void finish(std::uint8_t out[32], const i64 d[kL], i64 negate) {
    i64 l[kL];
    i64 c = 0;
    for (int j = 0; j < kL - 1; ++j) {
        c += (d[j] ^ negate) - negate;
        l[j] = c & static_cast<i64>(kMask30);
        c >>= 30;
    }
    l[kL - 1] = ((d[kL - 1] ^ negate) - negate) + c;
    const auto w = [&](int j) { return static_cast<u64>(l[j]); };
    const u64 low[4] = {w(0) | w(1) << 30 | w(2) << 60, w(2) >> 4 | w(3) << 26 | w(4) << 56,
                        w(4) >> 8 | w(5) << 22 | w(6) << 52, (w(6) >> 12 | w(7) << 18 | w(8) << 48) & ~(u64{1} << 63)};
    const i64 h = l[kL - 1] >> 15;
    i128 s = static_cast<i128>(low[0]) + 19 * h;
    u64 r[4];
    for (int i = 0; i < 4; ++i) {
        if (i > 0) s += low[i];
        r[i] = static_cast<u64>(s);
        s >>= 64;
    }
    add_p_masked(r, ct::barrier(static_cast<u64>(static_cast<i64>(s))));  // s: all ones when negative
    subtract_p_once(r);
    for (int i = 0; i < 4; ++i) store64_le(out + 8 * i, r[i]);
    ct::wipe(l, sizeof(l));
    ct::wipe(r, sizeof(r));
}

}  // namespace

[[gnu::flatten]] void invert_avx2(std::uint8_t out[32], const std::uint8_t in[32]) {
    const Signed62 x = load_reduced(in);
    __m256i s[kL];
    for (int j = 0; j < kL; ++j) s[j] = lanes64(limb30(kP, j), 0, limb30(x, j), j == 0);  // d = 0, e = 1
    // Limbs 0 and 1 of f and g, scalar.
    i64 f0 = kP.v[0], g0 = x.v[0], f1 = kP.v[1], g1 = x.v[1];
    u64 D = 1;  // delta = 1/2
    Matrix t, prev;
    run_batch<kBatch, kAsm>(D, static_cast<u64>(f0), static_cast<u64>(g0), t);
    next_limb0(f0, g0, f1, g1, t);
    // Each later batch applies the one before's matrix to the vectors after
    // its first chunk, and limb 1 of that f and g gives the next limb 0. The
    // last batch's input f0, g0 stay for the sign of f (final_sign).
    for (int b = 1; b < kBatches; ++b) {
        prev = t;
        run_batch<kBatch, kAsm>(D, static_cast<u64>(f0), static_cast<u64>(g0), t, [&](int k) {
            if (k == 0) {
                update(s, prev);
                limb1_of_f_g(s, f1, g1);
            }
        });
        if (b < kBatches - 1) next_limb0(f0, g0, f1, g1, t);
    }
    const i64 f_neg = final_sign(f0, g0, t);
    update(s, t);
    i64 d[kL];
    for (int j = 0; j < kL; ++j) d[j] = _mm256_extract_epi64(s[j], 1);
    // g = 0 and f = +-1 (or f = p, d = 0 for x = 0): x^-1 = sign(f) d.
    finish(out, d, f_neg);

    // The vectors, delta, the matrices and the limbs are register
    // temporaries, like the chunks' packed words in the scalar form, and are
    // not wiped: that would take their addresses and keep them in memory
    // throughout, which made this form 12-14% slower on Skylake-SP (the
    // octets of d go straight from the vectors into finish, which wipes what
    // it stores).
}

void update_avx2_lanes(i64 lanes[4][kLimbs30], const Matrix& t) {
    __m256i s[kL];
    for (int j = 0; j < kL; ++j) s[j] = lanes64(lanes[0][j], lanes[1][j], lanes[2][j], lanes[3][j]);
    update(s, t);
    alignas(32) i64 out[kL][4];
    for (int j = 0; j < kL; ++j) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(out[j]), s[j]);
        for (int k = 0; k < 4; ++k) lanes[k][j] = out[j][k];
    }
}

void finish_avx2(std::uint8_t out[32], const i64 d[kLimbs30], i64 negate) { finish(out, d, negate); }

}  // namespace kestrune::x25519::safegcd::internal
