// Every scalar field type against the Residue reference: each operation at its documented bounds, encoding, inversion, chains.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "support/fermat.hpp"
#include "support/residue.hpp"
#if defined(__x86_64__)
#include "x25519/adx/field.hpp"
#endif
#include "x25519/backends.hpp"
#include "x25519/ladder.hpp"
#include "x25519/portable/field.hpp"
#include "x25519/x25519.hpp"
#include "x25519_test_support.hpp"

namespace kestrune::x25519::test {
namespace {

#if defined(__x86_64__)
using adx::AdxField;
#endif
using kestrune::test::Residue;
using portable::PortableField;

// ---------------------------------------------------------------- bounds tables

// Each field header names two input/output bounds, tight and loose; what they
// mean in limbs differs per type (FieldSpec<F>::within), the table of which
// operation takes and gives which is per type too.
enum class Bound { tight, loose, canonical };
enum class Op { add, sub, mul, sqr, mul_a24, to_bytes };

struct OpBounds {
    Op op;
    const char* name;
    bool binary;
    Bound in;   // what both operands must be within
    Bound out;  // what the result is promised to be within
};

template <class F>
struct FieldSpec;

template <class F>
struct Named {
    std::string name;
    F value;
};

constexpr std::uint64_t kOnes = ~std::uint64_t{0};

// ---- PortableField (portable/field.hpp): tight = every limb < 2^52, loose = every limb < 2^54.
template <>
struct FieldSpec<PortableField> {
    using F = PortableField;
    static constexpr OpBounds kOps[] = {
        {Op::add, "add", true, Bound::tight, Bound::loose},
        {Op::sub, "sub", true, Bound::tight, Bound::loose},
        {Op::mul, "mul", true, Bound::loose, Bound::tight},
        {Op::sqr, "sqr", false, Bound::loose, Bound::tight},
        {Op::mul_a24, "mul_a24", false, Bound::loose, Bound::tight},
        {Op::to_bytes, "to_bytes", false, Bound::loose, Bound::canonical},
    };
    static constexpr std::uint64_t kTightMax = (std::uint64_t{1} << 52) - 1;
    static constexpr std::uint64_t kLooseMax = (std::uint64_t{1} << 54) - 1;
    static constexpr std::uint64_t kM51 = (std::uint64_t{1} << 51) - 1;

    static bool supported() { return true; }
    static const char* missing() { return ""; }

    static const std::uint64_t (&words(const F& f))[5] { return f.limb; }
    static Residue value(const F& f) { return Residue::from_limbs(f.limb, 5, 51); }

    static bool within(const F& f, Bound b) {
        const std::uint64_t max = b == Bound::tight ? kTightMax : kLooseMax;
        for (std::uint64_t l : f.limb) {
            if (l > max) return false;
        }
        return true;
    }

    static F max_tight() { return limbs(kTightMax, kTightMax, kTightMax, kTightMax, kTightMax); }

    static F limbs(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d, std::uint64_t e) {
        return {{a, b, c, d, e}};
    }

