// What the avx2 and ifma interval intrinsics share: the register types under the intrinsics' names, the lane-by-lane helper, and the constant, load and store intrinsics.
//
// Included only by tests/interval/avx2_intrinsics.hpp and ifma_intrinsics.hpp,
// one of which stands in for <immintrin.h> in a translation unit.
#pragma once

#if defined(_IMMINTRIN_H_INCLUDED)
#error "the interval intrinsics and <immintrin.h> cannot be used in one translation unit"
#endif

#include <cstdint>

#include "vector.hpp"

typedef kestrune::interval::Vec __m256i;
typedef kestrune::interval::Vec128 __m128i;

namespace kestrune::interval {

// An intrinsic that works lane by lane: fn(l) for each of the four lanes,
// with the name and lane recorded for any failure fn reports.
template <class Fn>
inline __m256i lanes(const char* name, Fn fn) {
    At at(name);
    __m256i r;
    for (int l = 0; l < 4; ++l) {
        at.lane(l);
        r.l[l] = fn(l);
    }
    return r;
}

}  // namespace kestrune::interval

inline __m256i _mm256_setzero_si256() { return kestrune::interval::point4(0, 0, 0, 0); }
inline __m256i _mm256_set1_epi64x(long long e) {
    const auto v = static_cast<std::uint64_t>(e);
    return kestrune::interval::point4(v, v, v, v);
}
inline __m256i _mm256_set_epi64x(long long e3, long long e2, long long e1, long long e0) {
    return kestrune::interval::point4(static_cast<std::uint64_t>(e0), static_cast<std::uint64_t>(e1),
                                      static_cast<std::uint64_t>(e2), static_cast<std::uint64_t>(e3));
}
inline __m256i _mm256_load_si256(const __m256i* p) { return kestrune::interval::load4(p); }
inline void _mm256_store_si256(__m256i* p, __m256i a) { kestrune::interval::store4(p, a); }
