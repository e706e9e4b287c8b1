// The intrinsics the IFMA backend calls, over ranges of lanes: the interval build's third implementation beside <immintrin.h> and the model.
//
// Reached only through src/x25519/ifma/intrinsics.hpp with
// KESTRUNE_IFMA_INTERVAL defined (tests/interval/meson.build). Each intrinsic
// carries ranges the way the instruction carries values and records a
// failure, naming itself, the limb and the lane, wherever a result could
// leave 64 bits, a subtraction could borrow, or a vpmadd52 multiplicand could
// have bits above the 52 it reads.
#pragma once

#include <cstdint>

#include "vector_intrinsics.hpp"
typedef std::uint8_t __mmask8;
enum _MM_PERM_ENUM : int {};

namespace kestrune::interval::ifma_ops {

inline bool bit(unsigned k, int i) { return ((k >> i) & 1u) != 0; }

// The part of b[51:0] * c[51:0] that vpmadd52luq (high = false) or
// vpmadd52huq (high = true) adds: bits 0..51 or 52..103.
inline Lane madd52(const char* name, const Lane& a, const Lane& b0, const Lane& c0, bool high) {
    const Lane b = b0.whole(std::string("is read by ") + name), c = c0.whole(std::string("is read by ") + name);
    const U256 lim = U256::pow2(52);
    for (const Lane* x : {&b, &c}) {
        if (!(x->hi < lim)) {
            checker().fail(std::string("multiplicand ") + (x == &b ? "b" : "c"), x->limb,
                           x->text() + " has bits above the 52 that " + name + " reads");
        }
    }
    const U256 plo = b.lo * c.lo, phi = b.hi * c.hi;
    const U256 m = U256::ones(52);
    Lane part;
    if (high) {
        part = Lane(plo >> 52, phi >> 52);
    } else if ((plo >> 52) == (phi >> 52)) {
        part = Lane(plo & m, phi & m);
    } else {
        part = Lane(U256{}, m);
    }
    part.limb = b.limb >= 0 && c.limb >= 0 ? b.limb + c.limb : -1;
    return a + part;
}

using kestrune::interval::lanes;

// A vpshufd immediate that moves whole 64-bit lanes within each half: the
// source lane (within the half) of destination lane j, or -1.
inline int qword_of_shuffle(int imm, int j) {
    const int s0 = (imm >> (4 * j)) & 3, s1 = (imm >> (4 * j + 2)) & 3;
    return (s0 % 2 == 0 && s1 == s0 + 1) ? s0 / 2 : -1;
}

}  // namespace kestrune::interval::ifma_ops

using kestrune::interval::Lane;
namespace ifma_ops = kestrune::interval::ifma_ops;

