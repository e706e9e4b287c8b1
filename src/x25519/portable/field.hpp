// GF(2^255-19) in radix 2^51: five 64-bit limbs, 128-bit products; the portable field type.
#pragma once

#include <cstdint>

#include "x25519/bytes.hpp"
#include "x25519/ct.hpp"

namespace kestrune::x25519::portable {

__extension__ typedef unsigned __int128 u128;

// Representation
// --------------
// An element is h = limb[0] + limb[1]*2^51 + limb[2]*2^102 + limb[3]*2^153 + limb[4]*2^204,
// taken mod p = 2^255 - 19. Limbs may exceed 51 bits: the spare 13 bits of each
// word absorb additions without carrying, and the value need not be below p.
// Only to_bytes produces the unique canonical form.
//
// Two bounds name what each operation accepts and returns:
//   tight: every limb < 2^52   (what from_bytes, zero, one, mul, sqr, mul_a24 return)
//   loose: every limb < 2^54   (what add and sub return)
//
//   add(tight, tight)   -> loose   limbwise; < 2^52 + 2^52 = 2^53
//   sub(tight, tight)   -> loose   a + 4p - b limbwise; < 2^52 + 2^53 < 2^54, never negative
//   mul(loose, loose)   -> tight   see mul()
//   sqr(loose)          -> tight
//   mul_a24(loose)      -> tight
//   to_bytes(loose)     -> canonical octets
//   cswap, wipe         keep whatever bound their arguments had
//
// The RFC 7748 ladder only ever adds or subtracts values straight out of
// mul/sqr/mul_a24/from_bytes (tight) and only multiplies sums and differences
// (loose), so these bounds chain without any extra reduction step.
//
// Proved by the interval run (tests/interval/portable_proof.cpp), every
// routine over every input its contract allows, no 64- or 128-bit word
// overflowing on the way: add < 2^53 - 1, sub < 3 * 2^52 - 4 (both loose);
// mul, sqr and carry_wide give limbs 0, 2, 3, 4 < 2^51 and limb 1 < 2^51 +
// 6081, mul_a24 limb 1 < 2^51 + 1 (all tight, with room: tight is a contract
// of 2^52); to_bytes takes loose. One ladder step and one fixed-base
// addition, from every tight state, land in tight, so all 255 and 51 do.
//
// The arithmetic is written over its word types: L holds a limb (64 bits), W
// a product or column sum (128 bits). The shipped type is PortableField, on
// std::uint64_t and unsigned __int128; the interval proof
// (tests/interval) instantiates the same code on ranges of those words.
template <class L, class W>
struct BasicPortableField {
    L limb[5];

    static BasicPortableField zero() { return {{0, 0, 0, 0, 0}}; }
    static BasicPortableField one() { return {{1, 0, 0, 0, 0}}; }

    // Little-endian; bit 255 is dropped (RFC 7748 section 5 masks it when decoding u).
    // Any 255-bit value is accepted, including p..2^255-1; the result is tight
    // (each limb < 2^51).
    static BasicPortableField from_bytes(const std::uint8_t in[32]);

