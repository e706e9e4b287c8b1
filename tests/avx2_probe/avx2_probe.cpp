// The test hooks of avx2_probe.hpp over the avx2 backend's inline vector code.
#include "avx2_probe.hpp"

#include <cstdint>

#include "x25519/avx2/addition.hpp"
#include "x25519/avx2/field.hpp"
#include "x25519/avx2/intrinsics.hpp"
#include "x25519/avx2/ladder.hpp"

namespace kestrune::x25519::avx2 {

namespace {

// The hooks move plain 64-bit limbs into vectors, run the backend's inline code on them and store
// the result back. Vector i takes limb i of all four elements, element l in 64-bit lane l; the
// load is unaligned because Lanes guarantees only the alignment of its integers.
Avx2Field load(const Lanes& a) {
    Avx2Field r;
    for (int i = 0; i < 10; ++i) r.v[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a.limb[i]));
    return r;
}

Lanes store(const Avx2Field& a) {
    Lanes r;
    for (int i = 0; i < 10; ++i) _mm256_storeu_si256(reinterpret_cast<__m256i*>(r.limb[i]), a.v[i]);
    return r;
}

}  // namespace

namespace probe {

Lanes carry(const Lanes& a) { return store(avx2::carry(load(a))); }
Lanes mul(const Lanes& a, const Lanes& b) { return store(avx2::mul(load(a), load(b))); }
Lanes sqr(const Lanes& a) { return store(avx2::sqr(load(a))); }
// Through pairs both ways: lanes 0 and 2 by vpunpcklqdq, lanes 1 and 3 by
// vpunpckhqdq, and back.
template <class F>
Lanes via_pairs(const Lanes& a, F f) {
    const Avx2Field x = load(a);
    Avx2Pairs lo, hi = pairs_hi(x);
    // Puts limbs d and d + 5 of one element side by side: lo.v[1] holds limbs 1 and 6 of lane 0,
    // then limbs 1 and 6 of lane 2.
    for (int d = 0; d < 5; ++d) lo.v[d] = _mm256_unpacklo_epi64(x.v[d], x.v[d + 5]);
    lo = f(lo);
    hi = f(hi);
    Avx2Field r;
    // Undoes the pairing: the low halves of lo and hi interleave to limb d of lanes 0, 1, 2, 3,
    // the high halves to limb d + 5.
    for (int d = 0; d < 5; ++d) {
        r.v[d] = _mm256_unpacklo_epi64(lo.v[d], hi.v[d]);
        r.v[d + 5] = _mm256_unpackhi_epi64(lo.v[d], hi.v[d]);
    }
    return store(r);
}

Lanes carry_pairs(const Lanes& a) {
    return via_pairs(a, [](const Avx2Pairs& x) { return avx2::carry(x); });
}
Lanes carry_once(const Lanes& a) {
    return via_pairs(a, [](const Avx2Pairs& x) { return avx2::carry_once(x); });
}
Lanes mul_pair(const Lanes& a, const Lanes& b, const Lanes& pass) {
    return store(avx2::mul_pair(load(a), load(b), load(pass)));
}

Lanes ladder_step(const Lanes& s, bool swap, const std::uint64_t x1[10]) {
    // The swap comes first, on the loaded state, since the step takes its two points already in
    // order.
    const Avx2Field swapped = MaskedSwap{}(load(s), static_cast<std::uint64_t>(swap));
    return store(avx2::ladder_step(swapped, Avx2Ladder::make_k3(x1)));
}

Lanes table_operand(int row, int e) {
    return store(
        four_way::table_operand<Avx2FixedBase>(base_table(), row, static_cast<std::int8_t>(e), MaskedLookup{}));
}

Lanes add_niels(const Lanes& p, const Lanes& q) { return store(avx2::add_niels(load(p), load(q))); }

Lanes mul_chain(const Lanes& a, const Lanes& b, long n) {
    Avx2Field x = load(a);
    const Avx2Field y = load(b);
    // Each product is the next one's operand, so the multiplications cannot overlap; load and
    // store stay outside the loop. With n = 0, a comes back unchanged.
    for (long i = 0; i < n; ++i) x = avx2::mul(x, y);
    return store(x);
}

Lanes sqr_chain(const Lanes& a, long n) {
    Avx2Field x = load(a);
    // Gives a^(2^n): n = 3 yields a^8.
    for (long i = 0; i < n; ++i) x = avx2::sqr(x);
    return store(x);
}

}  // namespace probe

}  // namespace kestrune::x25519::avx2