inline __m256i _mm256_loadu_si256(const __m256i* p) { return kestrune::interval::load4(p); }
inline void _mm256_storeu_si256(__m256i* p, __m256i a) { kestrune::interval::store4(p, a); }
inline __m128i _mm256_castsi256_si128(__m256i a) { return lanes2(a.l[0], a.l[1]); }
inline __m256i _mm256_inserti128_si256(__m256i a, __m128i b, int imm) {
    const int h = imm & 1;
    a.l[2 * h] = b.l[0];
    a.l[2 * h + 1] = b.l[1];
    return a;
}
inline __m256i _mm256_add_epi64(__m256i a, __m256i b) {
    return ifma_ops::lanes("_mm256_add_epi64", [&](int l) { return a.l[l] + b.l[l]; });
}
inline __m256i _mm256_and_si256(__m256i a, __m256i b) {
    return ifma_ops::lanes("_mm256_and_si256", [&](int l) { return a.l[l] & b.l[l]; });
}
inline __m256i _mm256_srli_epi64(__m256i a, unsigned imm) {
    return ifma_ops::lanes("_mm256_srli_epi64", [&](int l) { return a.l[l] >> static_cast<int>(imm); });
}
inline __m256i _mm256_slli_epi64(__m256i a, unsigned imm) {
    return ifma_ops::lanes("_mm256_slli_epi64", [&](int l) { return a.l[l] << static_cast<int>(imm); });
}
inline __m256i _mm256_cmpeq_epi64(__m256i a, __m256i b) {
    return ifma_ops::lanes("_mm256_cmpeq_epi64", [&](int l) { return kestrune::interval::equal_lane(a.l[l], b.l[l]); });
}
inline __m256i _mm256_ternarylogic_epi64(__m256i a, __m256i b, __m256i c, int imm) {
    if (imm == 0xCA) {  // a ? b : c, bit by bit: a select on mask a
        return ifma_ops::lanes("_mm256_ternarylogic_epi64 (select)",
                               [&](int l) { return kestrune::interval::select_lane(a.l[l], b.l[l], c.l[l]); });
    }
    if (imm == 0xF8) {  // a | (b & c)
        return ifma_ops::lanes("_mm256_ternarylogic_epi64 (or of and)", [&](int l) { return a.l[l] | (b.l[l] & c.l[l]); });
    }
    kestrune::interval::unsupported("vpternlogq immediate");
}
inline __m256i _mm256_madd52lo_epu64(__m256i a, __m256i b, __m256i c) {
    return ifma_ops::lanes("_mm256_madd52lo_epu64",
                           [&](int l) { return ifma_ops::madd52("vpmadd52luq", a.l[l], b.l[l], c.l[l], false); });
}
inline __m256i _mm256_madd52hi_epu64(__m256i a, __m256i b, __m256i c) {
    return ifma_ops::lanes("_mm256_madd52hi_epu64",
                           [&](int l) { return ifma_ops::madd52("vpmadd52huq", a.l[l], b.l[l], c.l[l], true); });
}
inline __m256i _mm256_mask_add_epi64(__m256i src, __mmask8 k, __m256i a, __m256i b) {
    return ifma_ops::lanes("_mm256_mask_add_epi64",
                           [&](int l) { return ifma_ops::bit(k, l) ? a.l[l] + b.l[l] : src.l[l]; });
}
inline __m256i _mm256_mask_sub_epi64(__m256i src, __mmask8 k, __m256i a, __m256i b) {
    return ifma_ops::lanes("_mm256_mask_sub_epi64",
                           [&](int l) { return ifma_ops::bit(k, l) ? a.l[l] - b.l[l] : src.l[l]; });
}
inline __m256i _mm256_mask_mov_epi64(__m256i src, __mmask8 k, __m256i a) {
    return ifma_ops::lanes("_mm256_mask_mov_epi64", [&](int l) { return ifma_ops::bit(k, l) ? a.l[l] : src.l[l]; });
}
inline __m256i _mm256_maskz_mov_epi64(__mmask8 k, __m256i a) {
    return ifma_ops::lanes("_mm256_maskz_mov_epi64", [&](int l) { return ifma_ops::bit(k, l) ? a.l[l] : Lane(0); });
}
inline __m256i _mm256_shuffle_epi32(__m256i a, int imm) {
    return ifma_ops::lanes("_mm256_shuffle_epi32", [&](int l) {
        const int q = ifma_ops::qword_of_shuffle(imm, l % 2);
        if (q < 0) kestrune::interval::unsupported("vpshufd splitting a 64-bit lane");
        return a.l[(l / 2) * 2 + q];
    });
}
inline __m256i _mm256_maskz_shuffle_epi32(__mmask8 k, __m256i a, _MM_PERM_ENUM imm) {
    const __m256i s = _mm256_shuffle_epi32(a, static_cast<int>(imm));
    return ifma_ops::lanes("_mm256_maskz_shuffle_epi32", [&](int l) {
        const bool lo = ifma_ops::bit(k, 2 * l), hi = ifma_ops::bit(k, 2 * l + 1);
        if (lo != hi) kestrune::interval::unsupported("a 32-bit mask splitting a 64-bit lane");
        return lo ? s.l[l] : Lane(0);
    });
}
inline __m256i _mm256_permute4x64_epi64(__m256i a, int imm) {
    __m256i r;
    for (int i = 0; i < 4; ++i) r.l[i] = a.l[(imm >> (2 * i)) & 3];
    return r;
}
