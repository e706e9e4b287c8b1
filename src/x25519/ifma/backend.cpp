// The avx512_ifma backend table: CPUID/XGETBV gate in front of the 4-way IFMA ladder.
//
// Compiled with the default flags: supported() must run on any x86-64, and the
// clamping, decoding, encoding and wiping around the ladder use the shared
// helpers as built for every CPU. Only ifma::ladder (ladder4x51.cpp, built with
// -mavx512f -mavx512vl -mavx512ifma) executes AVX-512 instructions, and it is
// reached only through this table once supported() returned true.
#include <cpuid.h>

#include <cstdint>
#include <cstring>

#include "kestrune/x25519.hpp"

#include "x25519/backends.hpp"
#include "x25519/ct.hpp"
#include "x25519/fe51/field51.hpp"
#include "x25519/ifma/ifma.hpp"

namespace kestrune::x25519 {

namespace {

using fe51::FieldElement51;

void ifma_scalarmult(std::uint8_t out[kKeyBytes], const std::uint8_t scalar[kKeyBytes],
                     const std::uint8_t u[kKeyBytes]) {
    ifma::Workspace ws;
    // Clamp a private copy (RFC 7748 section 5): clear the 3 low bits, clear
    // bit 255, set bit 254.
    std::memcpy(ws.k, scalar, sizeof(ws.k));
    ws.k[0] &= 248;
    ws.k[31] &= 127;
    ws.k[31] |= 64;
    // decodeUCoordinate: bit 255 dropped, values >= p accepted as they are;
    // limbs < 2^51, as the ladder wants.
    const FieldElement51 x1 = FieldElement51::from_bytes(u);
    std::memcpy(ws.x1, x1.limb, sizeof(ws.x1));

    ifma::ladder(ws);

    // Limbs < 2^52 are within to_bytes' loose bound (< 2^54); it reduces fully.
    FieldElement51 r;
    std::memcpy(r.limb, ws.result, sizeof(r.limb));
    r.to_bytes(out);

    ct::wipe(&ws, sizeof(ws));
    fe51::wipe(r);
}

// X25519(k, 9) from the precomputed base-point table (x25519/fixed_base.hpp): a
// single sequence of additions, which the radix-2^64 field runs faster than the
// 4-way ladder. Every CPU with AVX-512 IFMA has BMI2 and ADX, but the check is
// cheap (cached) and keeps this correct under a CPUID that says otherwise.
void ifma_scalarmult_base(std::uint8_t out[kKeyBytes], const std::uint8_t scalar[kKeyBytes]) {
    const Backend& base_path = adx_backend().supported() ? adx_backend() : portable_backend();
    base_path.scalarmult_base(out, scalar);
}

// The CPU must have AVX-512 F (foundation), VL (the 256-bit forms used
// throughout) and IFMA (vpmadd52luq/huq), and the OS must save the vector state
// on context switches -- else the registers could be corrupted under us, and
// the OS keeps the instructions disabled anyway.
//   CPUID.1:ECX bit 27    OSXSAVE: the OS enabled XSAVE, so XGETBV may run
//   CPUID.7.0:EBX bit 16  AVX512F
//   CPUID.7.0:EBX bit 21  AVX512IFMA
//   CPUID.7.0:EBX bit 31  AVX512VL
//   XCR0 bits 1, 2        XMM and YMM state
//   XCR0 bits 5, 6, 7     opmask, ZMM_Hi256 (upper halves of zmm0..15), Hi16_ZMM (zmm16..31)
bool query_cpu() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    constexpr unsigned kOsxsave = 1u << 27;
    if ((ecx & kOsxsave) == 0) return false;

    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
    constexpr unsigned kAvx512f = 1u << 16;
    constexpr unsigned kAvx512ifma = 1u << 21;
    constexpr unsigned kAvx512vl = 1u << 31;
    constexpr unsigned kFeatures = kAvx512f | kAvx512ifma | kAvx512vl;
    if ((ebx & kFeatures) != kFeatures) return false;

    // XGETBV(0) in assembly: the intrinsic would need -mxsave for this file.
    unsigned xcr0_lo = 0, xcr0_hi = 0;
    __asm__ volatile("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
    constexpr unsigned kXcr0 = (1u << 1) | (1u << 2) | (1u << 5) | (1u << 6) | (1u << 7);
    return (xcr0_lo & kXcr0) == kXcr0;
}

bool ifma_supported() {
    static const bool supported = query_cpu();
    return supported;
}

constexpr Backend kIfma = {
    "avx512_ifma",
    ifma_scalarmult,
    ifma_scalarmult_base,
    ifma_supported,
};

}  // namespace

const Backend& ifma_backend() { return kIfma; }

}  // namespace kestrune::x25519
