// The 4-way vectorised Montgomery ladder of the avx512_ifma backend (built with AVX-512 F/VL/IFMA).
//
// Nothing here runs before ifma_backend().supported() said yes: no objects with
// dynamic initialisation (constants are plain integers), and only functions
// that the backend table, the tests and the benchmarks call after that check.
#include <immintrin.h>

#include <cstdint>

#include "x25519/ifma/field4x51.hpp"
#include "x25519/ifma/ifma.hpp"

namespace kestrune::x25519::ifma {
namespace {

// One step of RFC 7748 section 5 with every multiplication done four at a time.
//
// In:  s = lanes (x_2, z_2, x_3, z_3), wide (or the small starting values);
//      m = all ones when the two points must trade places first (the ladder's
//      cswap), all zeros otherwise; k3 = lanes (1, -, 1, x_1), ready.
// Out: the wide lanes (x_2', z_2', x_3', z_3').
//
// The nine products of a step fill three 4-way multiplications:
//   1: (A, B, C, D) * (A, B, B, A) = (AA, BB, CB, DA)
//   2: (AA, E, DA+CB, CB-DA) * (BB, a24, DA+CB, CB-DA) = (x_2', a24*E, x_3', (DA-CB)^2)
//   3: (x_2', E, x_3', (DA-CB)^2) * (1, AA + a24*E, 1, x_1) = (x_2', z_2', x_3', z_3')
// with A = x_2 + z_2, B = x_2 - z_2, C = x_3 + z_3, D = x_3 - z_3, E = AA - BB.
// Moving a24 * E into product 2's free lane saves a separate multiplication by a
// constant; lanes 0 and 2 of product 3 multiply by one, the price of keeping
// z_3's multiplication by x_1 inside a vector.
//
// The swap never moves the state: the (A, B | C, D) of the Hadamard step is
// read either as is or with its halves exchanged when the operands of
// product 1 are formed, so it costs a select on values that are being permuted
// anyway.
inline Fe4 ladder_step(const Fe4& s, __m256i m, const Fe4& k3) {
    const __m256i zero_lo = bcast(kZero0);
    const __m256i zero_hi = bcast(kZeroI);

    // H = (x_2 + z_2, x_2 - z_2, x_3 + z_3, x_3 - z_3) = (A, B, C, D); any -> ready.
    Fe4 h;
    for (int i = 0; i < 5; ++i) {
        const __m256i t = swap_pairs(s.v[i]);                // (z_2, x_2, z_3, x_3)
        const __m256i sum = _mm256_add_epi64(s.v[i], t);
        const __m256i diff = _mm256_sub_epi64(_mm256_add_epi64(t, i == 0 ? zero_lo : zero_hi), s.v[i]);
        h.v[i] = _mm256_blend_epi32(sum, diff, kLane1 | kLane3);
    }
    h = carry(h);

    // Product 1's operands: (A, B, C, D) and (A, B, B, A), or with the points
    // exchanged (C, D, A, B) and (C, D, D, C).
    Fe4 x1, y1;
    for (int i = 0; i < 5; ++i) {
        const __m256i dup = _mm256_inserti128_si256(h.v[i], _mm256_castsi256_si128(swap_pairs(h.v[i])), 1);
        x1.v[i] = select(m, swap_halves(h.v[i]), h.v[i]);
        y1.v[i] = select(m, _mm256_permute4x64_epi64(h.v[i], 0xBE), dup);
    }
    const Fe4 u = mul(x1, y1);                               // (AA, BB, CB, DA), wide

    // Product 2's operands, from wide sums and differences, then carried.
    Fe4 x2, y2;
    for (int i = 0; i < 5; ++i) {
        const __m256i v = swap_pairs(u.v[i]);                // (BB, AA, DA, CB)
        const __m256i w = _mm256_add_epi64(u.v[i], v);       // lane 2: DA + CB
        const __m256i d = _mm256_sub_epi64(_mm256_add_epi64(v, i == 0 ? zero_lo : zero_hi), u.v[i]);
        // d lane 1: AA - BB = E; lane 3: CB - DA (squared, so the sign is moot).
        x2.v[i] = _mm256_blend_epi32(_mm256_blend_epi32(u.v[i], d, kLane1 | kLane3), w, kLane2);
        // a24 < 2^51 is a ready element: limb 0 only.
        const __m256i a24 = i == 0 ? bcast(kA24) : _mm256_setzero_si256();
        y2.v[i] = _mm256_blend_epi32(_mm256_blend_epi32(x2.v[i], v, kLane0), a24, kLane1);
    }
    x2 = carry(x2);                                          // (AA, E, DA+CB, CB-DA)
    y2 = carry(y2);                                          // (BB, a24, DA+CB, CB-DA)
    const Fe4 r2 = mul(x2, y2);                              // (x_2', a24*E, x_3', (DA-CB)^2)

    // Product 3's operands. q lane 1 = a24*E (wide) + AA (ready) < 2^61.
    Fe4 x3, y3;
    for (int i = 0; i < 5; ++i) {
        x3.v[i] = _mm256_blend_epi32(r2.v[i], x2.v[i], kLane1);
        const __m256i q = _mm256_add_epi64(r2.v[i], swap_pairs(x2.v[i]));
        y3.v[i] = _mm256_blend_epi32(k3.v[i], q, kLane1);
    }
    return mul(carry(x3), carry(y3));
}

// ~0 for bit 1, 0 for bit 0, out of the optimiser's sight so that it stays
// arithmetic (the shared ct helpers are not used here: a copy of them compiled
// with AVX-512 flags must not be what the rest of the library links to).
inline std::uint64_t mask_of(std::uint64_t bit) {
    std::uint64_t m = 0 - (bit & 1);
    __asm__("" : "+r"(m));
    return m;
}

inline Fe4 load(const Lanes& a) {
    Fe4 r;
    for (int i = 0; i < 5; ++i) r.v[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a.limb[i]));
    return r;
}

inline Lanes store(const Fe4& a) {
    Lanes r;
    for (int i = 0; i < 5; ++i) _mm256_storeu_si256(reinterpret_cast<__m256i*>(r.limb[i]), a.v[i]);
    return r;
}

// (1, 0, 1, x_1) for product 3 of every step; x_1 limbs < 2^51, so ready.
inline Fe4 make_k3(const std::uint64_t x1[5]) {
    Fe4 k3;
    k3.v[0] = _mm256_set_epi64x(static_cast<long long>(x1[0]), 1, 0, 1);
    for (int i = 1; i < 5; ++i) k3.v[i] = _mm256_set_epi64x(static_cast<long long>(x1[i]), 0, 0, 0);
    return k3;
}

// Zeroes all 32 vector registers, where the ladder state and the scalar's
// masks lived. vzeroall covers ymm0..15; ymm16..31 need EVEX writes.
inline void clear_vector_registers() {
    _mm256_zeroall();
    __asm__ volatile(
        "vpxord %%xmm16, %%xmm16, %%xmm16\n\tvpxord %%xmm17, %%xmm17, %%xmm17\n\t"
        "vpxord %%xmm18, %%xmm18, %%xmm18\n\tvpxord %%xmm19, %%xmm19, %%xmm19\n\t"
        "vpxord %%xmm20, %%xmm20, %%xmm20\n\tvpxord %%xmm21, %%xmm21, %%xmm21\n\t"
        "vpxord %%xmm22, %%xmm22, %%xmm22\n\tvpxord %%xmm23, %%xmm23, %%xmm23\n\t"
        "vpxord %%xmm24, %%xmm24, %%xmm24\n\tvpxord %%xmm25, %%xmm25, %%xmm25\n\t"
        "vpxord %%xmm26, %%xmm26, %%xmm26\n\tvpxord %%xmm27, %%xmm27, %%xmm27\n\t"
        "vpxord %%xmm28, %%xmm28, %%xmm28\n\tvpxord %%xmm29, %%xmm29, %%xmm29\n\t"
        "vpxord %%xmm30, %%xmm30, %%xmm30\n\tvpxord %%xmm31, %%xmm31, %%xmm31"
        ::: "xmm16", "xmm17", "xmm18", "xmm19", "xmm20", "xmm21", "xmm22", "xmm23",
            "xmm24", "xmm25", "xmm26", "xmm27", "xmm28", "xmm29", "xmm30", "xmm31");
}

}  // namespace

