// Direct tests of the AVX-512 IFMA vector field (four lanes, radix 2^51) and its ladder step and fixed-base addition against the Residue reference.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "ifma_probe.hpp"
#include "support/residue.hpp"
#include "x25519/backends.hpp"

namespace {

namespace x = kestrune::x25519;
using x::ifma::Lanes;

using kestrune::test::Residue;

// The residue lane `lane` stands for: sum limb_i 2^(51 i), any limb size.
Residue lane_value(const Lanes& a, int lane) {
    std::uint64_t l[5];
    for (int i = 0; i < 5; ++i) l[i] = a.limb[i][lane];
    return Residue::from_limbs(l, 5, 51);
}

void set_lane(Lanes& a, int lane, const std::array<std::uint64_t, 5>& l) {
    for (int i = 0; i < 5; ++i) a.limb[i][lane] = l[i];
}

// ---------------------------------------------------------------------------
// The bounds the carry schedule claims (ifma/field.hpp).
// ---------------------------------------------------------------------------
constexpr std::uint64_t kM51 = (std::uint64_t{1} << 51) - 1;
constexpr std::uint64_t kU52 = std::uint64_t{1} << 52;                 // one unit of 2^52
constexpr std::uint64_t kMaddMax = kU52 - 1;                            // largest limb vpmadd52 reads whole
constexpr std::uint64_t kReadyMax0 = kM51 + 19 * ((std::uint64_t{1} << 13) - 1);  // carry's limb 0
constexpr std::uint64_t kReadyMaxI = kM51 + ((std::uint64_t{1} << 13) - 1);       // carry's limbs 1..4
constexpr std::uint64_t kWideMax = 268 * kU52 - 1;                      // < 2^60.07

void expect_ready(const Lanes& a, const char* what) {
    for (int l = 0; l < 4; ++l) {
        EXPECT_LE(a.limb[0][l], kReadyMax0) << what << ": limb 0, lane " << l;
        for (int i = 1; i < 5; ++i) EXPECT_LE(a.limb[i][l], kReadyMaxI) << what << ": limb " << i << ", lane " << l;
    }
}

void expect_wide(const Lanes& a, const char* what) {
    for (int l = 0; l < 4; ++l) {
        for (int i = 0; i < 5; ++i) EXPECT_LE(a.limb[i][l], kWideMax) << what << ": limb " << i << ", lane " << l;
    }
}

Lanes uniform(std::uint64_t v) {
    Lanes a;
    for (auto& row : a.limb) {
        for (auto& w : row) w = v;
    }
    return a;
}

// Multiplicands at the edges: every limb at the largest value the multiplier
// reads (beyond what carry() ever returns), carry()'s own maxima, residues
// next to 0, p and 2^255, and random limbs below 2^52 -- a different one per lane.
std::vector<Lanes> operand_cases() {
    const std::array<std::uint64_t, 5> p = {kM51 - 18, kM51, kM51, kM51, kM51};
    const std::array<std::uint64_t, 5> p_minus_1 = {kM51 - 19, kM51, kM51, kM51, kM51};
    const std::array<std::uint64_t, 5> top = {kM51, kM51, kM51, kM51, kM51};  // 2^255 - 1
    const std::array<std::uint64_t, 5> ready = {kReadyMax0, kReadyMaxI, kReadyMaxI, kReadyMaxI, kReadyMaxI};
    const std::array<std::uint64_t, 5> zero = {0, 0, 0, 0, 0};
    const std::array<std::uint64_t, 5> one = {1, 0, 0, 0, 0};
    const std::array<std::uint64_t, 5> high = {0, 0, 0, 0, kMaddMax};
    const std::array<std::uint64_t, 5> low = {kMaddMax, 0, 0, 0, 0};

    std::vector<Lanes> v;
    v.push_back(uniform(kMaddMax));
    Lanes a{};
    set_lane(a, 0, ready); set_lane(a, 1, p); set_lane(a, 2, p_minus_1); set_lane(a, 3, top);
    v.push_back(a);
    set_lane(a, 0, zero); set_lane(a, 1, one); set_lane(a, 2, high); set_lane(a, 3, low);
    v.push_back(a);
    std::mt19937_64 gen(0x1f3a);
    for (int n = 0; n < 6; ++n) {
        for (auto& row : a.limb) {
            for (auto& w : row) w = gen() & kMaddMax;
        }
        v.push_back(a);
    }
    return v;
}

class Ifma : public ::testing::Test {
protected:
    void SetUp() override {
        if (!x::ifma_backend().supported()) {
            GTEST_SKIP() << "this CPU (or its OS) lacks AVX-512 F/VL/IFMA; the vector field cannot run";
        }
    }
};

// ---------------------------------------------------------------------------

// Whatever the input limbs (up to 2^64 - 1), one carry pass keeps the residue and
// returns limbs the multiplier can take.
TEST_F(Ifma, CarryKeepsTheValueAndReturnsReadyLimbs) {
    std::vector<Lanes> cases = {uniform(~0ULL), uniform(kWideMax), uniform(0)};
    Lanes a{};
    set_lane(a, 0, {~0ULL, 0, 0, 0, ~0ULL});            // carries out of both ends
    set_lane(a, 1, {kM51, kM51, kM51, kM51, kM51 + 1});  // 2^255 + ... : the top carry wraps as 19
    set_lane(a, 2, {kM51 - 18, kM51, kM51, kM51, kM51}); // p
    set_lane(a, 3, {0, ~0ULL, 0, ~0ULL, 0});
    cases.push_back(a);
    std::mt19937_64 gen(0xca77);
    for (int n = 0; n < 8; ++n) {
        for (auto& row : a.limb) {
            for (auto& w : row) w = gen() >> (gen() % 16);
        }
        cases.push_back(a);
    }
    for (const Lanes& in : cases) {
        const Lanes out = x::ifma::probe::carry(in);
        expect_ready(out, "carry");
        for (int l = 0; l < 4; ++l) {
            EXPECT_EQ(lane_value(out, l), lane_value(in, l)) << "lane " << l;
        }
    }
}

// mul and sqr against the reference, lane by lane, and within the wide bound
// that the ladder's subtractions (kZero) rely on.
TEST_F(Ifma, MulAndSqrMatchTheReferenceAtTheOperandBounds) {
    const std::vector<Lanes> cases = operand_cases();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        for (std::size_t j = 0; j < cases.size(); ++j) {
            const Lanes prod = x::ifma::probe::mul(cases[i], cases[j]);
            expect_wide(prod, "mul");
            for (int l = 0; l < 4; ++l) {
                const Residue want = lane_value(cases[i], l) * lane_value(cases[j], l);
                EXPECT_EQ(lane_value(prod, l), want) << "cases " << i << " x " << j << ", lane " << l;
            }
        }
        const Lanes sq = x::ifma::probe::sqr(cases[i]);
        expect_wide(sq, "sqr");
        for (int l = 0; l < 4; ++l) {
            const Residue v = lane_value(cases[i], l);
            EXPECT_EQ(lane_value(sq, l), v * v) << "case " << i << ", lane " << l;
        }
    }
}

