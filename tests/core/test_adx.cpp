// The adx backend as a whole: its assembly ladder step against the reference at its limb bounds, and its ladder against the radix-2^51 one (its field operations are in test_field.cpp).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <ostream>
#include <random>
#include <utility>
#include <string>

#include "support/residue.hpp"
#include "support/splitmix.hpp"
#include "x25519/adx/field.hpp"
#include "x25519/adx/ladder.hpp"
#include "x25519/backends.hpp"
#include "x25519/ladder.hpp"
#include "x25519/portable/field.hpp"

namespace {

namespace x = kestrune::x25519;
using kestrune::test::Residue;
using Limbs = std::array<std::uint64_t, 4>;

constexpr std::uint64_t kOnes = ~std::uint64_t{0};
constexpr std::uint64_t kTop = std::uint64_t{1} << 63;

const char* const kNoAdx = "CPU lacks BMI2/ADX (CPUID.7.0:EBX bits 8, 19); the adx ladder cannot run here";

// The step's bounds (adx/ladder.cpp): x1 < 2^255, the pairs tight (< 2^255 +
// 2^23) on entry; every output < 2^255 + 1463.
constexpr Limbs kMaxTight = {(std::uint64_t{1} << 23) - 1, 0, 0, kTop};
constexpr Limbs kMaxU = {kOnes, kOnes, kOnes, kOnes >> 1};  // 2^255 - 1, from_bytes' largest
constexpr Limbs kP = {kOnes - 18, kOnes, kOnes, kOnes >> 1};
constexpr Limbs kPMinus1 = {kOnes - 19, kOnes, kOnes, kOnes >> 1};
// 2^255 - 2^23: with kMaxTight it sums to 2^256 - 1, the largest sum with no carry.
constexpr Limbs kMaxTightComplement = {~((std::uint64_t{1} << 23) - 1), kOnes, kOnes, kOnes >> 1};
constexpr Limbs kZero = {0, 0, 0, 0};
constexpr Limbs kOne = {1, 0, 0, 0};
constexpr Limbs k2To255 = {0, 0, 0, kTop};

bool below_output_bound(const std::uint64_t v[4]) {
    return v[3] < kTop || (v[3] == kTop && v[2] == 0 && v[1] == 0 && v[0] < 1463);
}

Residue value(const std::uint64_t v[4]) { return Residue::from_limbs(v, 4, 64); }

// One step's inputs: u and the two pairs, and whether they are swapped first.
struct StepCase {
    const char* name;
    Limbs x1, x2, z2, x3, z3;
};

void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

// RFC 7748's step on the residues, after the swap.
void reference_step(const StepCase& c, bool swap, Residue out[4]) {
    const Residue x1 = value(c.x1.data());
    Residue x2 = value(c.x2.data()), z2 = value(c.z2.data()), x3 = value(c.x3.data()), z3 = value(c.z3.data());
    if (swap) {
        std::swap(x2, x3);
        std::swap(z2, z3);
    }
    const Residue A = x2 + z2, AA = A * A, B = x2 - z2, BB = B * B, E = AA - BB;
    const Residue C = x3 + z3, D = x3 - z3, DA = D * A, CB = C * B;
    const Residue s = DA + CB, d = DA - CB;
    out[0] = AA * BB;
    out[1] = E * (AA + E * Residue(121665));
    out[2] = s * s;
    out[3] = x1 * (d * d);
}

void expect_step(const StepCase& c, bool swap) {
    x::adx::LadderState s{};
    for (int i = 0; i < 4; ++i) {
        s.x1[i] = c.x1[i];
        s.x2[i] = c.x2[i];
        s.z2[i] = c.z2[i];
        s.x3[i] = c.x3[i];
        s.z3[i] = c.z3[i];
    }
    x::adx::ladder_step(s, swap ? kOnes : 0);
    Residue want[4];
    reference_step(c, swap, want);
    const std::uint64_t* got[4] = {s.x2, s.z2, s.x3, s.z3};
    const char* names[4] = {"x2", "z2", "x3", "z3"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(value(got[i]), want[i]) << names[i] << (swap ? " (swapped)" : "");
        EXPECT_TRUE(below_output_bound(got[i])) << names[i] << " passes 2^255 + 1463";
    }
    EXPECT_EQ(0, std::memcmp(s.x1, c.x1.data(), sizeof(s.x1))) << "x1 must be left alone";
}

class AdxLadderStep : public ::testing::TestWithParam<StepCase> {
protected:
    void SetUp() override {
        if (!x::adx_backend().supported()) GTEST_SKIP() << kNoAdx;
    }
};

// Each case with and without the swap: the mask must exchange exactly the pairs.
TEST_P(AdxLadderStep, MatchesTheReferenceWithinTheOutputBound) {
    expect_step(GetParam(), false);
    expect_step(GetParam(), true);
}

// Cases at the step's edges: sums that carry out of limb 3 (the "+38" fix-up)
// and the largest that do not, differences that borrow (the "-38" fix-up),
// products of the largest loose values, and non-canonical inputs.
INSTANTIATE_TEST_SUITE_P(
    Edges, AdxLadderStep,
    ::testing::Values(
        StepCase{"all_max_tight", kMaxU, kMaxTight, kMaxTight, kMaxTight, kMaxTight},
        StepCase{"sums_2_to_256_minus_1", kMaxU, kMaxTight, kMaxTightComplement, kMaxTightComplement, kMaxTight},
        StepCase{"differences_borrow", kMaxU, kZero, kMaxTight, kOne, kMaxTight},
        StepCase{"differences_borrow_the_most", kP, kZero, kMaxTight, kZero, kMaxTight},
        StepCase{"differences_zero", kMaxU, kMaxTight, kMaxTight, kP, kP},
        StepCase{"non_canonical_p", kP, kP, kP, kP, kP},
        StepCase{"p_minus_1", kPMinus1, kPMinus1, kPMinus1, kPMinus1, kOne},
        StepCase{"limb3_at_2_to_255", k2To255, k2To255, kZero, k2To255, kMaxTight},
        StepCase{"first_step", kMaxU, kOne, kZero, kMaxU, kOne},
        StepCase{"u_zero", kZero, kMaxTight, kOne, kZero, kMaxTight},
        StepCase{"alternating_limbs", {0xaaaaaaaaaaaaaaaa, 0x5555555555555555, 0xaaaaaaaaaaaaaaaa, 0x5555555555555555},
                 {kOnes, 0, kOnes, 0x7fffffffffffffff}, {0, kOnes, 0, kTop}, {kOnes, kOnes, 0, 0}, {0, 0, kOnes, kTop}}),
    [](const ::testing::TestParamInfo<StepCase>& info) { return std::string(info.param.name); });

// Random tight inputs, the top limb drawn near 2^63 half the time so that the
// carry and borrow fix-ups and the output bound are hit often.
TEST(AdxLadderStepRandom, MatchesTheReference) {
    if (!x::adx_backend().supported()) GTEST_SKIP() << kNoAdx;
    kestrune::test::SplitMix64 rng(0x5eed2551);
    auto tight = [&]() {
        Limbs v = {rng.next(), rng.next(), rng.next(), rng.next() >> 1};
        if (rng.next() & 1) v = {rng.next() & ((std::uint64_t{1} << 23) - 1), 0, 0, kTop};
        if ((rng.next() & 3) == 0) v[3] = kOnes >> 1;
        return v;
    };
    for (int i = 0; i < 2000; ++i) {
        const StepCase c{"random", {rng.next(), rng.next(), rng.next(), rng.next() >> 1}, tight(), tight(), tight(), tight()};
        expect_step(c, (i & 1) != 0);
        if (HasFailure()) {
            ADD_FAILURE() << "random case " << i;
            return;
        }
    }
}

// The same X25519 through both field types; u is drawn over all 256 bits, so
// bit 255 and non-canonical u are included.
TEST(AdxLadder, MatchesRadix51Ladder) {
    if (!x::adx_backend().supported()) {
        GTEST_SKIP() << kNoAdx;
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

// Scalars whose swap pattern is fixed by construction. The adx ladder reads the
// swap before step t as bit t of k ^ (k >> 1), a shift across 64-bit words; a
// slip there shows only where bits 63/64, 127/128 or 191/192 differ, or in the
// final re-ordering by bit 3, so each case puts such a pattern in place (bits
// 0..2, 255 and 254 are overridden by the clamp either way).
struct ScalarCase {
    const char* name;
    std::array<std::uint8_t, 32> k;
};

void PrintTo(const ScalarCase& c, std::ostream* os) { *os << c.name; }

std::array<std::uint8_t, 32> scalar_with_bits(std::initializer_list<int> bits) {
    std::array<std::uint8_t, 32> k{};
    for (int b : bits) k[b >> 3] |= static_cast<std::uint8_t>(1u << (b & 7));
    return k;
}

std::array<std::uint8_t, 32> scalar_filled(std::uint8_t v) {
    std::array<std::uint8_t, 32> k;
    k.fill(v);
    return k;
}

class AdxLadderScalars : public ::testing::TestWithParam<ScalarCase> {
protected:
    void SetUp() override {
        if (!x::adx_backend().supported()) GTEST_SKIP() << kNoAdx;
    }
};

TEST_P(AdxLadderScalars, MatchesRadix51Ladder) {
    std::uint8_t u[32];
    for (int i = 0; i < 32; ++i) u[i] = static_cast<std::uint8_t>(i * 29 + 9);
    std::uint8_t got[32], want[32];
    x::adx::scalarmult(got, GetParam().k.data(), u);
    x::ladder<x::portable::PortableField>(want, GetParam().k.data(), u);
    EXPECT_EQ(0, std::memcmp(got, want, 32));
}

INSTANTIATE_TEST_SUITE_P(
    SwapPatterns, AdxLadderScalars,
    ::testing::Values(ScalarCase{"only_the_clamped_bits", scalar_filled(0)},
                      ScalarCase{"all_ones", scalar_filled(0xff)},
                      ScalarCase{"alternating_0x55", scalar_filled(0x55)},
                      ScalarCase{"alternating_0xaa", scalar_filled(0xaa)},
                      ScalarCase{"bit_3_only", scalar_with_bits({3})},
                      ScalarCase{"bits_63_127_191", scalar_with_bits({63, 127, 191})},
                      ScalarCase{"bits_64_128_192", scalar_with_bits({64, 128, 192})},
                      ScalarCase{"bit_253", scalar_with_bits({253})},
                      ScalarCase{"words_of_ones_but_the_top",
                                 scalar_with_bits({3,  8,  16, 24, 32, 40, 48, 56, 62, 63,
                                                   65, 100, 126, 127, 129, 190, 191, 193})}),
    [](const ::testing::TestParamInfo<ScalarCase>& info) { return std::string(info.param.name); });

}  // namespace
