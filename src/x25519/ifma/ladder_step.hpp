// The ifma backend's 4-way ladder step, and what the shared ladder loop (x25519/four_way.hpp) takes from it (AVX-512 F/VL/IFMA code).
//
// ladder.cpp runs the loop with the masked swap (MaskedSwap); the
// constant-time checks' planted leaks (tests/ct/leaky_ifma.cpp, on the
// intrinsics model) with a branching and an indexing one, so that everything
// else they run is this code.
#pragma once

#include <cstdint>

#include "x25519/ifma/field.hpp"
#include "x25519/ifma/intrinsics.hpp"
#include "x25519/inline.hpp"

namespace kestrune::x25519::ifma {
namespace {

// One step of RFC 7748 section 5 with every multiplication done four at a time.
//
// In:  s = lanes (x_2, z_2, x_3, z_3), wide (or the small starting values);
//      exchange = what the two points go through first: the ladder's cswap,
//      swapping them or not (MaskedSwap::at), applied limb by limb to the
//      Hadamard sums; k3 = lanes (1, -, 1, x_1), ready.
// Out: the wide lanes (x_2', z_2', x_3', z_3').
// Proved by the interval run (tests/interval/ifma_proof.cpp): from every wide
// s, either swap and every x_1 < 2^51, the outputs are wide -- x_2', x_3'
// below 2^51 + 627 (product 3 multiplies them by one), z_2', z_3' below
// 2^58.96 -- so the loop keeps its invariant for all 255 steps; finish()
// then gives x_2, z_2 below 2^51 + 10165, inside the Workspace's 2^52.
//
// With A = x_2 + z_2, B = x_2 - z_2, C = x_3 + z_3, D = x_3 - z_3, E = AA - BB,
// the step's products fill three 4-way multiplications:
//   1: (A, B, C, D) * (A, B, B, A)                    = (AA, BB, CB, DA)
//   2: (AA, E, DA+CB, CB-DA) * (BB, a24, DA+CB, CB-DA)
//        + (0, AA, 0, 0)                               = (x_2', AA + a24*E, x_3', (DA-CB)^2)
//   3: (x_2', E, x_3', (DA-CB)^2) * (1, AA + a24*E, 1, x_1)
//                                                      = (x_2', z_2', x_3', z_3')
// Product 2's free lane computes a24 * E, and AA rides in as the starting value
// of its accumulators, so z_2's factor AA + a24*E needs neither a separate
// multiplication by a constant nor an addition. Lanes 0 and 2 of product 3
// multiply by one: the price of keeping z_3's multiplication by x_1 in a
// vector. Only four carries per step: after the Hadamard sums, on product
// 2's two operands, and on product 2's result (product 3's operands are then
// blends of ready values).
//
// The swap never moves the state: the (A, B | C, D) of the Hadamard step is
// read either as is or with its halves exchanged when product 1's operands
// are formed, at the cost of one cross-half permute and a select.
template <class Exchange>
KS_INLINE IfmaField ladder_step(const IfmaField& s, Exchange exchange, const IfmaField& k3) {
    constexpr __mmask8 kOdd = 0b1010;   // lanes 1 and 3

    // H = (x_2 + z_2, x_2 - z_2, x_3 + z_3, x_3 - z_3) = (A, B, C, D); any -> ready.
    // Odd lanes first become kZero - s (no borrow: s is wide), then everything
    // adds the lane's partner.
    IfmaField h;
    for (int i = 0; i < 5; ++i) {
        const __m256i zero = bcast(i == 0 ? kZero0 : kZeroI);
        const __m256i neg = _mm256_mask_sub_epi64(s.v[i], kOdd, zero, s.v[i]);
        h.v[i] = _mm256_add_epi64(neg, swap_pairs(s.v[i]));
    }
    h = carry(h);

    // Product 1's operands: (A, B, C, D) and (A, B, B, A), or with the points
    // exchanged (C, D, A, B) and (C, D, D, C).
    IfmaField x1, y1;
    for (int i = 0; i < 5; ++i) {
        x1.v[i] = exchange(h.v[i]);
        y1.v[i] = _mm256_inserti128_si256(x1.v[i], _mm256_castsi256_si128(swap_pairs(x1.v[i])), 1);
    }
    const IfmaField u = mul(x1, y1);                               // (AA, BB, CB, DA), wide

    // Product 2's operands, from wide sums and differences, then carried.
    // With v = (BB, AA, DA, CB) and u' = (AA, kZero - BB, CB, kZero - DA):
    //   x2 = u' + v on lanes 1..3 = (AA, E, DA + CB, CB - DA)
    //   y2 = v + u' on lanes 2..3, a24 on lane 1 = (BB, a24, DA + CB, CB - DA)
    // (lane 3 is squared, so its sign is moot; a24 < 2^51 is ready, limb 0 only).
    IfmaField x2, y2;
    for (int i = 0; i < 5; ++i) {
        const __m256i zero = bcast(i == 0 ? kZero0 : kZeroI);
        const __m256i v = swap_pairs(u.v[i]);
        const __m256i un = _mm256_mask_sub_epi64(u.v[i], kOdd, zero, u.v[i]);
        x2.v[i] = _mm256_mask_add_epi64(un, 0b1110, un, v);
        const __m256i y = _mm256_mask_add_epi64(v, 0b1100, v, un);
        y2.v[i] = i == 0 ? _mm256_mask_mov_epi64(y, 0b0010, bcast(kA24))
                         : _mm256_maskz_mov_epi64(0b1101, y);
    }
    x2 = carry(x2);
    y2 = carry(y2);

    // AA (ready, x2's lane 0) moved to lane 1 is product 2's starting value, so
    // lane 1 comes out as AA + a24 * E with no separate addition.
    IfmaField aa;
    constexpr __mmask8 kLane1Dwords = 0x0C;  // the shuffle masks 32-bit elements
    for (int i = 0; i < 5; ++i) {
        aa.v[i] = _mm256_maskz_shuffle_epi32(kLane1Dwords, x2.v[i], static_cast<_MM_PERM_ENUM>(0x4E));
    }
    const IfmaField r2 = carry(mul_add(x2, y2, aa));               // (x_2', AA + a24*E, x_3', (DA-CB)^2)

    // Product 3's operands, both already ready: (x_2', E, x_3', (DA-CB)^2) and
    // (1, AA + a24*E, 1, x_1).
    IfmaField x3, y3;
    for (int i = 0; i < 5; ++i) {
        x3.v[i] = _mm256_mask_mov_epi64(r2.v[i], 0b0010, x2.v[i]);
        y3.v[i] = _mm256_mask_mov_epi64(k3.v[i], 0b0010, r2.v[i]);
    }
    return mul(x3, y3);
}

// The ladder's cswap, as a policy: at(bit) is the exchange of lanes (0, 1)
// with (2, 3) when bit is 1, formed before the step and applied limb by limb
// inside it. Here a masked select, the mask out of the optimiser's sight: one
// cross-half permute and a vpternlogq per limb. (Formed inside the step, or
// over whole elements, the same operations came out scheduled and allocated
// differently from the loop as first written, so the shape follows that.)
struct MaskedSwap {
    struct Exchange {
        __m256i m;
        KS_INLINE __m256i operator()(__m256i v) const { return select(m, swap_halves(v), v); }
    };
    KS_INLINE Exchange at(std::uint64_t bit) const { return {bcast(four_way::mask_of(bit))}; }
};

// The loop's parameters (four_way::run_ladder): the swap merged into each
// step, a last one after the loop on the state carried to ready (< 2^52), as
// Workspace wants.
struct IfmaLadder {
    using Field = IfmaField;
    using K3 = IfmaField;
    // (1, 0, 1, x_1) for product 3 of every step; x_1 limbs < 2^51, so ready.
    static K3 make_k3(const std::uint64_t x1[5]) {
        K3 k3;
        k3.v[0] = _mm256_set_epi64x(static_cast<long long>(x1[0]), 1, 0, 1);
        for (int i = 1; i < 5; ++i) k3.v[i] = _mm256_set_epi64x(static_cast<long long>(x1[i]), 0, 0, 0);
        return k3;
    }
    template <class Swap>
    static KS_INLINE Field step(const Field& s, std::uint64_t bit, Swap swap, const K3& k3) {
        return ladder_step(s, swap.at(bit), k3);
    }
    template <class Swap>
    static KS_INLINE void finish(Field& s, std::uint64_t bit, Swap swap) {
        s = carry(s);
        const auto exchange = swap.at(bit);
        for (int i = 0; i < 5; ++i) s.v[i] = exchange(s.v[i]);
    }
};

}  // namespace
}  // namespace kestrune::x25519::ifma