// A product's wide output, carried, is a valid operand again: the chain the
// inversion runs (sqr, carry, sqr, ...), compared with the reference power.
TEST_F(Ifma, CarriedProductsChainAsOperands) {
    Lanes a = operand_cases()[1];
    Residue want[4];
    for (int l = 0; l < 4; ++l) want[l] = lane_value(a, l);
    for (int n = 0; n < 20; ++n) {
        a = x::ifma::probe::carry(x::ifma::probe::sqr(a));
        expect_ready(a, "sqr chain");
        for (int l = 0; l < 4; ++l) want[l] = want[l] * want[l];
    }
    for (int l = 0; l < 4; ++l) EXPECT_EQ(lane_value(a, l), want[l]) << "lane " << l;
}

// invert is z^(p-2): the inverse, and 0 for anything congruent to 0 (which is
// how a small-order u ends up as an all-zero output).
TEST_F(Ifma, InvertMatchesFermatAndMapsZeroToZero) {
    Lanes a{};
    set_lane(a, 0, {0, 0, 0, 0, 0});
    set_lane(a, 1, {kM51 - 18, kM51, kM51, kM51, kM51});  // p itself, non-canonical zero
    set_lane(a, 2, {1, 0, 0, 0, 0});
    set_lane(a, 3, {kReadyMax0, kReadyMaxI, kReadyMaxI, kReadyMaxI, kReadyMaxI});
    std::vector<Lanes> cases = {a};
    std::mt19937_64 gen(0x1de);
    for (int n = 0; n < 3; ++n) {
        for (auto& row : a.limb) {
            for (auto& w : row) w = gen() & kM51;
        }
        cases.push_back(a);
    }
    for (const Lanes& in : cases) {
        const Lanes inv = x::ifma::probe::invert(in);
        expect_ready(inv, "invert");
        for (int l = 0; l < 4; ++l) {
            const Residue v = lane_value(in, l);
            EXPECT_EQ(lane_value(inv, l), v.fermat_inverse()) << "lane " << l;
            if (!v.is_zero()) {
                EXPECT_EQ(lane_value(inv, l) * v, Residue(1)) << "lane " << l;
            }
        }
    }
}

// One ladder step (RFC 7748 section 5), with and without the swap, from states
// whose limbs sit at the wide bound, against the formulas evaluated by the
// reference.
struct StepCase {
    const char* name;
    bool swap;
    bool wide_state;  // limbs at the wide maximum instead of random residues
};

void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

class IfmaStep : public Ifma, public ::testing::WithParamInterface<StepCase> {};

