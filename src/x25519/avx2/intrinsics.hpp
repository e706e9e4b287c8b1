// What the avx2 backend takes from the machine: the AVX2 intrinsics and its two pieces of vector assembly.
//
// Every avx2 source gets its intrinsics from here and from nowhere else, as
// the ifma backend does from ifma/intrinsics.hpp, so that another lane type
// (a model, an interval one) can be put behind this one header. For the
// shipped build it is <immintrin.h> and inline wrappers that compile to the
// instructions they name. With KESTRUNE_AVX2_INTERVAL defined (only
// tests/interval/meson.build does so) it is ranges of lanes instead, for the
// proof that no limb leaves its width.
#pragma once

#if defined(KESTRUNE_AVX2_INTERVAL)
#include "avx2_intrinsics.hpp"
#else
#include <immintrin.h>
#endif

#include <cstdint>

#include "x25519/inline.hpp"

namespace kestrune::x25519::avx2 {
// Internal linkage, like field.hpp: no out-of-line copy built with AVX2 flags
// may be left for the linker to pick.
namespace {

// Zeroes ymm0..15, where the ladder's or the fixed-base path's state and the
// scalar's masks lived (AVX2 has no others).
KS_INLINE void clear_vector_registers() {
#if !defined(KESTRUNE_AVX2_INTERVAL)
    _mm256_zeroall();
#endif
}

// The multiply-accumulate steps of the products, one vpmuludq and one vpaddq
// each, as asm so that the compiler keeps the ten column sums in registers and
// does not reorder the terms: written as intrinsics, GCC interleaved the rows
// and spilled most products to the stack, which made the products about 1.5
// times slower.
//
// Each takes its right factor in a register: mul(), sqr() and mul_pair()
// load a right factor once and use it for two rows.
#if defined(KESTRUNE_AVX2_INTERVAL)
KS_INLINE __m256i mul_first_r(__m256i x, __m256i y) { return _mm256_mul_epu32(x, y); }
KS_INLINE void mul_acc_r(__m256i& c, __m256i x, __m256i y) { c = _mm256_add_epi64(c, _mm256_mul_epu32(x, y)); }
#else
KS_INLINE __m256i mul_first_r(__m256i x, __m256i y) {
    __m256i c;
    __asm__("vpmuludq %[y], %[x], %[c]" : [c] "=x"(c) : [x] "x"(x), [y] "x"(y));
    return c;
}

KS_INLINE void mul_acc_r(__m256i& c, __m256i x, __m256i y) {
    __m256i t;
    __asm__("vpmuludq %[y], %[x], %[t]\n\tvpaddq %[t], %[c], %[c]" : [c] "+x"(c), [t] "=&x"(t) : [x] "x"(x), [y] "x"(y));
}
#endif

}  // namespace
}  // namespace kestrune::x25519::avx2

// The shared 4-way loops, over the names above; they clear the registers
// with this backend's clear_vector_registers.
namespace kestrune::x25519::four_way {
namespace {
using avx2::clear_vector_registers;
}  // namespace
}  // namespace kestrune::x25519::four_way
#define KESTRUNE_FOUR_WAY_SEAM
#include "x25519/four_way.hpp"