    // Limb patterns at the edges of each bound (capped at its largest limb),
    // around multiples of p, and a few random ones; the tight and the loose set.
    static std::vector<Named<F>> edges() {
        std::vector<Named<F>> v;
        for (const std::uint64_t max : {kTightMax, kLooseMax}) {
            const std::string at = max == kTightMax ? " (tight cap)" : " (loose cap)";
            std::vector<Named<F>> set = {
                {"max all" + at, limbs(max, max, max, max, max)},
                {"max 0,2,4" + at, limbs(max, 0, max, 0, max)},
                {"max 1,3" + at, limbs(0, max, 0, max, 0)},
                {"max 4" + at, limbs(0, 0, 0, 0, max)},
                {"max 0" + at, limbs(max, 0, 0, 0, 0)},
                {"2^255-1", limbs(kM51, kM51, kM51, kM51, kM51)},
                {"p", limbs(kM51 - 18, kM51, kM51, kM51, kM51)},
                {"p-1", limbs(kM51 - 19, kM51, kM51, kM51, kM51)},
                {"2p in loose limbs" + at, limbs(2 * kM51 - 36, 2 * kM51, 2 * kM51, 2 * kM51, 2 * kM51)},
                // The largest value to_bytes' first carry pass can leave: limbs
                // 1..4 at 2^51 - 1 and limb 0 past 2^51 (2^255 + 132 at the
                // loose cap, 2^255 + 18 at the tight one), so q must see limb
                // 0's own carry.
                {"2^51-1 in 0..3, max 4" + at, limbs(kM51, kM51, kM51, kM51, max)},
                {"0", limbs(0, 0, 0, 0, 0)},
                {"1", limbs(1, 0, 0, 0, 0)},
            };
            if (max >= kLooseMax) {
                // 4p and 4p + 18 (the top of its class) in loose limbs.
                set.push_back({"4p", limbs(4 * kM51 - 72, 4 * kM51, 4 * kM51, 4 * kM51, 4 * kM51)});
                set.push_back({"4p+18", limbs(4 * kM51 - 54, 4 * kM51, 4 * kM51, 4 * kM51, 4 * kM51)});
            }
            Generator gen(0xf51);
            for (int i = 0; i < 8; ++i) {
                F f;
                for (std::uint64_t& l : f.limb) l = gen.next() % (max + 1);
                set.push_back({"random " + std::to_string(i) + at, f});
            }
            for (Named<F>& n : set) {
                for (std::uint64_t& l : n.value.limb) l = l > max ? max : l;
            }
            v.insert(v.end(), set.begin(), set.end());
        }
        return v;
    }

    // Uniform limbs under the bound's cap, or limbs drawn from its edges.
    static F random(std::mt19937_64& rng, Bound b) {
        const std::uint64_t max = b == Bound::tight ? kTightMax : kLooseMax;
        const std::uint64_t picks[] = {0, 1, 19, kM51 - 19, kM51, kM51 + 1, max - 1, max};
        F f;
        const bool uniform = rng() % 2 == 0;
        for (std::uint64_t& l : f.limb) l = uniform ? rng() & max : picks[rng() % 8];
        return f;
    }
};

// The adx field is x86-64 code.
#if defined(__x86_64__)
// ---- AdxField (adx/field.hpp): tight = h < 2^255 + 2^23, loose = any four limbs (h < 2^256).
template <>
struct FieldSpec<AdxField> {
    using F = AdxField;
    static constexpr OpBounds kOps[] = {
        {Op::add, "add", true, Bound::tight, Bound::loose},
        {Op::sub, "sub", true, Bound::tight, Bound::loose},
        {Op::mul, "mul", true, Bound::loose, Bound::tight},
        {Op::sqr, "sqr", false, Bound::loose, Bound::tight},
        {Op::mul_a24, "mul_a24", false, Bound::loose, Bound::tight},
        {Op::to_bytes, "to_bytes", false, Bound::loose, Bound::canonical},
    };
    static constexpr std::uint64_t kTop = std::uint64_t{1} << 63;

    static bool supported() { return adx_backend().supported(); }
    static const char* missing() { return "CPU lacks BMI2/ADX (CPUID.7.0:EBX bits 8, 19); the adx field cannot run here"; }

    static const std::uint64_t (&words(const F& f))[4] { return f.v; }
    static Residue value(const F& f) { return Residue::from_limbs(f.v, 4, 64); }

    static bool within(const F& f, Bound b) {
        if (b != Bound::tight) return true;
        return f.v[3] < kTop || (f.v[3] == kTop && f.v[2] == 0 && f.v[1] == 0 && f.v[0] < (std::uint64_t{1} << 23));
    }

    static F max_tight() { return {{(std::uint64_t{1} << 23) - 1, 0, 0, kTop}}; }