    // Canonical little-endian encoding of h mod p. Accepts loose input. (The
    // interval run shows that no limb leaves 64 bits for any loose input; the
    // claims on the value, such as h < 2p after the first pass, it does not
    // check: the field tests' edge values do.)
    void to_bytes(std::uint8_t out[32]) const;
};

using PortableField = BasicPortableField<std::uint64_t, u128>;

namespace detail {

constexpr std::uint64_t kMask51 = (std::uint64_t{1} << 51) - 1;

// Reduces five 128-bit column sums to a tight element.
// Precondition: r0..r3 < 77 * 2^108 and r4 < 5 * 2^108. Column 4 is the one
// column of a product that receives no folded (times 19) terms, hence its lower
// bound; mul, sqr and mul_a24 state their columns below.
//
// Each column keeps its low 51 bits and passes the rest up. With the incoming
// carry (< 2^64) columns 0..3 stay < 77 * 2^108 + 2^64, so each carry out,
// r >> 51, is < 77 * 2^57 + 2^13 < 2^64 and fits one word exactly. The carry
// out of column 4 is < 5 * 2^57 + 2^13 < 2^59.4; it stands for a multiple of
// 2^255 = 19 (mod p) and re-enters limb 0 times 19: 19 * 2^59.4 + 2^51 < 2^64,
// still one word. Limb 0 is then split once more; its carry (< 2^13) lands in
// limb 1.
// Result: limbs 0, 2, 3, 4 < 2^51 and limb 1 < 2^51 + 2^13, so tight. (The
// interval run: limb 1 < 2^51 + 6081; the 2^13 is a round, loose bound.)
template <class L, class W>
inline BasicPortableField<L, W> carry_wide(W r0, W r1, W r2, W r3, W r4) {
    BasicPortableField<L, W> h;
    r1 += static_cast<L>(r0 >> 51);
    h.limb[0] = static_cast<L>(r0 & kMask51);
    r2 += static_cast<L>(r1 >> 51);
    h.limb[1] = static_cast<L>(r1 & kMask51);
    r3 += static_cast<L>(r2 >> 51);
    h.limb[2] = static_cast<L>(r2 & kMask51);
    r4 += static_cast<L>(r3 >> 51);
    h.limb[3] = static_cast<L>(r3 & kMask51);
    const L top = static_cast<L>(r4 >> 51);
    h.limb[4] = static_cast<L>(r4 & kMask51);

    h.limb[0] += 19 * top;
    h.limb[1] += h.limb[0] >> 51;
    h.limb[0] &= kMask51;
    return h;
}

template <class W, class L>
inline W wide(const L& a, const L& b) { return static_cast<W>(a) * b; }

}  // namespace detail

template <class L, class W>
inline BasicPortableField<L, W> BasicPortableField<L, W>::from_bytes(const std::uint8_t in[32]) {
    using detail::kMask51;
    const std::uint64_t w0 = load64_le(in);
    const std::uint64_t w1 = load64_le(in + 8);
    const std::uint64_t w2 = load64_le(in + 16);
    const std::uint64_t w3 = load64_le(in + 24);
    // Limb i holds bits 51i .. 51i+50; the final mask of limb 4 drops bit 255.
    return {{
        w0 & kMask51,
        ((w0 >> 51) | (w1 << 13)) & kMask51,
        ((w1 >> 38) | (w2 << 26)) & kMask51,
        ((w2 >> 25) | (w3 << 39)) & kMask51,
        (w3 >> 12) & kMask51,
    }};
}

template <class L, class W>
inline void BasicPortableField<L, W>::to_bytes(std::uint8_t out[32]) const {
    using detail::kMask51;
    L h0 = limb[0], h1 = limb[1], h2 = limb[2], h3 = limb[3], h4 = limb[4];

    // 1. One carry pass. A loose limb is at most 2^54 - 1, so the carry out of
    //    limb 0 is at most 7 and every later one at most (2^54 - 1 + 8) >> 51 = 8.
    //    Afterwards limbs 1..4 < 2^51 and limb 0 <= 2^51 - 1 + 19 * 8 = 2^51 + 151,
    //    so h < 2^255 + 152. Jointly it is lower: h >= 2^255 needs limbs 1..4 all
    //    at 2^51 - 1, and limb 4 ends at 2^51 - 1 with carry out c only if it
    //    held (c + 1) 2^51 - 1 <= 2^54 - 1 + 8, so c <= 7 and h <= 2^255 - 1 +
    //    19 * 7 = 2^255 + 132 (reached from limbs 2^51 - 1 in 0..3, 2^54 - 1 in 4).
    //    Either way h < 2p; and limb 0 + 19 < 2^52, so step 2 carries 0 or 1.
    L c;
    c = h0 >> 51; h0 &= kMask51; h1 += c;
    c = h1 >> 51; h1 &= kMask51; h2 += c;
    c = h2 >> 51; h2 &= kMask51; h3 += c;
    c = h3 >> 51; h3 &= kMask51; h4 += c;
    c = h4 >> 51; h4 &= kMask51; h0 += 19 * c;

    // 2. q = floor((h + 19) / 2^255): ripple the carries of h + 19 without
    //    storing the sum. Since h < 2p, q is 1 exactly when h >= p.
    L q = (h0 + 19) >> 51;
    q = (h1 + q) >> 51;
    q = (h2 + q) >> 51;
    q = (h3 + q) >> 51;
    q = (h4 + q) >> 51;

    // 3. h - q*p = h + 19q - q*2^255: add 19q, carry, and drop the bit that
    //    leaves limb 4 (it is q). The result is in [0, p).
    h0 += 19 * q;
    c = h0 >> 51; h0 &= kMask51; h1 += c;
    c = h1 >> 51; h1 &= kMask51; h2 += c;
    c = h2 >> 51; h2 &= kMask51; h3 += c;
    c = h3 >> 51; h3 &= kMask51; h4 += c;
    h4 &= kMask51;

    store64_le(out, h0 | (h1 << 51));
    store64_le(out + 8, (h1 >> 13) | (h2 << 38));
    store64_le(out + 16, (h2 >> 26) | (h3 << 25));
    store64_le(out + 24, (h3 >> 39) | (h4 << 12));
}

// tight + tight -> loose: each limb < 2^53, no carry needed.
template <class L, class W>
inline BasicPortableField<L, W> add(const BasicPortableField<L, W>& a, const BasicPortableField<L, W>& b) {
    return {{a.limb[0] + b.limb[0], a.limb[1] + b.limb[1], a.limb[2] + b.limb[2],
             a.limb[3] + b.limb[3], a.limb[4] + b.limb[4]}};
}

// tight - tight -> loose, computed as a + 4p - b limbwise.
// 4p in this radix has limbs 2^53 - 76, 2^53 - 4, 2^53 - 4, 2^53 - 4, 2^53 - 4; each
// exceeds any tight limb (< 2^52), so no limb goes negative, and each result
// limb is < 2^52 + 2^53 < 2^54.
template <class L, class W>
inline BasicPortableField<L, W> sub(const BasicPortableField<L, W>& a, const BasicPortableField<L, W>& b) {
    constexpr std::uint64_t k4p0 = (std::uint64_t{1} << 53) - 76;
    constexpr std::uint64_t k4pi = (std::uint64_t{1} << 53) - 4;
    return {{(a.limb[0] + k4p0) - b.limb[0], (a.limb[1] + k4pi) - b.limb[1],
             (a.limb[2] + k4pi) - b.limb[2], (a.limb[3] + k4pi) - b.limb[3],
             (a.limb[4] + k4pi) - b.limb[4]}};
}

// loose * loose -> tight.
// Schoolbook product; a term a_i*b_j with i + j >= 5 carries weight 2^255 * 2^(51(i+j-5))
// and 2^255 = 19 (mod p), so it folds into column i+j-5 times 19. The factor 19
// goes on b: 19 * b_j < 19 * 2^54 < 2^59 still fits one word. A column has at
// least one unscaled term (< 2^108) and at most four scaled ones (< 19 * 2^108
// each), so columns 0..3 are < 77 * 2^108; column 4 has five unscaled terms and
// is < 5 * 2^108 -- carry_wide's precondition.
template <class L, class W>
inline BasicPortableField<L, W> mul(const BasicPortableField<L, W>& a, const BasicPortableField<L, W>& b) {
    using detail::wide;
    const L a0 = a.limb[0], a1 = a.limb[1], a2 = a.limb[2], a3 = a.limb[3],
             a4 = a.limb[4];
    const L b0 = b.limb[0], b1 = b.limb[1], b2 = b.limb[2], b3 = b.limb[3],
             b4 = b.limb[4];
    const L b1_19 = 19 * b1, b2_19 = 19 * b2, b3_19 = 19 * b3, b4_19 = 19 * b4;

    const W r0 = wide<W>(a0, b0) + wide<W>(a1, b4_19) + wide<W>(a2, b3_19) + wide<W>(a3, b2_19) +
                    wide<W>(a4, b1_19);
    const W r1 = wide<W>(a0, b1) + wide<W>(a1, b0) + wide<W>(a2, b4_19) + wide<W>(a3, b3_19) +
                    wide<W>(a4, b2_19);
    const W r2 = wide<W>(a0, b2) + wide<W>(a1, b1) + wide<W>(a2, b0) + wide<W>(a3, b4_19) +
                    wide<W>(a4, b3_19);
    const W r3 = wide<W>(a0, b3) + wide<W>(a1, b2) + wide<W>(a2, b1) + wide<W>(a3, b0) +
                    wide<W>(a4, b4_19);
    const W r4 = wide<W>(a0, b4) + wide<W>(a1, b3) + wide<W>(a2, b2) + wide<W>(a3, b1) +
                    wide<W>(a4, b0);
    return detail::carry_wide<L>(r0, r1, r2, r3, r4);
}

// loose^2 -> tight.
// The symmetric cross terms appear twice, so one factor is doubled (2a < 2^55)
// and the fold's 19 goes on the other (19a < 2^59). Per column, in units of
// 2^108: column 0 is a0^2 + 2*19*a1a4 + 2*19*a2a3 < 1 + 38 + 38 = 77, columns
// 1..3 are smaller, and column 4, 2a0a4 + 2a1a3 + a2^2, is < 5 -- carry_wide's
// precondition.
template <class L, class W>
inline BasicPortableField<L, W> sqr(const BasicPortableField<L, W>& a) {
    using detail::wide;
    const L a0 = a.limb[0], a1 = a.limb[1], a2 = a.limb[2], a3 = a.limb[3],
             a4 = a.limb[4];
    const L d0 = 2 * a0, d1 = 2 * a1, d2 = 2 * a2, d3 = 2 * a3;
    const L a3_19 = 19 * a3, a4_19 = 19 * a4;

    const W r0 = wide<W>(a0, a0) + wide<W>(d1, a4_19) + wide<W>(d2, a3_19);
    const W r1 = wide<W>(d0, a1) + wide<W>(d2, a4_19) + wide<W>(a3, a3_19);
    const W r2 = wide<W>(d0, a2) + wide<W>(a1, a1) + wide<W>(d3, a4_19);
    const W r3 = wide<W>(d0, a3) + wide<W>(d1, a2) + wide<W>(a4, a4_19);
    const W r4 = wide<W>(d0, a4) + wide<W>(d1, a3) + wide<W>(a2, a2);
    return detail::carry_wide<L>(r0, r1, r2, r3, r4);
}

// loose * 121665 -> tight. a24 = (486662 - 2) / 4 of RFC 7748 section 5.
// Each limb product is < 2^54 * 2^17 = 2^71, far inside carry_wide's precondition.
template <class L, class W>
inline BasicPortableField<L, W> mul_a24(const BasicPortableField<L, W>& a) {
    using detail::wide;
    constexpr std::uint64_t kA24 = 121665;
    return detail::carry_wide<L>(wide<W, L>(a.limb[0], kA24), wide<W, L>(a.limb[1], kA24),
                                 wide<W, L>(a.limb[2], kA24), wide<W, L>(a.limb[3], kA24),
                                 wide<W, L>(a.limb[4], kA24));
}

// Swaps a and b when m is all ones, leaves them when m is zero; no branch.
template <class L, class W>
inline void cswap(ct::Mask m, BasicPortableField<L, W>& a, BasicPortableField<L, W>& b) {
    for (int i = 0; i < 5; ++i) ct::swap(m, a.limb[i], b.limb[i]);
}

template <class L, class W>
inline void wipe(BasicPortableField<L, W>& a) { ct::wipe(a.limb, sizeof(a.limb)); }

}  // namespace kestrune::x25519::portable
