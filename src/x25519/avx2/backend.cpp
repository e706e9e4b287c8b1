// The avx2 backend table: CPUID/XGETBV gate in front of the 4-way AVX2 ladder, and the scalar frame around it.
//
// Compiled with the default flags: supported() must run on any x86-64, and the
// clamping, decoding, inversion, encoding and wiping around the ladder use the
// shared helpers as built for every CPU. Only avx2::ladder (ladder.cpp, built
// with -mavx2) executes AVX2 instructions, and it is reached only through this
// table once supported() returned true.
#include <cstdint>

#include "x25519/avx2/avx2.hpp"
#include "x25519/backends.hpp"
#include "x25519/cpu.hpp"
#include "x25519/ct.hpp"
#include "x25519/ladder.hpp"
#include "x25519/portable/field.hpp"
#include "x25519/scalar.hpp"
#include "x25519/x25519.hpp"

namespace kestrune::x25519 {

namespace avx2 {

void scalarmult_with(void (*ladder_fn)(Workspace&), std::uint8_t out[32], const std::uint8_t scalar[32],
                     const std::uint8_t u[32]) {
    using portable::PortableField;
    Workspace ws;
    clamp(ws.k, scalar);
    // decodeUCoordinate: bit 255 dropped, values >= p accepted as they are.
    // Each radix-2^51 limb (< 2^51) splits into a 26-bit and a 25-bit limb.
    PortableField x1 = PortableField::from_bytes(u);
    for (int i = 0; i < 5; ++i) {
        ws.x1[2 * i] = x1.limb[i] & ((std::uint64_t{1} << 26) - 1);
        ws.x1[2 * i + 1] = x1.limb[i] >> 26;
    }

    ladder_fn(ws);

    // Back to radix 2^51: limb 2i + (limb 2i+1 << 26) < 2^26 + 2^17 + 2^51 + 2^43
    // < 2^52, tight for the radix-2^51 field.
    PortableField x2, z2;
    for (int i = 0; i < 5; ++i) {
        x2.limb[i] = ws.x2[2 * i] + (ws.x2[2 * i + 1] << 26);
        z2.limb[i] = ws.z2[2 * i] + (ws.z2[2 * i + 1] << 26);
    }
    encode_quotient(out, x2, z2);

    ct::wipe(&ws, sizeof(ws));
    PortableField* const temps[] = {&x1, &x2, &z2};
    for (PortableField* p : temps) portable::wipe(*p);
}

}  // namespace avx2

namespace {

void avx2_scalarmult(std::uint8_t out[kKeyBytes], const std::uint8_t scalar[kKeyBytes],
                     const std::uint8_t u[kKeyBytes]) {
    avx2::scalarmult_with(avx2::ladder, out, scalar, u);
}

// X25519(k, 9) through the fixed-base table over the fastest scalar field this
// CPU runs: radix 2^64 with MULX/ADX where present (about 20% ahead of
// radix 2^51), else the portable one. The choice depends on the CPU only.
void avx2_scalarmult_base(std::uint8_t out[kKeyBytes], const std::uint8_t scalar[kKeyBytes]) {
    const Backend& scalar_field = adx_backend().supported() ? adx_backend() : portable_backend();
    scalar_field.scalarmult_base(out, scalar);
}

// AVX2, and the OS saving the XMM and YMM state.
bool query_cpu() {
    constexpr unsigned kAvx2 = 1u << 5;
    return (cpu::leaf7_ebx() & kAvx2) != 0 && cpu::os_saves((1u << 1) | (1u << 2));
}

bool avx2_supported() {
    static const bool supported = query_cpu();
    return supported;
}

constexpr Backend kAvx2 = {
    "avx2",
    avx2_scalarmult,
    avx2_scalarmult_base,
    avx2_supported,
};

}  // namespace

const Backend& avx2_backend() { return kAvx2; }

}  // namespace kestrune::x25519
