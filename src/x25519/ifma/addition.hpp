// The ifma backend's fixed-base table lookup and mixed Edwards addition, four multiplications at a time, for the shared loop (AVX-512 F/VL/IFMA code).
#pragma once

#include <cstdint>

#include "x25519/ifma/field.hpp"
#include "x25519/ifma/ifma.hpp"
#include "x25519/ifma/intrinsics.hpp"
#include "x25519/inline.hpp"

namespace kestrune::x25519::ifma {
namespace {

// 2p in radix 2^51: limb 0 is 2^52 - 38, limbs 1..4 are 2^52 - 2. For a limb
// x < 2^51, 2p_i - x lies in (2^51 - 38, 2^52): non-negative and still a
// valid vpmadd52 multiplicand (< 2^52), so the negation needs no carry.
constexpr std::uint64_t k2p0 = (std::uint64_t{1} << 52) - 38;
constexpr std::uint64_t k2pI = (std::uint64_t{1} << 52) - 2;

KS_INLINE __m256i load_limb(const std::uint64_t* w) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w));
}

// Entries are looked up with their fourth lane holding whatever word follows
// the three (see BaseTable); acc |= entry & m, one vpternlogq per limb vector.
KS_INLINE __m256i or_masked(__m256i acc, __m256i entry, __m256i m) {
    return _mm256_ternarylogic_epi64(acc, entry, m, 0xF8);  // acc | (entry & m)
}

// The entry (ymx, ypx, xyd) = ((y - x)/2, (y + x)/2, d x y) of q, or of -q
// when neg is all ones, as lanes (ymx, ypx, xyd, 1): the second factor of the
// addition's first product, lane 3 multiplying Z by one.
//
// -q = (-x, y) exchanges ymx and ypx and negates xyd; the negation is 2p - xyd
// per limb (< 2^52, see k2p0), selected under the mask, so both candidates are
// always computed. In: limbs < 2^51 (the table's). Out: limbs < 2^52 (the
// interval run, either sign: xyd < 2^52 - 37, ymx and ypx < 2^51).
KS_INLINE IfmaField entry_operand(const IfmaField& q, __m256i neg) {
    IfmaField r;
    for (int i = 0; i < 5; ++i) {
        const __m256i two_p = bcast(i == 0 ? k2p0 : k2pI);
        const __m256i n = _mm256_mask_sub_epi64(swap_pairs(q.v[i]), 0b0100, two_p, q.v[i]);
        const __m256i s = select(neg, n, q.v[i]);
        r.v[i] = _mm256_mask_mov_epi64(s, 0b1000, bcast(i == 0 ? 1 : 0));
    }
    return r;
}

// Row `row` (public), entry |e| (the neutral point for 0), for a secret |e|
// in [0, 16], as stored (fourth lane: whatever word follows).
//
// Every entry of the row, and the neutral point, is loaded in full; each is
// ANDed with an all-ones/all-zeros lane mask from comparing |e| with its index
// and ORed in, so exactly one survives. The caller hides |e| from the
// optimiser (four_way::table_operand), so it cannot learn its range and turn
// the masked sum back into an indexed load.
struct MaskedLookup {
    KS_INLINE IfmaField operator()(const BaseTable& t, int row, std::uint64_t abs) const {
        const __m256i want = bcast(abs);
        IfmaField acc;
        __m256i m = _mm256_cmpeq_epi64(want, _mm256_setzero_si256());
        for (int i = 0; i < 5; ++i) acc.v[i] = _mm256_and_si256(load_limb(t.identity.limb[i]), m);
        for (int j = 0; j < kBaseMultiples; ++j) {
            m = _mm256_cmpeq_epi64(want, bcast(static_cast<std::uint64_t>(j + 1)));
            const BaseEntry& en = t.rows[row][j];
            for (int i = 0; i < 5; ++i) acc.v[i] = or_masked(acc.v[i], load_limb(en.limb[i]), m);
        }
        return acc;
    }
};

