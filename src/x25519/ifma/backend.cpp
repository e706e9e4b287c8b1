// The ifma backend table: CPUID/XGETBV gate in front of the 4-way IFMA ladder and fixed-base path.
//
// Compiled with the default flags: supported() must run on any x86-64, and the
// clamping, decoding, encoding and wiping around the ladder use the shared
// helpers as built for every CPU. Only ifma::ladder and ifma::fixed_base
// (ifma/ladder.cpp, ifma/fixed_base.cpp, built with -mavx512f -mavx512vl -mavx512ifma)
// execute AVX-512 instructions, and they are reached only through this table
// once supported() returned true.
#include <cstdint>
#include <cstring>

#include "x25519/backends.hpp"
#include "x25519/cpu.hpp"
#include "x25519/ct.hpp"
#include "x25519/fixed_base.hpp"
#include "x25519/ifma/ifma.hpp"
#include "x25519/portable/field.hpp"
#include "x25519/scalar.hpp"
#include "x25519/x25519.hpp"

namespace kestrune::x25519 {

namespace {

using portable::PortableField;

// num / den, canonical, from the vector code's radix-2^51 limbs (each < 2^52:
// tight for PortableField). den = 0 (a small-order u) gives 0.
void encode_limb_quotient(std::uint8_t out[kKeyBytes], const std::uint64_t num[5], const std::uint64_t den[5]) {
    PortableField n, d;
    std::memcpy(n.limb, num, sizeof(n.limb));
    std::memcpy(d.limb, den, sizeof(d.limb));
    encode_quotient(out, n, d);
    portable::wipe(n);
    portable::wipe(d);
}

void ifma_scalarmult(std::uint8_t out[kKeyBytes], const std::uint8_t scalar[kKeyBytes],
                     const std::uint8_t u[kKeyBytes]) {
    ifma::Workspace ws;
    clamp(ws.k, scalar);
    // decodeUCoordinate: bit 255 dropped, values >= p accepted as they are;
    // limbs < 2^51, as the ladder wants.
    const PortableField x1 = PortableField::from_bytes(u);
    std::memcpy(ws.x1, x1.limb, sizeof(ws.x1));

    ifma::ladder(ws);

    encode_limb_quotient(out, ws.x2, ws.z2);
    ct::wipe(&ws, sizeof(ws));
}

// The fixed-base table in the vector layout (ifma::BaseTable), decoded from
// the octet table once, on the first scalarmult_base: a function-local static,
// built thread-safely, in static storage (about 100 KiB). The encodings are
// canonical, so from_bytes gives limbs < 2^51, as ifma::fixed_base wants.
const ifma::BaseTable& ifma_base_table() {
    using namespace fixed_base_detail;
    static_assert(ifma::kBaseDigits == kDigits && ifma::kBaseMultiples == kMultiples, "table shape");
    struct Holder {
        ifma::BaseTable t{};
        static void put(ifma::BaseEntry& out, const std::uint8_t in[96]) {
            // Lanes (ymx, ypx, xyd): the octet table stores ypx first.
            const PortableField f[3] = {PortableField::from_bytes(in + 32), PortableField::from_bytes(in),
                                         PortableField::from_bytes(in + 64)};
            for (int i = 0; i < 5; ++i) {
                for (int c = 0; c < 3; ++c) out.limb[i][c] = f[c].limb[i];
            }
        }
        Holder() {
            fill_lane_table(t, put, [this](int c, const std::uint8_t* in) {
                const PortableField f = PortableField::from_bytes(in);
                for (int i = 0; i < 5; ++i) t.start[i][c] = f.limb[i];
            });
        }
    };
    static const Holder holder;
    return holder.t;
}

// X25519(k, 9) from the precomputed base-point table (x25519/fixed_base.hpp's
// method), the additions and the inversion run four multiplications at a time
// by ifma::fixed_base. Clamping and the digit recoding (fixed_base_detail::recode:
// shifts and adds only) run here with the default flags.
void ifma_scalarmult_base(std::uint8_t out[kKeyBytes], const std::uint8_t scalar[kKeyBytes]) {
    const ifma::BaseTable& table = ifma_base_table();
    ifma::BaseWorkspace ws;
    fixed_base_detail::scalar_digits(ws.e, scalar);

    ifma::fixed_base(ws, table);

    encode_limb_quotient(out, ws.num, ws.den);
    ct::wipe(&ws, sizeof(ws));
}

// AVX-512 F (foundation), VL (the 256-bit forms used throughout) and IFMA
// (vpmadd52luq/huq), and the OS saving the XMM, YMM, opmask and both ZMM states.
[[maybe_unused]] bool query_cpu() {
    constexpr unsigned kAvx512f = 1u << 16;
    constexpr unsigned kAvx512ifma = 1u << 21;
    constexpr unsigned kAvx512vl = 1u << 31;
    constexpr unsigned kFeatures = kAvx512f | kAvx512ifma | kAvx512vl;
    constexpr unsigned kXcr0 = (1u << 1) | (1u << 2) | (1u << 5) | (1u << 6) | (1u << 7);
    return (cpu::leaf7_ebx() & kFeatures) == kFeatures && cpu::os_saves(kXcr0);
}

#if defined(KESTRUNE_IFMA_MODEL)
// The test-only build over the intrinsics model (intrinsics.hpp): plain
// integer code that every x86-64 runs, so the gate opens whatever CPUID says,
// and the name tells every report which build it saw.
bool ifma_supported() { return true; }
constexpr const char* kName = "ifma_model";
#else
bool ifma_supported() {
    static const bool supported = query_cpu();
    return supported;
}
constexpr const char* kName = "ifma";
#endif

constexpr Backend kIfma = {
    kName,
    ifma_scalarmult,
    ifma_scalarmult_base,
    ifma_supported,
};

}  // namespace

const Backend& ifma_backend() { return kIfma; }

}  // namespace kestrune::x25519
