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
#include "x25519/four_way_frame.hpp"
#include "x25519/x25519.hpp"

namespace kestrune::x25519 {

namespace avx2 {

namespace {

// Element c of an entry in BaseEntry's layout, from its split limbs (each
// below 2^w_i, so a 32-bit word holds it).
void put_element(BaseEntry& out, int c, const std::uint64_t l[10]) {
    for (int j = 0; j < 4; ++j) {
        out.w[j][c] = static_cast<std::uint32_t>(l[2 * j]);
        out.w[j][4 + c] = static_cast<std::uint32_t>(l[2 * j + 1]);
    }
    out.w[c][3] = static_cast<std::uint32_t>(l[8]);
    out.w[c][7] = static_cast<std::uint32_t>(l[9]);
}

}  // namespace

const BaseTable& base_table() { return four_way::lane_table<BaseTable, put_element>(); }

}  // namespace avx2

namespace {

// X25519(k, u) by avx2::ladder, X25519(k, 9) from the precomputed base-point
// table (x25519/fixed_base.hpp's method), each addition's multiplications four
// at a time by avx2::fixed_base; the scalar work around them is
// four_way_frame.hpp's.
constexpr auto avx2_scalarmult = four_way::scalarmult<avx2::Workspace, avx2::ladder>;
constexpr auto avx2_scalarmult_base =
    four_way::scalarmult_base<avx2::BaseWorkspace, avx2::BaseTable, avx2::base_table, avx2::fixed_base>;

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