void ladder(Workspace& ws) {
    const Fe4 k3 = make_k3(ws.x1);

    // (x_2, z_2, x_3, z_3) = (1, 0, x_1, 1).
    Fe4 s;
    s.v[0] = _mm256_set_epi64x(1, static_cast<long long>(ws.x1[0]), 0, 1);
    for (int i = 1; i < 5; ++i) s.v[i] = _mm256_set_epi64x(0, static_cast<long long>(ws.x1[i]), 0, 0);

    // Bits 254..0 of the clamped scalar; a swap is pending while `swap` is 1
    // (the cswap of RFC 7748 section 5, merged into the next step's operands).
    std::uint64_t swap = 0;
    for (int t = 254; t >= 0; --t) {
        const std::uint64_t bit = (ws.k[t >> 3] >> (t & 7)) & 1;
        swap ^= bit;
        s = ladder_step(s, bcast(mask_of(swap)), k3);
        swap = bit;
    }
    s = carry(s);
    const __m256i m = bcast(mask_of(swap));
    for (int i = 0; i < 5; ++i) s.v[i] = select(m, swap_halves(s.v[i]), s.v[i]);

    // Lane 0 of s * swap_pairs(s^-1) is x_2 * z_2^(p-2): x_2 / z_2, or 0 when z_2 = 0
    // (a small-order u). Lanes 1..3 compute unused quotients for free.
    const Fe4 r = mul_carry(s, swap_pairs_fe(invert(s)));
    alignas(32) std::uint64_t lane[4];
    for (int i = 0; i < 5; ++i) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(lane), r.v[i]);
        ws.result[i] = lane[0];
    }
    clear_vector_registers();
    for (std::uint64_t& w : lane) {
        *static_cast<volatile std::uint64_t*>(&w) = 0;
    }
}

namespace probe {

Lanes carry(const Lanes& a) { return store(ifma::carry(load(a))); }
Lanes mul(const Lanes& a, const Lanes& b) { return store(ifma::mul(load(a), load(b))); }
Lanes sqr(const Lanes& a) { return store(ifma::sqr(load(a))); }
Lanes invert(const Lanes& a) { return store(ifma::invert(load(a))); }

Lanes ladder_step(const Lanes& s, bool swap, const std::uint64_t x1[5]) {
    return store(ifma::ladder_step(load(s), bcast(mask_of(static_cast<std::uint64_t>(swap))), make_k3(x1)));
}

Lanes mul_chain(const Lanes& a, const Lanes& b, long n) {
    Fe4 x = load(a);
    const Fe4 y = load(b);
    for (long i = 0; i < n; ++i) x = mul_carry(x, y);
    return store(x);
}

Lanes sqr_chain(const Lanes& a, long n) {
    Fe4 x = load(a);
    for (long i = 0; i < n; ++i) x = ifma::carry(ifma::sqr(x));
    return store(x);
}

}  // namespace probe

}  // namespace kestrune::x25519::ifma