TEST_P(IfmaStep, MatchesTheRfcFormulas) {
    const StepCase& c = GetParam();
    std::mt19937_64 gen(c.swap ? 0x5a : 0xa5);
    for (int round = 0; round < 4; ++round) {
        Lanes s{};
        for (auto& row : s.limb) {
            for (auto& w : row) w = c.wide_state ? kWideMax - (gen() & 0xffff) : gen() & kM51;
        }
        std::array<std::uint64_t, 5> x1{};
        for (auto& w : x1) w = gen() & kM51;
        if (round == 0) x1 = {kM51 - 18, kM51, kM51, kM51, kM51};  // u = p, i.e. 0 mod p

        const Lanes out = x::ifma::probe::ladder_step(s, c.swap, x1.data());
        expect_wide(out, "ladder_step");

        Residue x2 = lane_value(s, 0), z2 = lane_value(s, 1), x3 = lane_value(s, 2), z3 = lane_value(s, 3);
        if (c.swap) {
            std::swap(x2, x3);
            std::swap(z2, z3);
        }
        const Residue u = Residue::from_limbs(x1.data(), 5, 51);
        const Residue A = x2 + z2, AA = A * A, B = x2 - z2, BB = B * B;
        const Residue E = AA - BB, C = x3 + z3, D = x3 - z3;
        const Residue DA = D * A, CB = C * B;
        const Residue s_plus = DA + CB, s_minus = DA - CB;
        const Residue want[4] = {
            AA * BB,                         // x_2'
            E * (AA + Residue(121665) * E),  // z_2'
            s_plus * s_plus,                 // x_3'
            u * (s_minus * s_minus),         // z_3'
        };
        const char* names[4] = {"x_2", "z_2", "x_3", "z_3"};
        for (int l = 0; l < 4; ++l) {
            EXPECT_EQ(lane_value(out, l), want[l]) << names[l] << "', round " << round;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, IfmaStep,
                         ::testing::Values(StepCase{"plain", false, false}, StepCase{"swapped", true, false},
                                           StepCase{"plain_wide", false, true},
                                           StepCase{"swapped_wide", true, true}),
                         [](const ::testing::TestParamInfo<StepCase>& info) { return std::string(info.param.name); });

// One mixed addition of the fixed-base path (ifma/fixed_base.cpp), with and without
// negating the table entry, from states at the wide bound and entries at the
// table's limb bound, against fixed_base.hpp's formulas evaluated by the
// reference. The entry's fourth lane is garbage, as the table loads leave it.
struct AddCase {
    const char* name;
    bool neg;
    bool extreme;  // state limbs at the wide maximum, entry limbs at 2^51 - 1
};

void PrintTo(const AddCase& c, std::ostream* os) { *os << c.name; }

class IfmaAdd : public Ifma, public ::testing::WithParamInterface<AddCase> {};

TEST_P(IfmaAdd, MatchesTheExtendedAdditionFormulas) {
    const AddCase& c = GetParam();
    std::mt19937_64 gen(c.neg ? 0xadd1 : 0xadd0);
    for (int round = 0; round < 4; ++round) {
        Lanes p{}, q{};
        for (auto& row : p.limb) {
            for (auto& w : row) w = c.extreme ? kWideMax - (gen() & 0xffff) : gen() & kM51;
        }
        for (auto& row : q.limb) {
            for (int l = 0; l < 3; ++l) row[l] = c.extreme ? kM51 - (gen() & 0xff) : gen() & kM51;
            row[3] = gen();
        }
        const Lanes out = x::ifma::probe::add_niels(p, q, c.neg);
        expect_wide(out, "add_niels");

        const Residue X = lane_value(p, 0), Y = lane_value(p, 1), T = lane_value(p, 2), Z = lane_value(p, 3);
        Residue ymx = lane_value(q, 0), ypx = lane_value(q, 1), xyd = lane_value(q, 2);
        if (c.neg) {  // -(x, y) = (-x, y)
            std::swap(ymx, ypx);
            xyd = -xyd;
        }
        const Residue A = (Y - X) * ymx, B = (Y + X) * ypx, C = T * xyd, D = Z;
        const Residue E = B - A, F = D - C, G = D + C, H = B + A;
        const Residue want[4] = {E * F, G * H, E * H, F * G};
        const char* names[4] = {"X3", "Y3", "T3", "Z3"};
        for (int l = 0; l < 4; ++l) {
            EXPECT_EQ(lane_value(out, l), want[l]) << names[l] << ", round " << round;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, IfmaAdd,
                         ::testing::Values(AddCase{"plain", false, false}, AddCase{"negated", true, false},
                                           AddCase{"plain_extreme", false, true},
                                           AddCase{"negated_extreme", true, true}),
                         [](const ::testing::TestParamInfo<AddCase>& info) { return std::string(info.param.name); });

#if defined(KESTRUNE_IFMA_MODEL)
// Built over the intrinsics model (tests/ifma_model): the gate opens on every
// CPU, under the name that tells reports this is the model.
TEST(IfmaGate, ModelBuildRunsEverywhereUnderItsOwnName) {
    EXPECT_TRUE(x::ifma_backend().supported());
    EXPECT_STREQ(x::ifma_backend().name, "ifma_model");
}
#endif

}  // namespace
