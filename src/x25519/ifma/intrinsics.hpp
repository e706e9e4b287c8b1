// What the IFMA backend takes from the machine: the AVX-512 intrinsics, or a plain-C++ model of them for the test-only build.
//
// Every IFMA source gets its intrinsics (and the one piece of vector-register
// assembly) from here and from nowhere else. Normally that is <immintrin.h>.
// With KESTRUNE_IFMA_MODEL defined -- only tests/ifma_model/meson.build does
// so, with tests/ifma_model on the include path -- the same sources compile
// against a model that gives each intrinsic they call its documented effect in
// ordinary integer code, so they run on any x86-64, under valgrind, and under
// instrumentation that cannot follow AVX-512. With KESTRUNE_IFMA_INTERVAL
// as well (tests/interval/meson.build), they compile against ranges of lanes
// instead, for the proof that no limb leaves its width.
#pragma once

#if defined(KESTRUNE_IFMA_INTERVAL)
#include "ifma_intrinsics.hpp"
#elif defined(KESTRUNE_IFMA_MODEL)
#include "model_intrinsics.hpp"
#else
#include <immintrin.h>
#endif

#include <cstdint>

#include "x25519/inline.hpp"

namespace kestrune::x25519::ifma {
// Internal linkage, like field.hpp: no out-of-line copy built with AVX-512
// flags may be left for the linker to pick.
namespace {

// Zeroes all 32 vector registers, where the ladder's or the fixed-base path's
// state and the scalar's masks lived. vzeroall covers ymm0..15; ymm16..31 need
// EVEX writes. The model keeps its vectors in ordinary memory and has no
// registers of its own to clear.
inline void clear_vector_registers() {
#if !defined(KESTRUNE_IFMA_MODEL)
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
#endif
}

}  // namespace
}  // namespace kestrune::x25519::ifma

// The shared 4-way loops, over the names above; they clear the registers
// with this backend's clear_vector_registers.
namespace kestrune::x25519::four_way {
namespace {
using ifma::clear_vector_registers;
}  // namespace
}  // namespace kestrune::x25519::four_way
#define KESTRUNE_FOUR_WAY_SEAM
#include "x25519/four_way.hpp"
