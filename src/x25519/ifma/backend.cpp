// The ifma backend table: CPUID/XGETBV gate in front of the 4-way IFMA ladder and fixed-base path.
//
// Compiled with the default flags: supported() must run on any x86-64. The
// scalar frames (frame.cpp, default flags too) call ifma::ladder and
// ifma::fixed_base (ladder.cpp, fixed_base.cpp, built with -mavx512f
// -mavx512vl -mavx512ifma), the only code that executes AVX-512
// instructions, and they are reached only through this table once
// supported() returned true.
#include "x25519/backends.hpp"
#include "x25519/cpu.hpp"
#include "x25519/ifma/ifma.hpp"
#include "x25519/x25519.hpp"

namespace kestrune::x25519 {

namespace {

// AVX-512 F (foundation), VL (the 256-bit forms used throughout) and IFMA
// (vpmadd52luq/huq), and the OS saving the XMM, YMM, opmask and both ZMM states.
bool query_cpu() {
    constexpr unsigned kAvx512f = 1u << 16;
    constexpr unsigned kAvx512ifma = 1u << 21;
    constexpr unsigned kAvx512vl = 1u << 31;
    constexpr unsigned kFeatures = kAvx512f | kAvx512ifma | kAvx512vl;
    constexpr unsigned kXcr0 = (1u << 1) | (1u << 2) | (1u << 5) | (1u << 6) | (1u << 7);
    return (cpu::leaf7_ebx() & kFeatures) == kFeatures && cpu::os_saves(kXcr0);
}

bool ifma_supported() {
    static const bool supported = query_cpu();
    return supported;
}

constexpr Backend kIfma = {
    "ifma",
    ifma::scalarmult,
    ifma::scalarmult_base,
    ifma_supported,
};

}  // namespace

const Backend& ifma_backend() { return kIfma; }

}  // namespace kestrune::x25519
