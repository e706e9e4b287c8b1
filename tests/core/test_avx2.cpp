// Direct tests of the AVX2 vector field (four lanes, radix 2^25.5), its ladder step and its fixed-base lookup and addition at their limb bounds, against the portable radix-2^51 field as reference.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "avx2_probe.hpp"
#include "x25519/backends.hpp"
#include "x25519/fixed_base.hpp"
#include "x25519/portable/field.hpp"

namespace {

namespace x = kestrune::x25519;
using x::avx2::Lanes;
using x::portable::PortableField;

// ---------------------------------------------------------------------------
// Reference: residues as radix-2^51 elements (the portable field, checked on
// its own against RFC 7748 and libsodium), compared through their canonical
// encodings. Nothing here knows about radix 2^25.5 or the carry schedule.
// ---------------------------------------------------------------------------
using Bytes = std::array<std::uint8_t, 32>;

PortableField small(std::uint64_t v) {
    // v < 2^64 as two radix-2^51 limbs: tight.
    return {{v & ((std::uint64_t{1} << 51) - 1), v >> 51, 0, 0, 0}};
}

PortableField power_of_two(int e) {
    std::uint8_t b[32] = {};
    b[e / 8] = static_cast<std::uint8_t>(1u << (e % 8));
    return PortableField::from_bytes(b);
}

// mul() returns tight elements, so every sum below is of two tight ones.
PortableField fadd(const PortableField& a, const PortableField& b) {
    return x::portable::mul(x::portable::add(a, b), PortableField::one());
}
PortableField fsub(const PortableField& a, const PortableField& b) {
    return x::portable::mul(x::portable::sub(a, b), PortableField::one());
}
PortableField fmul(const PortableField& a, const PortableField& b) { return x::portable::mul(a, b); }

std::string hex(const PortableField& a) {
    std::uint8_t b[32];
    a.to_bytes(b);
    std::string s;
    char buf[3];
    for (int i = 31; i >= 0; --i) {
        std::snprintf(buf, sizeof buf, "%02x", b[i]);
        s += buf;
    }
    return s;
}

// Limb i has weight 2^ceil(25.5 i).
int weight(int i) { return (51 * i + 1) / 2; }

// The residue that ten limbs (any size below 2^64) stand for.
PortableField value(const std::uint64_t limb[10]) {
    PortableField r = PortableField::zero();
    for (int i = 0; i < 10; ++i) r = fadd(r, fmul(small(limb[i]), power_of_two(weight(i))));
    return r;
}

PortableField lane_value(const Lanes& a, int lane) {
    std::uint64_t l[10];
    for (int i = 0; i < 10; ++i) l[i] = a.limb[i][lane];
    return value(l);
}

using Limbs = std::array<std::uint64_t, 10>;

void set_lane(Lanes& a, int lane, const Limbs& l) {
    for (int i = 0; i < 10; ++i) a.limb[i][lane] = l[i];
}

// ---------------------------------------------------------------------------
// The bounds field.hpp states, per limb (w_i = 26 even, 25 odd).
// ---------------------------------------------------------------------------
std::uint64_t full(int i) { return (std::uint64_t{1} << (i & 1 ? 25 : 26)) - 1; }
std::uint64_t tight_max(int i) { return full(i) + (std::uint64_t{1} << 17); }          // < 2^w + 2^17
std::uint64_t loose_max(int i) { return 3 * (full(i) + 1) + (std::uint64_t{1} << 17) - 1; }  // < 3 2^w + 2^17

Limbs limbs_of(std::uint64_t (*f)(int)) {
    Limbs l;
    for (int i = 0; i < 10; ++i) l[i] = f(i);
    return l;
}

// 2^255 - 1 - low_offset: p for 18, p - 1 for 19.
Limbs p_limbs(std::uint64_t low_offset) {
    Limbs l = limbs_of(full);
    l[0] -= low_offset;
    return l;
}

// Every limb of every lane at most bound(i): tight_max or loose_max.
void expect_limbs_within(const Lanes& a, std::uint64_t (*bound)(int), const char* what) {
    for (int l = 0; l < 4; ++l) {
        for (int i = 0; i < 10; ++i) EXPECT_LE(a.limb[i][l], bound(i)) << what << ": limb " << i << ", lane " << l;
    }
}
void expect_tight(const Lanes& a, const char* what) { expect_limbs_within(a, tight_max, what); }
void expect_loose(const Lanes& a, const char* what) { expect_limbs_within(a, loose_max, what); }

Lanes uniform(const Limbs& l) {
    Lanes a;
    for (int lane = 0; lane < 4; ++lane) set_lane(a, lane, l);
    return a;
}

// Multiplicands at the edges: every limb at the loose maximum (what the
// ladder's sums and differences can reach), the tight maximum, residues next
// to 0, p and 2^255, and random loose limbs -- a different one per lane.
std::vector<Lanes> operand_cases() {
    const Limbs zero{}, one = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Limbs top_only{};
    top_only[9] = loose_max(9);
    Limbs low_only{};
    low_only[0] = loose_max(0);

    std::vector<Lanes> v;
    v.push_back(uniform(limbs_of(loose_max)));
    Lanes a{};
    set_lane(a, 0, limbs_of(tight_max));
    set_lane(a, 1, p_limbs(18));       // p
    set_lane(a, 2, p_limbs(19));       // p - 1
    set_lane(a, 3, limbs_of(full));    // 2^255 - 1
    v.push_back(a);
    set_lane(a, 0, zero);
    set_lane(a, 1, one);
    set_lane(a, 2, top_only);
    set_lane(a, 3, low_only);
    v.push_back(a);
    std::mt19937_64 gen(0xa2a2);
    for (int n = 0; n < 5; ++n) {
        for (int i = 0; i < 10; ++i) {
            for (int l = 0; l < 4; ++l) a.limb[i][l] = gen() % (loose_max(i) + 1);
        }
        v.push_back(a);
    }
    return v;
}

// Eight cases of random limbs, each (random >> drop) >> (0 .. spread - 1): the
// widths vary per limb, up to 64 - drop bits.
void add_random_cases(std::vector<Lanes>& cases, std::uint64_t seed, int drop, int spread) {
    std::mt19937_64 gen(seed);
    for (int n = 0; n < 8; ++n) {
        Lanes a;
        for (auto& row : a.limb) {
            for (auto& w : row) w = (gen() >> drop) >> (gen() % spread);
        }
        cases.push_back(a);
    }
}

class Avx2 : public ::testing::Test {
protected:
    void SetUp() override {
        if (!x::avx2_backend().supported()) {
            GTEST_SKIP() << "this CPU (or its OS) lacks AVX2 with the YMM state saved; the vector field cannot run";
        }
    }
};

// ---------------------------------------------------------------------------

// Whatever the input limbs (below 2^63, as carry() is documented to take), one
// carry keeps the residue and returns tight limbs: the ten-vector carry and
// the one on pairs (mul_pair's), whose chains and crossing carries differ.
struct CarryCase {
    const char* name;
    Lanes (*carry)(const Lanes&);
};

void PrintTo(const CarryCase& c, std::ostream* os) { *os << c.name; }

class Avx2Carry : public Avx2, public ::testing::WithParamInterface<CarryCase> {};

TEST_P(Avx2Carry, KeepsTheValueAndReturnsTightLimbs) {
    constexpr std::uint64_t kAny = (std::uint64_t{1} << 63) - 1;
    Limbs all_any;
    all_any.fill(kAny);
    std::vector<Lanes> cases = {uniform(all_any), uniform(limbs_of(loose_max)), uniform(Limbs{})};
    Lanes a{};
    Limbs ends{};
    ends[0] = kAny;
    ends[9] = kAny;
    set_lane(a, 0, ends);                       // carries out of both ends
    Limbs wrap = limbs_of(full);
    wrap[9] += 1;
    set_lane(a, 1, wrap);                       // 2^255 + ...: the top carry re-enters as 19
    set_lane(a, 2, p_limbs(18));                // p
    Limbs alternate{};
    for (int i = 1; i < 10; i += 2) alternate[i] = kAny;
    set_lane(a, 3, alternate);
    cases.push_back(a);
    // Around limbs 4 and 9, whose carries cross over in the pair form.
    Limbs both{};
    both[4] = both[9] = kAny;
    set_lane(a, 0, both);                       // both crossing carries at once
    Limbs into5{};
    into5[4] = kAny;
    into5[5] = full(5);
    set_lane(a, 1, into5);                      // limb 4's carry onto a full limb 5
    Limbs into0{};
    into0[9] = kAny;
    into0[0] = full(0);
    set_lane(a, 2, into0);                      // 19 times limb 9's onto a full limb 0
    Limbs before{};
    before[3] = before[8] = kAny;
    set_lane(a, 3, before);                     // the last links before the crossing
    cases.push_back(a);
    add_random_cases(cases, 0xca77, 1, 40);
    for (const Lanes& in : cases) {
        const Lanes out = GetParam().carry(in);
        expect_tight(out, "carry");
        for (int l = 0; l < 4; ++l) EXPECT_EQ(hex(lane_value(out, l)), hex(lane_value(in, l))) << "lane " << l;
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, Avx2Carry,
                         ::testing::Values(CarryCase{"limbs", x::avx2::probe::carry},
                                           CarryCase{"pairs", x::avx2::probe::carry_pairs}),
                         [](const ::testing::TestParamInfo<CarryCase>& info) { return std::string(info.param.name); });

// One round of carries on limbs below 2^47 (the ladder's AA + a24 E stays
// below 2^44.6) keeps the residue and returns loose limbs, fit to multiply.
TEST_F(Avx2, CarryOnceKeepsTheValueAndReturnsLooseLimbs) {
    constexpr std::uint64_t kTop = (std::uint64_t{1} << 47) - 1;
    Limbs all_top;
    all_top.fill(kTop);
    std::vector<Lanes> cases = {uniform(all_top), uniform(limbs_of(tight_max)), uniform(Limbs{})};
    Lanes a{};
    Limbs ends{};
    ends[9] = kTop;  // the largest carry out of limb 9, re-entering limb 0 times 19
    ends[0] = full(0);
    set_lane(a, 0, ends);
    set_lane(a, 1, p_limbs(18));
    Limbs alternate{};
    for (int i = 0; i < 10; i += 2) alternate[i] = kTop;
    set_lane(a, 2, alternate);
    Limbs odd_top{};
    for (int i = 1; i < 10; i += 2) odd_top[i] = kTop;
    set_lane(a, 3, odd_top);
    cases.push_back(a);
    add_random_cases(cases, 0xc1, 17, 30);
    for (const Lanes& in : cases) {
        const Lanes out = x::avx2::probe::carry_once(in);
        expect_loose(out, "carry_once");
        for (int l = 0; l < 4; ++l) EXPECT_EQ(hex(lane_value(out, l)), hex(lane_value(in, l))) << "lane " << l;
    }
}

// mul and sqr against the reference, lane by lane, from operands at the loose
// bound (where 19 b_j comes closest to 2^32 and the column sums to 2^63).
TEST_F(Avx2, MulAndSqrMatchTheReferenceAtTheOperandBounds) {
    const std::vector<Lanes> cases = operand_cases();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        for (std::size_t j = 0; j < cases.size(); ++j) {
            const Lanes prod = x::avx2::probe::mul(cases[i], cases[j]);
            expect_tight(prod, "mul");
            for (int l = 0; l < 4; ++l) {
                const PortableField want = fmul(lane_value(cases[i], l), lane_value(cases[j], l));
                EXPECT_EQ(hex(lane_value(prod, l)), hex(want)) << "cases " << i << " x " << j << ", lane " << l;
            }
        }
        const Lanes sq = x::avx2::probe::sqr(cases[i]);
        expect_tight(sq, "sqr");
        for (int l = 0; l < 4; ++l) {
            const PortableField v = lane_value(cases[i], l);
            EXPECT_EQ(hex(lane_value(sq, l)), hex(fmul(v, v))) << "case " << i << ", lane " << l;
        }
    }
}

// mul_pair: lanes 1 and 3 are products of loose operands at their bounds,
// lanes 0 and 2 the passed (tight) values, whatever lanes 0 and 2 of the
// operands hold.
TEST_F(Avx2, MulPairMatchesTheReferenceInLanesOneAndThree) {
    const std::vector<Lanes> cases = operand_cases();
    const Lanes pass = operand_cases()[1];
    for (std::size_t i = 0; i < cases.size(); ++i) {
        for (std::size_t j = 0; j < cases.size(); ++j) {
            const Lanes out = x::avx2::probe::mul_pair(cases[i], cases[j], pass);
            expect_tight(out, "mul_pair");
            for (int l = 0; l < 4; ++l) {
                const PortableField want =
                    l & 1 ? fmul(lane_value(cases[i], l), lane_value(cases[j], l)) : lane_value(pass, l);
                EXPECT_EQ(hex(lane_value(out, l)), hex(want)) << "cases " << i << " x " << j << ", lane " << l;
            }
        }
    }
}

// A product's tight output is a valid operand again: a chain of squarings and
// multiplications, as the ladder runs them back to back.
TEST_F(Avx2, ProductsChainAsOperands) {
    Lanes a = operand_cases()[1];
    const Lanes b = operand_cases()[3];
    PortableField want[4];
    for (int l = 0; l < 4; ++l) want[l] = lane_value(a, l);
    for (int n = 0; n < 20; ++n) {
        a = n % 3 == 2 ? x::avx2::probe::mul(a, b) : x::avx2::probe::sqr(a);
        expect_tight(a, "chain");
        for (int l = 0; l < 4; ++l) want[l] = n % 3 == 2 ? fmul(want[l], lane_value(b, l)) : fmul(want[l], want[l]);
    }
    for (int l = 0; l < 4; ++l) EXPECT_EQ(hex(lane_value(a, l)), hex(want[l])) << "lane " << l;
}

// One ladder step (RFC 7748 section 5), with and without the swap, from tight
// states (random, or every limb at the tight maximum), against the formulas
// evaluated by the reference.
struct StepCase {
    const char* name;
    bool swap;
    bool extreme;  // state limbs at the tight maximum instead of random residues
};

void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

class Avx2Step : public Avx2, public ::testing::WithParamInterface<StepCase> {};

TEST_P(Avx2Step, MatchesTheRfcFormulas) {
    const StepCase& c = GetParam();
    std::mt19937_64 gen(c.swap ? 0x5a : 0xa5);
    for (int round = 0; round < 4; ++round) {
        Lanes s{};
        for (int i = 0; i < 10; ++i) {
            for (int l = 0; l < 4; ++l) s.limb[i][l] = c.extreme ? tight_max(i) - (gen() & 0xff) : gen() & full(i);
        }
        Limbs x1{};
        for (int i = 0; i < 10; ++i) x1[i] = gen() & full(i);
        if (round == 0) x1 = p_limbs(18);  // u = p, i.e. 0 mod p

        const Lanes out = x::avx2::probe::ladder_step(s, c.swap, x1.data());
        expect_tight(out, "ladder_step");

        PortableField x2 = lane_value(s, 0), z2 = lane_value(s, 1), x3 = lane_value(s, 2), z3 = lane_value(s, 3);
        if (c.swap) {
            std::swap(x2, x3);
            std::swap(z2, z3);
        }
        const PortableField u = value(x1.data());
        const PortableField A = fadd(x2, z2), AA = fmul(A, A), B = fsub(x2, z2), BB = fmul(B, B);
        const PortableField E = fsub(AA, BB), C = fadd(x3, z3), D = fsub(x3, z3);
        const PortableField DA = fmul(D, A), CB = fmul(C, B);
        const PortableField s_plus = fadd(DA, CB), s_minus = fsub(DA, CB);
        const PortableField want[4] = {
            fmul(AA, BB),                                  // x_2'
            fmul(E, fadd(AA, fmul(small(121665), E))),     // z_2'
            fmul(s_plus, s_plus),                          // x_3'
            fmul(u, fmul(s_minus, s_minus)),               // z_3'
        };
        const char* names[4] = {"x_2", "z_2", "x_3", "z_3"};
        for (int l = 0; l < 4; ++l) {
            EXPECT_EQ(hex(lane_value(out, l)), hex(want[l])) << names[l] << "', round " << round;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Avx2Step,
                         ::testing::Values(StepCase{"plain", false, false}, StepCase{"swapped", true, false},
                                           StepCase{"plain_extreme", false, true},
                                           StepCase{"swapped_extreme", true, true}),
                         [](const ::testing::TestParamInfo<StepCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The fixed-base path (avx2/addition.hpp).
// ---------------------------------------------------------------------------

// Every row's operand for every digit against the octet table: lanes (ymx,
// ypx, xyd, 1) of |e| 2^(5 row) B, with ymx and ypx exchanged and xyd negated
// for e < 0, the neutral point for 0; loose limbs, as the first product takes
// them. A wrong layout of the decoded table, an index off by one, a negation
// of the wrong word or a lost limb 8 or 9 shows here by row, digit and lane.
TEST_F(Avx2, TableOperandIsTheSignedMultipleForEveryRowAndDigit) {
    namespace fb = x::fixed_base_detail;
    const char* names[4] = {"ymx", "ypx", "xyd", "one"};
    for (int row = 0; row < fb::kDigits; ++row) {
        for (int e = -fb::kMultiples; e <= fb::kMultiples; ++e) {
            SCOPED_TRACE("row " + std::to_string(row) + ", digit " + std::to_string(e));
            const std::uint8_t* entry = e == 0 ? fb::kBaseIdentity : fb::kBaseTable[row][(e < 0 ? -e : e) - 1];
            PortableField want[4] = {PortableField::from_bytes(entry + 32), PortableField::from_bytes(entry),
                                     PortableField::from_bytes(entry + 64), PortableField::one()};
            if (e < 0) {  // -(x, y) = (-x, y)
                std::swap(want[0], want[1]);
                want[2] = fsub(PortableField::zero(), want[2]);
            }
            const Lanes got = x::avx2::probe::table_operand(row, e);
            expect_loose(got, "table_operand");
            for (int l = 0; l < 4; ++l) EXPECT_EQ(hex(lane_value(got, l)), hex(want[l])) << names[l];
            if (HasFailure()) return;
        }
    }
}

// One mixed addition against fixed_base.hpp's formulas evaluated by the
// reference, from tight states and loose operands: random residues, every
// limb near its bound (tight state, loose operand: the sums and differences
// inside then reach their largest values), and operands from the table as the
// loop passes them.
struct AddCase {
    const char* name;
    enum { random, extreme, table } operand;
};

void PrintTo(const AddCase& c, std::ostream* os) { *os << c.name; }

class Avx2Add : public Avx2, public ::testing::WithParamInterface<AddCase> {};

TEST_P(Avx2Add, MatchesTheExtendedAdditionFormulas) {
    const AddCase& c = GetParam();
    std::mt19937_64 gen(0xadd0 + c.operand);
    for (int round = 0; round < 8; ++round) {
        Lanes p{}, q{};
        for (int i = 0; i < 10; ++i) {
            for (int l = 0; l < 4; ++l) {
                p.limb[i][l] = c.operand == AddCase::extreme ? tight_max(i) - (gen() & 0xff) : gen() & full(i);
                q.limb[i][l] = c.operand == AddCase::extreme ? loose_max(i) - (gen() & 0xff) : gen() % (loose_max(i) + 1);
            }
        }
        if (c.operand == AddCase::table) {
            q = x::avx2::probe::table_operand(static_cast<int>(gen() % 51), static_cast<int>(gen() % 33) - 16);
        }
        const Lanes out = x::avx2::probe::add_niels(p, q);
        expect_tight(out, "add_niels");

        const PortableField X = lane_value(p, 0), Y = lane_value(p, 1), T = lane_value(p, 2), Z = lane_value(p, 3);
        const PortableField A = fmul(fsub(Y, X), lane_value(q, 0)), B = fmul(fadd(Y, X), lane_value(q, 1));
        const PortableField C = fmul(T, lane_value(q, 2)), D = fmul(Z, lane_value(q, 3));
        const PortableField E = fsub(B, A), F = fsub(D, C), G = fadd(D, C), H = fadd(B, A);
        const PortableField want[4] = {fmul(E, F), fmul(G, H), fmul(E, H), fmul(F, G)};
        const char* names[4] = {"X3", "Y3", "T3", "Z3"};
        for (int l = 0; l < 4; ++l) EXPECT_EQ(hex(lane_value(out, l)), hex(want[l])) << names[l] << ", round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Avx2Add,
                         ::testing::Values(AddCase{"random", AddCase::random}, AddCase{"extreme", AddCase::extreme},
                                           AddCase{"table", AddCase::table}),
                         [](const ::testing::TestParamInfo<AddCase>& info) { return std::string(info.param.name); });

}  // namespace
