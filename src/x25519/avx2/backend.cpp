// The avx2 backend table: CPUID/XGETBV gate in front of the 4-way AVX2 ladder and fixed-base path, and the scalar frames around them.
//
// Compiled with the default flags: supported() must run on any x86-64, and the
// clamping, decoding, table decoding, inversion, encoding and wiping around
// the vector code use the shared helpers as built for every CPU. Only
// avx2::ladder and avx2::fixed_base (ladder.cpp, fixed_base.cpp, built with
// -mavx2) execute AVX2 instructions, and they are reached only through this
// table once supported() returned true.
#include <cstdint>

#include "x25519/avx2/avx2.hpp"
#include "x25519/backends.hpp"
#include "x25519/cpu.hpp"
#include "x25519/ct.hpp"
#include "x25519/fixed_base.hpp"
#include "x25519/ladder.hpp"
#include "x25519/portable/field.hpp"
#include "x25519/scalar.hpp"
#include "x25519/x25519.hpp"

namespace kestrune::x25519 {

namespace avx2 {

namespace {

using portable::PortableField;

// A radix-2^51 limb (< 2^51) as a 26-bit and a 25-bit limb.
void split_limbs(std::uint64_t out[10], const PortableField& f) {
    for (int i = 0; i < 5; ++i) {
        out[2 * i] = f.limb[i] & ((std::uint64_t{1} << 26) - 1);
        out[2 * i + 1] = f.limb[i] >> 26;
    }
}

// Back to radix 2^51 from tight radix-2^25.5 limbs: limb 2i + (limb 2i+1 <<
// 26) < 2^26 + 2^17 + 2^51 + 2^43 < 2^52, tight for the radix-2^51 field.
PortableField join_limbs(const std::uint64_t in[10]) {
    PortableField f;
    for (int i = 0; i < 5; ++i) f.limb[i] = in[2 * i] + (in[2 * i + 1] << 26);
    return f;
}

}  // namespace

void scalarmult_with(void (*ladder_fn)(Workspace&), std::uint8_t out[32], const std::uint8_t scalar[32],
                     const std::uint8_t u[32]) {
    Workspace ws;
    clamp(ws.k, scalar);
    // decodeUCoordinate: bit 255 dropped, values >= p accepted as they are.
    PortableField x1 = PortableField::from_bytes(u);
    split_limbs(ws.x1, x1);

    ladder_fn(ws);

    PortableField x2 = join_limbs(ws.x2), z2 = join_limbs(ws.z2);
    encode_quotient(out, x2, z2);

    ct::wipe(&ws, sizeof(ws));
    PortableField* const temps[] = {&x1, &x2, &z2};
    for (PortableField* p : temps) portable::wipe(*p);
}

// Decoded on the first scalarmult_base: a function-local static, built
// thread-safely, in static storage (about 105 KiB). The encodings are
// canonical, so from_bytes gives limbs < 2^51 and the split limbs below
// 2^w_i, 32-bit words.
const BaseTable& base_table() {
    using namespace fixed_base_detail;
    static_assert(kBaseDigits == kDigits && kBaseMultiples == kMultiples, "table shape");
    struct Holder {
        BaseTable t{};
        static void put(BaseEntry& out, const std::uint8_t in[96]) {
            // Lanes (ymx, ypx, xyd): the octet table stores ypx first.
            const std::uint8_t* const src[3] = {in + 32, in, in + 64};
            for (int c = 0; c < 3; ++c) {
                std::uint64_t l[10];
                split_limbs(l, PortableField::from_bytes(src[c]));
                for (int j = 0; j < 4; ++j) {
                    out.w[j][c] = static_cast<std::uint32_t>(l[2 * j]);
                    out.w[j][4 + c] = static_cast<std::uint32_t>(l[2 * j + 1]);
                }
                out.w[c][3] = static_cast<std::uint32_t>(l[8]);
                out.w[c][7] = static_cast<std::uint32_t>(l[9]);
            }
        }
        Holder() {
            fill_lane_table(t, put, [this](int c, const std::uint8_t* in) {
                std::uint64_t l[10];
                split_limbs(l, PortableField::from_bytes(in));
                for (int i = 0; i < 10; ++i) t.start[i][c] = l[i];
            });
        }
    };
    static const Holder holder;
    return holder.t;
}

void scalarmult_base_with(void (*fixed_base_fn)(BaseWorkspace&, const BaseTable&), std::uint8_t out[32],
                          const std::uint8_t scalar[32]) {
    const BaseTable& table = base_table();
    BaseWorkspace ws;
    fixed_base_detail::scalar_digits(ws.e, scalar);

    fixed_base_fn(ws, table);

    PortableField num = join_limbs(ws.num), den = join_limbs(ws.den);
    encode_quotient(out, num, den);

    ct::wipe(&ws, sizeof(ws));
    portable::wipe(num);
    portable::wipe(den);
}

}  // namespace avx2

namespace {

void avx2_scalarmult(std::uint8_t out[kKeyBytes], const std::uint8_t scalar[kKeyBytes],
                     const std::uint8_t u[kKeyBytes]) {
    avx2::scalarmult_with(avx2::ladder, out, scalar, u);
}

// X25519(k, 9) from the precomputed base-point table (x25519/fixed_base.hpp's
// method), each addition's multiplications four at a time by avx2::fixed_base.
void avx2_scalarmult_base(std::uint8_t out[kKeyBytes], const std::uint8_t scalar[kKeyBytes]) {
    avx2::scalarmult_base_with(avx2::fixed_base, out, scalar);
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