    // Inputs at the limb and carry boundaries. Every 256-bit value is a valid
    // (loose) element of this type, so the table covers the whole range's edges.
    static std::vector<Named<F>> edges() {
        return {
            {"0", {{0, 0, 0, 0}}},
            {"1", {{1, 0, 0, 0}}},
            {"2", {{2, 0, 0, 0}}},
            {"19", {{19, 0, 0, 0}}},
            {"37", {{37, 0, 0, 0}}},
            {"38", {{38, 0, 0, 0}}},
            {"2^64-1", {{kOnes, 0, 0, 0}}},
            {"2^64", {{0, 1, 0, 0}}},
            {"2^128-1", {{kOnes, kOnes, 0, 0}}},
            {"2^192-1", {{kOnes, kOnes, kOnes, 0}}},
            {"2^192", {{0, 0, 0, 1}}},
            {"p-1", {{kOnes - 19, kOnes, kOnes, kOnes >> 1}}},
            {"p", {{kOnes - 18, kOnes, kOnes, kOnes >> 1}}},
            {"p+1", {{kOnes - 17, kOnes, kOnes, kOnes >> 1}}},
            {"2^255-1", {{kOnes, kOnes, kOnes, kOnes >> 1}}},
            {"2^255", {{0, 0, 0, kTop}}},
            {"2^255+18", {{18, 0, 0, kTop}}},
            {"2^255+19", {{19, 0, 0, kTop}}},
            {"2p-1", {{kOnes - 38, kOnes, kOnes, kOnes}}},
            {"2p", {{kOnes - 37, kOnes, kOnes, kOnes}}},
            {"2p+1", {{kOnes - 36, kOnes, kOnes, kOnes}}},
            {"2^256-2", {{kOnes - 1, kOnes, kOnes, kOnes}}},
            {"2^256-1", {{kOnes, kOnes, kOnes, kOnes}}},
            {"limb3 only", {{0, 0, 0, kOnes}}},
            {"limbs 0,2 ones", {{kOnes, 0, kOnes, 0}}},
            {"limbs 1,3 ones", {{0, kOnes, 0, kOnes}}},
            {"0xaa..", {{0xaaaaaaaaaaaaaaaa, 0xaaaaaaaaaaaaaaaa, 0xaaaaaaaaaaaaaaaa, 0xaaaaaaaaaaaaaaaa}}},
            {"0x55..", {{0x5555555555555555, 0x5555555555555555, 0x5555555555555555, 0x5555555555555555}}},
            {"2^63 each limb", {{kTop, kTop, kTop, kTop}}},
            // The largest tight value, and a + b of two of them carries out of limb 3.
            {"2^255+2^23-1", {{(std::uint64_t{1} << 23) - 1, 0, 0, kTop}}},
            {"2^255+2^23-2", {{(std::uint64_t{1} << 23) - 2, 0, 0, kTop}}},
            // Multiplied by 2^256-1, these leave the low four limbs of the first
            // fold at 2^256 - 2 and 2^256 - 3 (a = (38 - d) / 37 mod 2^256 for d = 2, 3):
            // the second fold then starts from bit 255 set and all lower bits ones.
            {"mul fold d=2", {{0xeb3e45306eb3e454, 0x3e45306eb3e45306, 0x45306eb3e45306eb, 0x306eb3e45306eb3e}}},
            {"mul fold d=3", {{0xd67c8a60dd67c8a7, 0x7c8a60dd67c8a60d, 0x8a60dd67c8a60dd6, 0x60dd67c8a60dd67c}}},
            // a = -1 / 121665 mod 2^256: 121665 * a = 49470 * 2^256 + (2^256 - 1), the
            // largest top fold mul_a24 meets on a value this close to its limit.
            {"a24 fold max", {{0x8a0dfbee3b8f4b3f, 0x6e070a5abe3a0b75, 0x466ac6cfc676e57d, 0x681805560a52a9c6}}},
        };
    }

