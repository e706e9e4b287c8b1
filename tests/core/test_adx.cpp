// The adx backend as a whole: its ladder against the same ladder over the radix-2^51 field (its field operations are in test_field.cpp).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>

#include "x25519/adx/field.hpp"
#include "x25519/backends.hpp"
#include "x25519/ladder.hpp"
#include "x25519/portable/field.hpp"

namespace {

namespace x = kestrune::x25519;

// The same X25519 through both field types; u is drawn over all 256 bits, so
// bit 255 and non-canonical u are included.
TEST(AdxLadder, MatchesRadix51Ladder) {
    if (!x::adx_backend().supported()) {
        GTEST_SKIP() << "CPU lacks BMI2/ADX (CPUID.7.0:EBX bits 8, 19); the adx field cannot run here";
    }
    std::mt19937_64 rng(25519);
    for (int i = 0; i < 64; ++i) {
        std::uint8_t k[32], u[32], got[32], want[32];
        for (auto& c : k) c = static_cast<std::uint8_t>(rng());
        for (auto& c : u) c = static_cast<std::uint8_t>(rng());
        if (i == 0) std::memset(u, 0xff, sizeof(u));
        x::adx::scalarmult(got, k, u);
        x::ladder<x::portable::PortableField>(want, k, u);
        ASSERT_EQ(0, std::memcmp(got, want, 32)) << "case " << i;
    }
}

}  // namespace
