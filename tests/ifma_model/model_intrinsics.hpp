// The intrinsics the IFMA backend calls, under their own names, implemented by the model (test-only builds).
//
// Reached only through src/x25519/ifma/intrinsics.hpp with KESTRUNE_IFMA_MODEL
// defined. These are the compiler's reserved names, which is the point: the
// IFMA sources compile unchanged. A translation unit that also had the real
// <immintrin.h> would see two meanings of them, so that is refused here.
// _mm256_zeroall is left out on purpose: intrinsics.hpp does not call it in
// the model build, and nothing else may.
#pragma once

#if defined(_IMMINTRIN_H_INCLUDED)
#error "the intrinsics model and <immintrin.h> cannot be used in one translation unit"
#endif

#include "model.hpp"

typedef kestrune::ifma_model::V256 __m256i;
typedef kestrune::ifma_model::V128 __m128i;
typedef kestrune::ifma_model::Mask8 __mmask8;
enum _MM_PERM_ENUM : int {};  // any imm8 value, as the real enumeration allows


inline __m256i _mm256_setzero_si256() { return kestrune::ifma_model::setzero_si256(); }
inline __m256i _mm256_set1_epi64x(long long e) { return kestrune::ifma_model::set1_epi64x(e); }
inline __m256i _mm256_set_epi64x(long long e3, long long e2, long long e1, long long e0) {
    return kestrune::ifma_model::set_epi64x(e3, e2, e1, e0);
}
inline __m256i _mm256_loadu_si256(const __m256i* p) { return kestrune::ifma_model::loadu_si256(p); }
inline __m256i _mm256_load_si256(const __m256i* p) { return kestrune::ifma_model::load_si256(p); }
inline void _mm256_storeu_si256(__m256i* p, __m256i a) { kestrune::ifma_model::storeu_si256(p, a); }
inline void _mm256_store_si256(__m256i* p, __m256i a) { kestrune::ifma_model::store_si256(p, a); }
inline __m128i _mm256_castsi256_si128(__m256i a) { return kestrune::ifma_model::castsi256_si128(a); }
inline __m256i _mm256_inserti128_si256(__m256i a, __m128i b, int imm) {
    return kestrune::ifma_model::inserti128_si256(a, b, imm);
}
inline __m256i _mm256_add_epi64(__m256i a, __m256i b) { return kestrune::ifma_model::add_epi64(a, b); }
inline __m256i _mm256_and_si256(__m256i a, __m256i b) { return kestrune::ifma_model::and_si256(a, b); }
inline __m256i _mm256_srli_epi64(__m256i a, unsigned imm) { return kestrune::ifma_model::srli_epi64(a, imm); }
inline __m256i _mm256_slli_epi64(__m256i a, unsigned imm) { return kestrune::ifma_model::slli_epi64(a, imm); }
inline __m256i _mm256_cmpeq_epi64(__m256i a, __m256i b) { return kestrune::ifma_model::cmpeq_epi64(a, b); }
inline __m256i _mm256_ternarylogic_epi64(__m256i a, __m256i b, __m256i c, int imm) {
    return kestrune::ifma_model::ternarylogic_epi64(a, b, c, imm);
}
inline __m256i _mm256_madd52lo_epu64(__m256i a, __m256i b, __m256i c) {
    return kestrune::ifma_model::madd52lo_epu64(a, b, c);
}
inline __m256i _mm256_madd52hi_epu64(__m256i a, __m256i b, __m256i c) {
    return kestrune::ifma_model::madd52hi_epu64(a, b, c);
}
inline __m256i _mm256_mask_add_epi64(__m256i src, __mmask8 k, __m256i a, __m256i b) {
    return kestrune::ifma_model::mask_add_epi64(src, k, a, b);
}
inline __m256i _mm256_mask_sub_epi64(__m256i src, __mmask8 k, __m256i a, __m256i b) {
    return kestrune::ifma_model::mask_sub_epi64(src, k, a, b);
}
inline __m256i _mm256_mask_mov_epi64(__m256i src, __mmask8 k, __m256i a) {
    return kestrune::ifma_model::mask_mov_epi64(src, k, a);
}
inline __m256i _mm256_maskz_mov_epi64(__mmask8 k, __m256i a) { return kestrune::ifma_model::maskz_mov_epi64(k, a); }
inline __m256i _mm256_shuffle_epi32(__m256i a, int imm) { return kestrune::ifma_model::shuffle_epi32(a, imm); }
inline __m256i _mm256_maskz_shuffle_epi32(__mmask8 k, __m256i a, _MM_PERM_ENUM imm) {
    return kestrune::ifma_model::maskz_shuffle_epi32(k, a, imm);
}
inline __m256i _mm256_permute4x64_epi64(__m256i a, int imm) {
    return kestrune::ifma_model::permute4x64_epi64(a, imm);
}
