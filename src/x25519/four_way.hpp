// The ladder loop, fixed-base loop and lane hand-off of the two 4-way backends (avx2, ifma), written once over their step arithmetic.
//
// Reached only through a 4-way backend's intrinsics.hpp, which includes it
// last: like the backends' own code, it is written against the intrinsic
// names (and four_way::clear_vector_registers) that the seam provides, so a
// model or another lane type put behind a seam runs these loops too. So it is
// compiled only with a backend's target flags (or over the model), and
// everything here has internal linkage, like the backends' field.hpp: no
// out-of-line copy compiled with those flags may be left for the linker to
// pick for code that a plain build runs.
//
// A backend supplies two parameter structs:
//   Ladder:    Field, K3, make_k3(x1), step(s, bit, swap, k3) -- the step of
//              RFC 7748 section 5 after exchanging the points when bit is 1
//              (the cswap merged in as the backend likes), finish(s, bit,
//              swap) -- in place, the last cswap and whatever carries give
//              x_2, z_2 the Workspace's bound. What a swap policy is (a call
//              on the state, an exchange per limb) is the backend's to say.
//   FixedBase: Field, Table, entry_operand(entry, neg), add(p, q),
//              quotient(p) -- lanes 1 and 3 holding Z - Y and Z + Y in the
//              Workspace's bound.
// The swap and lookup policies are parameters so that the planted leaks of the
// constant-time checks run these loops with only that one piece changed.
#pragma once

#if !defined(KESTRUNE_FOUR_WAY_SEAM)
#error "x25519/four_way.hpp is reached through a 4-way backend's intrinsics.hpp"
#endif

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "x25519/inline.hpp"

namespace kestrune::x25519::four_way {
namespace {

// ~0 for bit 1, 0 for bit 0, out of the optimiser's sight so that it stays
// arithmetic (the shared ct helpers are not used here: a copy of them compiled
// with a backend's target flags must not be what the rest of the library links to).
inline std::uint64_t mask_of(std::uint64_t bit) {
    std::uint64_t m = 0 - (bit & 1);
    __asm__("" : "+r"(m));
    return m;
}

template <class F>
constexpr int kLimbs = static_cast<int>(std::extent<decltype(F::v)>::value);

// Lanes a and b of r into out_a and out_b (limbs as r holds them), then every
// vector register cleared and the spill buffer wiped: how the ladder and the
// fixed-base path hand their results to the default-flag code.
template <class F>
inline void extract_lanes_and_clear(const F& r, int a, std::uint64_t* out_a, int b, std::uint64_t* out_b) {
    alignas(32) std::uint64_t words[4];
    for (int i = 0; i < kLimbs<F>; ++i) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(words), r.v[i]);
        out_a[i] = words[a];
        out_b[i] = words[b];
    }
    clear_vector_registers();
    for (std::uint64_t& w : words) *static_cast<volatile std::uint64_t*>(&w) = 0;
}



// (x_2, z_2) in ws.x2 and ws.z2.
template <class L, class Workspace, class Swap>
KS_INLINE void run_ladder(Workspace& ws, Swap swap) {
    using F = typename L::Field;
    static_assert(kLimbs<F> == static_cast<int>(std::extent<decltype(ws.x1)>::value), "limb split");
    const typename L::K3 k3 = L::make_k3(ws.x1);

    // (x_2, z_2, x_3, z_3) = (1, 0, x_1, 1).
    F s;
    s.v[0] = _mm256_set_epi64x(1, static_cast<long long>(ws.x1[0]), 0, 1);
    for (int i = 1; i < kLimbs<F>; ++i) s.v[i] = _mm256_set_epi64x(0, static_cast<long long>(ws.x1[i]), 0, 0);

    // Invariant at the top of step t, with n = k >> (t + 1): lanes (x_2 : z_2)
    // hold [n]u and lanes (x_3 : z_3) hold [n + 1]u, except that the two pairs
    // sit exchanged while `swapped` is 1.
    std::uint64_t swapped = 0;
    for (int t = 254; t >= 0; --t) {
        const std::uint64_t k_t = (ws.k[t >> 3] >> (t & 7)) & 1;
        s = L::step(s, swapped ^ k_t, swap, k3);
        swapped = k_t;
    }
    L::finish(s, swapped, swap);

    extract_lanes_and_clear(s, 0, ws.x2, 1, ws.z2);
}

// The operand for digit e of row `row`: |e| and the sign mask by shifts and
// adds, |e| through an empty asm so that the optimiser cannot learn its range
// and turn a masked selection back into an indexed load, then lookup(t, row,
// |e|) and the masked negation.
template <class B, class Lookup>
KS_INLINE typename B::Field table_operand(const typename B::Table& t, int row, std::int8_t e, Lookup lookup) {
    const std::uint64_t v = static_cast<std::uint64_t>(static_cast<std::int64_t>(e));
    const std::uint64_t neg = mask_of(v >> 63);
    std::uint64_t abs = (v ^ neg) - neg;
    __asm__("" : "+r"(abs));
    return B::entry_operand(lookup(t, row, abs), neg);
}

// The sum 2^254 B + sum ws.e[i] 2^(5 i) B from the table (fixed_base.hpp's
// method); writes Z + Y to ws.num and Z - Y to ws.den.
template <class B, class Workspace, class Lookup>
KS_INLINE void run_fixed_base(Workspace& ws, const typename B::Table& t, Lookup lookup) {
    using F = typename B::Field;
    constexpr int kDigits = static_cast<int>(std::extent<decltype(ws.e)>::value);
    F p;  // (x, y, x y, 1) of 2^254 B, limbs below the table's bound; start is 32-octet aligned
#pragma GCC unroll 10
    for (int i = 0; i < kLimbs<F>; ++i) p.v[i] = _mm256_load_si256(reinterpret_cast<const __m256i*>(t.start[i]));

    // Lookups a few rows ahead of their additions, so that their loads overlap
    // the multiplications of the additions before them (as in fixed_base.hpp).
    // Here it gains little (about 1% over one row at a time for avx2, Zen 4;
    // 2 to 6 rows ahead alike): lookups and products compete for the same
    // vector ports.
    constexpr int kAhead = 3;
    F q[kAhead];
    for (int i0 = 0; i0 < kDigits; i0 += kAhead) {
        const int n = kDigits - i0 < kAhead ? kDigits - i0 : kAhead;  // public
        for (int i = 0; i < n; ++i) q[i] = table_operand<B>(t, i0 + i, ws.e[i0 + i], lookup);
        for (int i = 0; i < n; ++i) p = B::add(p, q[i]);
    }

    const F d = B::quotient(p);
    extract_lanes_and_clear(d, 3, ws.num, 1, ws.den);
    // Each looked-up entry is |e| 2^(5 i) B for a public row i: a digit in
    // another form. Wherever the compiler kept one in memory (the lookahead
    // spills), it must not outlive the call, in either backend.
    constexpr std::size_t kWords = sizeof(q) / 8;
    volatile std::uint64_t* qw = reinterpret_cast<volatile std::uint64_t*>(q);
    for (std::size_t i = 0; i < kWords; ++i) qw[i] = 0;
}

}  // namespace
}  // namespace kestrune::x25519::four_way