    // Uniform values, and values whose limbs come from a small boundary set
    // (0, 1, 2^63, 2^64-1, ...) or that sit a few units away from p, 2p, 2^256.
    // For tight, a loose draw is pulled into the tight range: mostly by
    // clearing bit 255, sometimes onto [2^255, 2^255 + 2^23), the range's top.
    static F random(std::mt19937_64& rng, Bound b) {
        static const std::uint64_t kLimbs[] = {0, 1, 19, 38, kTop - 1, kTop, kOnes - 38, kOnes - 1, kOnes};
        static const std::vector<Named<F>> values = edges();
        F f{};
        switch (rng() % 3) {
            case 0:
                for (auto& l : f.v) l = rng();
                break;
            case 1:
                for (auto& l : f.v) l = kLimbs[rng() % (sizeof(kLimbs) / sizeof(kLimbs[0]))];
                break;
            default: {
                f = values[rng() % values.size()].value;
                // Nudge by up to +-64 in limb 0, borrowing/carrying through the rest.
                const std::uint64_t delta = rng() % 64;
                if (rng() & 1) {
                    std::uint64_t old = f.v[0];
                    f.v[0] += delta;
                    for (int i = 1; i < 4 && f.v[i - 1] < old; ++i) old = f.v[i]++;
                } else {
                    std::uint64_t old = f.v[0];
                    f.v[0] -= delta;
                    for (int i = 1; i < 4 && f.v[i - 1] > old; ++i) old = f.v[i]--;
                }
            }
        }
        if (b == Bound::tight && !within(f, Bound::tight)) {
            if (rng() % 4) {
                f.v[3] &= kTop - 1;
            } else {
                f = {{f.v[0] & ((std::uint64_t{1} << 23) - 1), 0, 0, kTop}};
            }
        }
        return f;
    }
};
#endif  // __x86_64__

// ---------------------------------------------------------------- helpers

template <class F>
F apply(Op op, const F& a, const F& b) {
    switch (op) {
        case Op::add: return add(a, b);
        case Op::sub: return sub(a, b);
        case Op::mul: return mul(a, b);
        case Op::sqr: return sqr(a);
        case Op::mul_a24: return mul_a24(a);
        case Op::to_bytes: break;
    }
    return a;  // to_bytes: the comparison below encodes it
}

Residue reference(Op op, const Residue& a, const Residue& b) {
    switch (op) {
        case Op::add: return a + b;
        case Op::sub: return a - b;
        case Op::mul: return a * b;
        case Op::sqr: return a * a;
        case Op::mul_a24: return a * Residue(121665);
        case Op::to_bytes: break;
    }
    return a;
}

template <class F>
Octets bytes_of(const F& f) {
    Octets o;
    f.to_bytes(o.data());
    return o;
}

Octets bytes_of(const Residue& r) {
    Octets o;
    const auto a = r.octets();
    std::copy(a.begin(), a.end(), o.begin());
    return o;
}

// Raw limbs, for failure messages.
template <class F>
std::string show(const F& f) {
    std::string s;
    char buf[32];
    const auto& words = FieldSpec<F>::words(f);
    for (std::uint64_t l : words) {
        std::snprintf(buf, sizeof buf, "%s%llx", s.empty() ? "{" : ", ", static_cast<unsigned long long>(l));
        s += buf;
    }
    return s + "}";
}

// op(a, b) against the reference, compared after to_bytes (so to_bytes must be
// canonical), and the result within the bound the table promises.
template <class F>
::testing::AssertionResult agrees(const OpBounds& op, const F& a, const F& b) {
    using Spec = FieldSpec<F>;
    const F got = apply(op.op, a, b);
    const Octets want = bytes_of(reference(op.op, Spec::value(a), Spec::value(b)));
    const char* fault = nullptr;
    if (bytes_of(got) != want) {
        fault = "disagrees with the reference";
    } else if (op.out != Bound::canonical && !Spec::within(got, op.out)) {
        fault = op.out == Bound::tight ? "is not tight" : "is not loose";
    }
    if (!fault) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << op.name << "(" << show(a) << (op.binary ? ", " + show(b) : std::string())
                                         << ") = " << show(got) << " " << fault << "; want " << to_hex(want);
}

// ---------------------------------------------------------------- the typed suite

template <class F>
class Field : public ::testing::Test {
protected:
    using Spec = FieldSpec<F>;
    void SetUp() override {
        if (!Spec::supported()) GTEST_SKIP() << Spec::missing();
    }
};

struct FieldNames {
    template <class F>
    static std::string GetName(int) {
        if (std::is_same<F, PortableField>::value) return "portable";
#if defined(__x86_64__)
        if (std::is_same<F, AdxField>::value) return "adx";
#endif
        return "unnamed";
    }
};

#if defined(__x86_64__)
using FieldTypes = ::testing::Types<PortableField, AdxField>;
#else
using FieldTypes = ::testing::Types<PortableField>;
#endif
TYPED_TEST_SUITE(Field, FieldTypes, FieldNames);

// Every operation on every pair of edge values its input bound admits: an
// overflowing column or a lost carry shows up here.
TYPED_TEST(Field, EveryOperationMatchesTheReferenceOnEdgeValues) {
    using Spec = FieldSpec<TypeParam>;
    const auto all = Spec::edges();
    for (const OpBounds& op : Spec::kOps) {
        std::vector<Named<TypeParam>> values;
        for (const auto& v : all) {
            if (Spec::within(v.value, op.in)) values.push_back(v);
        }
        ASSERT_GT(values.size(), 8u) << op.name << ": the edge table leaves too few admissible inputs";
        for (const auto& a : values) {
            if (!op.binary) {
                EXPECT_TRUE(agrees(op, a.value, a.value)) << "a = " << a.name;
                continue;
            }
            for (const auto& b : values) {
                EXPECT_TRUE(agrees(op, a.value, b.value)) << "a = " << a.name << ", b = " << b.name;
            }
        }
    }
}

TYPED_TEST(Field, EveryOperationMatchesTheReferenceOnRandomValues) {
    using Spec = FieldSpec<TypeParam>;
    for (const OpBounds& op : Spec::kOps) {
        std::uint64_t seed = 0xcbf29ce484222325u;  // FNV-1a of the name: one stream per op
        for (const char* c = op.name; *c; ++c) seed = (seed ^ static_cast<unsigned char>(*c)) * 0x100000001b3u;
        std::mt19937_64 rng(seed);
        for (int i = 0; i < 5000; ++i) {
            const TypeParam a = Spec::random(rng, op.in);
            const TypeParam b = Spec::random(rng, op.in);
            ASSERT_TRUE(Spec::within(a, op.in) && Spec::within(b, op.in)) << "the generator broke the bound";
            ASSERT_TRUE(agrees(op, a, b)) << "case " << i;
        }
    }
}

TYPED_TEST(Field, SqrAgreesWithMulOnRandomLooseInputs) {
    using Spec = FieldSpec<TypeParam>;
    std::mt19937_64 rng(0x5c7);
    for (int i = 0; i < 10000; ++i) {
        const TypeParam a = Spec::random(rng, Bound::loose);
        ASSERT_EQ(bytes_of(sqr(a)), bytes_of(mul(a, a))) << show(a);
    }
}

// ---- encoding

// from_bytes drops bit 255 and keeps non-canonical values (p .. 2^255 - 1) as
// a tight element; to_bytes then reduces them.
TYPED_TEST(Field, FromBytesDropsBit255AndToBytesReduces) {
    using Spec = FieldSpec<TypeParam>;
    struct Case {
        std::string name;
        Octets in;
        Octets out;
    };
    std::vector<Case> cases = {{"9", small_int(9), small_int(9)}};
    for (unsigned i = 0; i <= 18; ++i) cases.push_back({"p+" + std::to_string(i), p_plus(i), small_int(i)});
    const std::size_t n = cases.size();
    for (std::size_t i = 0; i < n; ++i) {
        Case high = cases[i];
        high.in[31] |= 0x80;
        high.name += " with bit 255";
        cases.push_back(high);
    }
    for (const Case& c : cases) {
        const TypeParam f = TypeParam::from_bytes(c.in.data());
        EXPECT_EQ(bytes_of(f), c.out) << c.name;
        EXPECT_TRUE(Spec::within(f, Bound::tight)) << c.name << ": from_bytes gave " << show(f);
    }
}

TYPED_TEST(Field, CanonicalBytesRoundTrip) {
    using Spec = FieldSpec<TypeParam>;
    Generator gen(0xb17e5);
    for (int i = 0; i < 1000; ++i) {
        Octets in = gen.octets();
        in[31] &= 0x7f;
        if (in[31] == 0x7f) in[31] = 0x7e;  // stay below p
        EXPECT_EQ(bytes_of(TypeParam::from_bytes(in.data())), in);
    }
    // The encoding of any element, read back, encodes the same.
    std::mt19937_64 rng(7);
    for (int i = 0; i < 2000; ++i) {
        const TypeParam f = Spec::random(rng, Bound::loose);
        const Octets canonical = bytes_of(f);
        EXPECT_EQ(bytes_of(TypeParam::from_bytes(canonical.data())), canonical) << show(f);
    }
}

// ---- the code written once over the field type: inversion, swap, the ladder step

TYPED_TEST(Field, InvertGivesTheInverseAndMapsZeroToZero) {
    using Spec = FieldSpec<TypeParam>;
    // Both inversions written over the field type: Fermat's power chain and
    // the divsteps one through the octet encoding.
    struct Inversion {
        const char* name;
        TypeParam (*invert)(const TypeParam&);
    };
    const Inversion inversions[] = {
        {"fermat", &kestrune::x25519::invert_fermat<TypeParam>},
        {"divsteps", &kestrune::x25519::invert_divsteps<TypeParam>},
    };
    for (const Inversion& inversion : inversions) {
        SCOPED_TRACE(inversion.name);
        const auto invert = inversion.invert;
        std::mt19937_64 rng(0x1a7);
        for (int i = 0; i < 64; ++i) {
            const TypeParam z = Spec::random(rng, Bound::loose);
            const Residue zr = Spec::value(z);
            const TypeParam inv = invert(z);
            EXPECT_EQ(bytes_of(mul(z, inv)), zr.is_zero() ? Octets{} : small_int(1)) << show(z);
            EXPECT_EQ(bytes_of(inv), bytes_of(zr.fermat_inverse())) << show(z);
        }
        EXPECT_EQ(bytes_of(invert(TypeParam::zero())), Octets{});
        // Every edge value congruent to 0 (p, 2p, 4p in some representation) inverts to 0.
        for (const auto& e : Spec::edges()) {
            if (Spec::value(e.value).is_zero()) {
                EXPECT_EQ(bytes_of(invert(e.value)), Octets{}) << e.name;
            }
        }
        // p - 1 = -1 is its own inverse.
        const Octets minus_one = bytes_of(-Residue(1));
        EXPECT_EQ(bytes_of(invert(TypeParam::from_bytes(minus_one.data()))), minus_one);
    }
}

TYPED_TEST(Field, CswapSwapsOnlyUnderTheFullMask) {
    using Spec = FieldSpec<TypeParam>;
    const auto edges = Spec::edges();
    const TypeParam a0 = edges[1].value, b0 = edges[edges.size() - 1].value;
    ASSERT_NE(std::memcmp(&a0, &b0, sizeof a0), 0);
    TypeParam a = a0, b = b0;
    cswap(0, a, b);
    EXPECT_EQ(std::memcmp(&a, &a0, sizeof a), 0);
    EXPECT_EQ(std::memcmp(&b, &b0, sizeof b), 0);
    cswap(~ct::Mask{0}, a, b);
    EXPECT_EQ(std::memcmp(&a, &b0, sizeof a), 0);
    EXPECT_EQ(std::memcmp(&b, &a0, sizeof b), 0);
}

// The ladder step's exact data flow (RFC 7748 section 5), compared with the
// reference after every step, started from the largest values the ladder can
// hand it: x_1 the largest from_bytes output, the other coordinates at the
// tight limit.
TYPED_TEST(Field, LadderStepFromMaximalValues) {
    using Spec = FieldSpec<TypeParam>;
    Octets all_ones;
    all_ones.fill(0xff);
    const TypeParam max_u = TypeParam::from_bytes(all_ones.data());
    const TypeParam max_tight = Spec::max_tight();
    ASSERT_TRUE(Spec::within(max_tight, Bound::tight));
    TypeParam x1 = max_u, x2 = max_tight, z2 = max_tight, x3 = max_tight, z3 = max_tight;
    const Residue rx1 = Spec::value(max_u);
    Residue rx2 = Spec::value(max_tight), rz2 = rx2, rx3 = rx2, rz3 = rx2;
    const Residue a24(121665);
    for (int step = 0; step < 64; ++step) {
        const TypeParam A = add(x2, z2), AA = sqr(A), B = sub(x2, z2), BB = sqr(B), E = sub(AA, BB);
        const TypeParam C = add(x3, z3), D = sub(x3, z3), DA = mul(D, A), CB = mul(C, B);
        x3 = sqr(add(DA, CB));
        z3 = mul(x1, sqr(sub(DA, CB)));
        x2 = mul(AA, BB);
        z2 = mul(E, add(AA, mul_a24(E)));

        const Residue rA = rx2 + rz2, rAA = rA * rA, rB = rx2 - rz2, rBB = rB * rB, rE = rAA - rBB;
        const Residue rC = rx3 + rz3, rD = rx3 - rz3, rDA = rD * rA, rCB = rC * rB;
        const Residue s = rDA + rCB, d = rDA - rCB;
        rx3 = s * s;
        rz3 = rx1 * (d * d);
        rx2 = rAA * rBB;
        rz2 = rE * (rAA + rE * a24);

        ASSERT_EQ(bytes_of(x2), bytes_of(rx2)) << "step " << step;
        ASSERT_EQ(bytes_of(z2), bytes_of(rz2)) << "step " << step;
        ASSERT_EQ(bytes_of(x3), bytes_of(rx3)) << "step " << step;
        ASSERT_EQ(bytes_of(z3), bytes_of(rz3)) << "step " << step;
    }
}

// Random programs over a small register file seeded with edge values: every
// operation consumes the lazily reduced outputs of the others, within the
// bounds table (a draw that would hand an operation an input outside its
// bound multiplies instead).
TYPED_TEST(Field, RandomOperationSequences) {
    using Spec = FieldSpec<TypeParam>;
    std::mt19937_64 rng(2024);
    constexpr int kRegs = 6;
    const auto values = Spec::edges();
    const OpBounds& mul_op = Spec::kOps[2];
    ASSERT_EQ(mul_op.op, Op::mul);
    for (int program = 0; program < 20; ++program) {
        TypeParam reg[kRegs];
        Residue ref[kRegs];
        for (int i = 0; i < kRegs; ++i) {
            reg[i] = values[rng() % values.size()].value;
            ref[i] = Spec::value(reg[i]);
        }
        for (int step = 0; step < 200; ++step) {
            const OpBounds* op = &Spec::kOps[rng() % 5];  // the arithmetic ones
            const int d = static_cast<int>(rng() % kRegs), s1 = static_cast<int>(rng() % kRegs),
                      s2 = static_cast<int>(rng() % kRegs);
            if (!(Spec::within(reg[s1], op->in) && Spec::within(reg[s2], op->in))) op = &mul_op;
            ASSERT_TRUE(Spec::within(reg[s1], op->in) && Spec::within(reg[s2], op->in))
                << "a register left every bound: " << show(reg[s1]) << ", " << show(reg[s2]);
            reg[d] = apply(op->op, reg[s1], reg[s2]);
            ref[d] = reference(op->op, ref[s1], ref[s2]);
            ASSERT_EQ(bytes_of(reg[d]), bytes_of(ref[d])) << "program " << program << " step " << step << " " << op->name;
            ASSERT_TRUE(Spec::within(reg[d], op->out)) << op->name << " -> " << show(reg[d]);
        }
    }
}

}  // namespace
}  // namespace kestrune::x25519::test