// p + q for p = lanes (X, Y, T, Z), wide or smaller, and q from entry_operand()
// (limbs < 2^52); returns the wide lanes (X3, Y3, T3, Z3).
//
// The formulas are add_niels' of fixed_base.hpp (halved table coordinates,
// D = Z1, no doubling):
//   1: (Y1 - X1, Y1 + X1, T1, Z1) * (ymx, ypx, xyd, 1) = (A, B, C, D)
//      E = B - A, H = B + A, F = D - C, G = D + C
//   2: (E, G, E, F) * (F, H, H, G)                    = (X3, Y3, T3, Z3)
// For -q, entry_operand() already exchanged ymx and ypx and negated xyd, so
// lanes 0..2 of product 1 are A, B, C of -q directly: no swap afterwards.
//
// Bounds (ifma/field.hpp's classes): p wide; kZero - X1 does not borrow, and
// Y1 + (kZero - X1), Y1 + X1 are below 2^61.6 (any); carried to ready. Product
// 1 takes ready * (< 2^52): reduce()'s analysis needs only operands below
// 2^52, so its output is wide. The Hadamard sums are again wide + (kZero -
// wide) or wide + wide (any), carried once; product 2's operands are lane
// permutations of that ready vector. Two carries per addition. The interval
// run proves it: from every wide p and every entry operand, the sum is wide
// (every limb below 2^58.96), so all 51 additions are, and quotient() gives
// Z - Y and Z + Y below 2^51 + 29621, inside the Workspace's 2^52.
KS_INLINE IfmaField add_niels(const IfmaField& p, const IfmaField& q) {
    // (Y1 - X1, Y1 + X1, T1, Z1): lane 0 becomes kZero - X1, lanes 0..1 add
    // their partner (swap_pairs: (Y1, X1, Z1, T1)), lanes 2..3 stay.
    IfmaField a;
    for (int i = 0; i < 5; ++i) {
        const __m256i zero = bcast(i == 0 ? kZero0 : kZeroI);
        const __m256i t = _mm256_mask_sub_epi64(p.v[i], 0b0001, zero, p.v[i]);
        a.v[i] = _mm256_mask_add_epi64(t, 0b0011, t, swap_pairs(p.v[i]));
    }
    const IfmaField u = mul(carry(a), q);  // (A, B, C, D), wide

    // (E, H, F, G) = (B - A, B + A, D - C, D + C): lanes 0 and 2 become kZero
    // minus themselves, then every lane adds its partner (B, A, D, C).
    IfmaField w;
    for (int i = 0; i < 5; ++i) {
        const __m256i zero = bcast(i == 0 ? kZero0 : kZeroI);
        const __m256i t = _mm256_mask_sub_epi64(u.v[i], 0b0101, zero, u.v[i]);
        w.v[i] = _mm256_add_epi64(t, swap_pairs(u.v[i]));
    }
    w = carry(w);

    // Lanes of w: 0 = E, 1 = H, 2 = F, 3 = G.
    constexpr int kEGEF = 0 | (3 << 2) | (0 << 4) | (2 << 6);
    constexpr int kFHHG = 2 | (1 << 2) | (1 << 4) | (3 << 6);
    IfmaField x, y;
    for (int i = 0; i < 5; ++i) {
        x.v[i] = _mm256_permute4x64_epi64(w.v[i], kEGEF);
        y.v[i] = _mm256_permute4x64_epi64(w.v[i], kFHHG);
    }
    return mul(x, y);
}

// The loop's parameters (four_way::run_fixed_base).
struct IfmaFixedBase {
    using Field = IfmaField;
    using Table = BaseTable;
    static KS_INLINE Field entry_operand(const Field& q, std::uint64_t neg) {
        return ifma::entry_operand(q, bcast(neg));
    }
    static KS_INLINE Field add(const Field& p, const Field& q) { return add_niels(p, q); }
    // u = (Z + Y) / (Z - Y); Z - Y != 0 (fixed_base.hpp's header). With
    // swap_halves(p) = (T, Z, X, Y): lane 1 = (kZero - Y) + Z, lane 3 = Z + Y,
    // both any (wide + kZero or wide + wide); carried to ready.
    static KS_INLINE Field quotient(const Field& p) {
        Field d;
        for (int i = 0; i < 5; ++i) {
            const __m256i zero = bcast(i == 0 ? kZero0 : kZeroI);
            const __m256i t = _mm256_mask_sub_epi64(p.v[i], 0b0010, zero, p.v[i]);
            d.v[i] = _mm256_mask_add_epi64(t, 0b1010, t, swap_halves(p.v[i]));
        }
        return carry(d);
    }
};

}  // namespace
}  // namespace kestrune::x25519::ifma
