// Direct tests of the radix-2^64 MULX/ADX field type against a bit-serial big-integer reference.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "x25519/backends.hpp"
#include "x25519/portable/field.hpp"
#include "x25519/adx/field.hpp"
#include "x25519/ladder.hpp"

namespace {

using kestrune::x25519::adx::AdxField;
using F = AdxField;
namespace x = kestrune::x25519;

// ---------------------------------------------------------------------------
// Reference: unsigned integers as 32-bit words, reduced mod p one bit at a time
// (shift in, subtract p when >= p). Deliberately shares nothing with the code
// under test: different word size, no folding by 38 or 19.
// ---------------------------------------------------------------------------
constexpr int kWords = 16;  // 512 bits: room for a full product
using Big = std::array<std::uint32_t, kWords>;

Big from_limbs(const std::uint64_t v[4]) {
    Big r{};
    for (int i = 0; i < 4; ++i) {
        r[2 * i] = static_cast<std::uint32_t>(v[i]);
        r[2 * i + 1] = static_cast<std::uint32_t>(v[i] >> 32);
    }
    return r;
}

Big big_p() {
    Big r{};
    r[0] = 0xffffffedu;  // 2^32 - 19
    for (int i = 1; i < 7; ++i) r[i] = 0xffffffffu;
    r[7] = 0x7fffffffu;
    return r;
}

bool geq(const Big& a, const Big& b) {
    for (int i = kWords - 1; i >= 0; --i) {
        if (a[i] != b[i]) return a[i] > b[i];
    }
    return true;
}

Big plus(const Big& a, const Big& b) {
    Big r{};
    std::uint64_t c = 0;
    for (int i = 0; i < kWords; ++i) {
        c += std::uint64_t{a[i]} + b[i];
        r[i] = static_cast<std::uint32_t>(c);
        c >>= 32;
    }
    return r;
}

Big minus(const Big& a, const Big& b) {  // requires a >= b
    Big r{};
    std::int64_t c = 0;
    for (int i = 0; i < kWords; ++i) {
        c += std::int64_t{a[i]} - b[i];
        r[i] = static_cast<std::uint32_t>(c);
        c = c < 0 ? -1 : 0;
    }
    return r;
}

Big times(const Big& a, const Big& b) {  // both < 2^256
    Big r{};
    for (int i = 0; i < 8; ++i) {
        std::uint64_t c = 0;
        for (int j = 0; j < 8; ++j) {
            c += std::uint64_t{a[i]} * b[j] + r[i + j];
            r[i + j] = static_cast<std::uint32_t>(c);
            c >>= 32;
        }
        r[i + 8] = static_cast<std::uint32_t>(c);
    }
    return r;
}

Big mod_p(const Big& a) {
    const Big p = big_p();
    Big r{};
    for (int bit = 32 * kWords - 1; bit >= 0; --bit) {
        for (int i = kWords - 1; i > 0; --i) r[i] = (r[i] << 1) | (r[i - 1] >> 31);
        r[0] = (r[0] << 1) | ((a[bit / 32] >> (bit % 32)) & 1);
        if (geq(r, p)) r = minus(r, p);
    }
    return r;
}

Big ref_add(const Big& a, const Big& b) { return mod_p(plus(a, b)); }
Big ref_sub(const Big& a, const Big& b) { return mod_p(plus(mod_p(a), minus(big_p(), mod_p(b)))); }
Big ref_mul(const Big& a, const Big& b) { return mod_p(times(a, b)); }
Big ref_sqr(const Big& a, const Big&) { return mod_p(times(a, a)); }
Big ref_mul_a24(const Big& a, const Big&) {
    Big k{};
    k[0] = 121665;
    return mod_p(times(a, k));
}
Big ref_identity(const Big& a, const Big&) { return mod_p(a); }

using Bytes = std::array<std::uint8_t, 32>;

Bytes bytes_of(const Big& canonical) {
    Bytes out{};
    for (int i = 0; i < 32; ++i) out[i] = static_cast<std::uint8_t>(canonical[i / 4] >> (8 * (i % 4)));
    return out;
}

Bytes bytes_of(const F& f) {
    Bytes out{};
    f.to_bytes(out.data());
    return out;
}

std::string hex(const F& f) {
    static const char* digits = "0123456789abcdef";
    std::string s = "0x";
    for (int i = 3; i >= 0; --i) {
        for (int n = 15; n >= 0; --n) s += digits[(f.v[i] >> (4 * n)) & 15];
        if (i) s += '_';
    }
    return s;
}

// ---------------------------------------------------------------------------
// Inputs at the limb and carry boundaries. Every 256-bit value is a valid
// element of this type, so the table covers the whole range's edges.
// ---------------------------------------------------------------------------
constexpr std::uint64_t kOnes = ~std::uint64_t{0};
constexpr std::uint64_t kTop = std::uint64_t{1} << 63;

struct Named {
    const char* name;
    F value;
};

const std::vector<Named>& edge_values() {
    static const std::vector<Named> values = {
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
        {"mul fold d=2",
         {{0xeb3e45306eb3e454, 0x3e45306eb3e45306, 0x45306eb3e45306eb, 0x306eb3e45306eb3e}}},
        {"mul fold d=3",
         {{0xd67c8a60dd67c8a7, 0x7c8a60dd67c8a60d, 0x8a60dd67c8a60dd6, 0x60dd67c8a60dd67c}}},
        // a = -1 / 121665 mod 2^256: 121665 * a = 49470 * 2^256 + (2^256 - 1), the
        // largest top fold mul_a24 meets on a value this close to its limit.
        {"a24 fold max",
         {{0x8a0dfbee3b8f4b3f, 0x6e070a5abe3a0b75, 0x466ac6cfc676e57d, 0x681805560a52a9c6}}},
    };
    return values;
}

// tight: below 2^255 + 2^23 (what mul, sqr, mul_a24 and from_bytes return, and
// what add and sub require); see adx/field.hpp.
bool is_tight(const F& f) {
    return f.v[3] < kTop || (f.v[3] == kTop && f.v[2] == 0 && f.v[1] == 0 &&
                             f.v[0] < (std::uint64_t{1} << 23));
}

// ---------------------------------------------------------------------------
// The operations under test, each paired with its reference.
// ---------------------------------------------------------------------------
struct Op {
    const char* name;
    bool binary;
    bool needs_tight;    // inputs must be tight (add, sub)
    bool returns_tight;  // output promised tight (mul, sqr, mul_a24)
    F (*apply)(const F&, const F&);
    Big (*reference)(const Big&, const Big&);
};

const Op kOps[] = {
    {"add", true, true, false, [](const F& a, const F& b) { return add(a, b); }, ref_add},
    {"sub", true, true, false, [](const F& a, const F& b) { return sub(a, b); }, ref_sub},
    {"mul", true, false, true, [](const F& a, const F& b) { return mul(a, b); }, ref_mul},
    {"sqr", false, false, true, [](const F& a, const F&) { return sqr(a); }, ref_sqr},
    {"mul_a24", false, false, true, [](const F& a, const F&) { return mul_a24(a); }, ref_mul_a24},
    {"to_bytes", false, false, false, [](const F& a, const F&) { return a; }, ref_identity},
};

// gtest names a failing parameter by this.
void PrintTo(const Op& op, std::ostream* os) { *os << op.name; }

bool cpu_has_adx() { return x::adx_backend().supported(); }

#define SKIP_WITHOUT_ADX()                                                             \
    do {                                                                               \
        if (!cpu_has_adx())                                                            \
            GTEST_SKIP() << "CPU lacks BMI2/ADX (CPUID.7.0:EBX bits 8, 19); "          \
                            "the adx field cannot run here";                      \
    } while (0)

// Checks op(a, b) against the reference; the result is compared after
// to_bytes, so this also checks that to_bytes is canonical.
::testing::AssertionResult agrees(const Op& op, const F& a, const F& b) {
    const F got = op.apply(a, b);
    const Bytes want = bytes_of(op.reference(from_limbs(a.v), from_limbs(b.v)));
    const char* fault = nullptr;
    if (bytes_of(got) != want) fault = "disagrees with the reference";
    else if (op.returns_tight && !is_tight(got)) fault = "is not tight";
    if (!fault) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << op.name << "(" << hex(a) << (op.binary ? ", " + hex(b) : std::string()) << ") = "
           << hex(got) << " " << fault;
}

class Fe64Op : public ::testing::TestWithParam<Op> {
protected:
    void SetUp() override { SKIP_WITHOUT_ADX(); }
};

TEST_P(Fe64Op, EdgeValues) {
    const Op& op = GetParam();
    std::vector<Named> values;
    for (const Named& v : edge_values()) {
        if (!op.needs_tight || is_tight(v.value)) values.push_back(v);
    }
    for (const Named& a : values) {
        if (!op.binary) {
            EXPECT_TRUE(agrees(op, a.value, a.value)) << "a = " << a.name;
            continue;
        }
        for (const Named& b : values) {
            EXPECT_TRUE(agrees(op, a.value, b.value)) << "a = " << a.name << ", b = " << b.name;
        }
    }
}

// Uniform values, and values whose limbs come from a small boundary set
// (0, 1, 2^63, 2^64-1, ...) or that sit a few units away from p, 2p, 2^256.
// With tight set, a loose draw is pulled into the tight range: mostly by
// clearing bit 255, sometimes onto [2^255, 2^255 + 2^23), the range's top.
F random_value(std::mt19937_64& rng, bool tight = false) {
    static const std::uint64_t kLimbs[] = {0, 1, 19, 38, kTop - 1, kTop, kOnes - 38, kOnes - 1, kOnes};
    F f{};
    switch (rng() % 3) {
        case 0:
            for (auto& l : f.v) l = rng();
            break;
        case 1:
            for (auto& l : f.v) l = kLimbs[rng() % (sizeof(kLimbs) / sizeof(kLimbs[0]))];
            break;
        default: {
            const auto& values = edge_values();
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
    if (tight && !is_tight(f)) {
        if (rng() % 4) {
            f.v[3] &= kTop - 1;
        } else {
            f = {{f.v[0] & ((std::uint64_t{1} << 23) - 1), 0, 0, kTop}};
        }
    }
    return f;
}

TEST_P(Fe64Op, RandomValues) {
    const Op& op = GetParam();
    std::uint64_t seed = 0xcbf29ce484222325u;  // FNV-1a of the name: one stream per op
    for (const char* c = op.name; *c; ++c) seed = (seed ^ static_cast<unsigned char>(*c)) * 0x100000001b3u;
    std::mt19937_64 rng(seed);
    for (int i = 0; i < 5000; ++i) {
        const F a = random_value(rng, op.needs_tight);
        const F b = random_value(rng, op.needs_tight);
        ASSERT_TRUE(agrees(op, a, b)) << "case " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(AllOps, Fe64Op, ::testing::ValuesIn(kOps),
                         [](const ::testing::TestParamInfo<Op>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// Encoding
// ---------------------------------------------------------------------------
class Fe64Encoding : public ::testing::Test {
protected:
    void SetUp() override { SKIP_WITHOUT_ADX(); }
};

// from_bytes ignores bit 255 and keeps non-canonical values (p .. 2^255-1),
// which to_bytes then reduces.
TEST_F(Fe64Encoding, FromBytesDropsBit255AndAcceptsNonCanonical) {
    struct Case {
        const char* name;
        Bytes in;
        Bytes out;
    };
    auto le = [](std::uint64_t low, std::uint8_t top) {
        Bytes b{};
        for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(low >> (8 * i));
        b[31] = top;
        return b;
    };
    Bytes p_bytes = le(0xffffffffffffffed, 0x7f);
    for (int i = 8; i < 31; ++i) p_bytes[i] = 0xff;
    Bytes all_ones{};
    all_ones.fill(0xff);
    Bytes p_plus_5 = p_bytes;
    p_plus_5[0] += 5;
    const Case cases[] = {
        {"9", le(9, 0), le(9, 0)},
        {"9 with bit 255", le(9, 0x80), le(9, 0)},
        {"p", p_bytes, le(0, 0)},
        {"p+5", p_plus_5, le(5, 0)},
        {"2^256-1 (bit 255 dropped: 2^255-1 = p+18)", all_ones, le(18, 0)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bytes_of(F::from_bytes(c.in.data())), c.out) << c.name;
    }
}

TEST_F(Fe64Encoding, CanonicalBytesRoundTrip) {
    std::mt19937_64 rng(7);
    for (int i = 0; i < 2000; ++i) {
        F f = random_value(rng);
        const Bytes canonical = bytes_of(f);
        EXPECT_EQ(bytes_of(F::from_bytes(canonical.data())), canonical) << hex(f);
    }
}

// ---------------------------------------------------------------------------
// Chains: outputs fed back as inputs, as the ladder does, compared with the
// reference after every step.
// ---------------------------------------------------------------------------
class Fe64Chain : public ::testing::Test {
protected:
    void SetUp() override { SKIP_WITHOUT_ADX(); }
};

// The ladder step's exact data flow (RFC 7748 section 5), started from the
// largest values the ladder can hand it: x_1 = 2^255 - 1 (from_bytes keeps
// 255 bits) and the other coordinates at the tight limit 2^255 + 2^23 - 1.
TEST_F(Fe64Chain, LadderStepFromMaximalValues) {
    const F max_u = {{kOnes, kOnes, kOnes, kOnes >> 1}};
    const F max_tight = {{(std::uint64_t{1} << 23) - 1, 0, 0, kTop}};
    F x1 = max_u, x2 = max_tight, z2 = max_tight, x3 = max_tight, z3 = max_tight;
    Big rx1 = from_limbs(max_u.v), rx2 = from_limbs(max_tight.v), rz2 = rx2, rx3 = rx2, rz3 = rx2;
    Big a24{};
    a24[0] = 121665;
    for (int step = 0; step < 64; ++step) {
        const F A = add(x2, z2), AA = sqr(A), B = sub(x2, z2), BB = sqr(B), E = sub(AA, BB);
        const F C = add(x3, z3), D = sub(x3, z3), DA = mul(D, A), CB = mul(C, B);
        x3 = sqr(add(DA, CB));
        z3 = mul(x1, sqr(sub(DA, CB)));
        x2 = mul(AA, BB);
        z2 = mul(E, add(AA, mul_a24(E)));

        const Big rA = ref_add(rx2, rz2), rAA = ref_mul(rA, rA), rB = ref_sub(rx2, rz2);
        const Big rBB = ref_mul(rB, rB), rE = ref_sub(rAA, rBB);
        const Big rC = ref_add(rx3, rz3), rD = ref_sub(rx3, rz3);
        const Big rDA = ref_mul(rD, rA), rCB = ref_mul(rC, rB);
        const Big s = ref_add(rDA, rCB), d = ref_sub(rDA, rCB);
        rx3 = ref_mul(s, s);
        rz3 = ref_mul(rx1, ref_mul(d, d));
        rx2 = ref_mul(rAA, rBB);
        rz2 = ref_mul(rE, ref_add(rAA, ref_mul(rE, a24)));

        ASSERT_EQ(bytes_of(x2), bytes_of(rx2)) << "step " << step;
        ASSERT_EQ(bytes_of(z2), bytes_of(rz2)) << "step " << step;
        ASSERT_EQ(bytes_of(x3), bytes_of(rx3)) << "step " << step;
        ASSERT_EQ(bytes_of(z3), bytes_of(rz3)) << "step " << step;
    }
}

// Random programs over a small register file seeded with boundary values:
// every operation consumes lazily reduced outputs of the others, within the
// documented bounds (add and sub only see tight values; a draw that would
// hand them a loose one multiplies instead).
TEST_F(Fe64Chain, RandomOperationSequences) {
    std::mt19937_64 rng(2024);
    constexpr int kRegs = 6;
    const auto& values = edge_values();
    for (int program = 0; program < 20; ++program) {
        F reg[kRegs];
        Big ref[kRegs];
        bool tight[kRegs];
        for (int i = 0; i < kRegs; ++i) {
            reg[i] = values[rng() % values.size()].value;
            ref[i] = mod_p(from_limbs(reg[i].v));
            tight[i] = is_tight(reg[i]);
        }
        for (int step = 0; step < 200; ++step) {
            const Op* op = &kOps[rng() % 5];  // the arithmetic ones
            const int d = static_cast<int>(rng() % kRegs), s1 = static_cast<int>(rng() % kRegs),
                      s2 = static_cast<int>(rng() % kRegs);
            if (op->needs_tight && !(tight[s1] && tight[s2])) op = &kOps[2];  // mul
            reg[d] = op->apply(reg[s1], reg[s2]);
            ref[d] = op->reference(ref[s1], ref[s2]);
            tight[d] = op->returns_tight;
            ASSERT_EQ(bytes_of(reg[d]), bytes_of(ref[d]))
                << "program " << program << " step " << step << " " << op->name;
            if (tight[d]) {
                ASSERT_TRUE(is_tight(reg[d])) << op->name << " -> " << hex(reg[d]);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// The shared code over this type: inversion, swap, the whole ladder.
// ---------------------------------------------------------------------------
class Fe64Shared : public ::testing::Test {
protected:
    void SetUp() override { SKIP_WITHOUT_ADX(); }
};

TEST_F(Fe64Shared, InvertGivesInverseAndZeroForZero) {
    std::mt19937_64 rng(99);
    for (int i = 0; i < 50; ++i) {
        const F z = random_value(rng);
        const Big zr = mod_p(from_limbs(z.v));
        const F inv = x::invert_fermat(z);
        Big want{};
        if (zr != Big{}) want[0] = 1;  // z = 0 (also p, 2p as non-canonical) inverts to 0
        EXPECT_EQ(bytes_of(mul(z, inv)), bytes_of(want)) << hex(z);
    }
    EXPECT_EQ(bytes_of(x::invert_fermat(F::zero())), Bytes{});
    const F two_p = {{kOnes - 37, kOnes, kOnes, kOnes}};
    EXPECT_EQ(bytes_of(x::invert_fermat(two_p)), Bytes{});
}

TEST_F(Fe64Shared, CswapFollowsMask) {
    const F a = {{1, 2, 3, 4}}, b = {{kOnes, kTop, 0, 5}};
    F p = a, q = b;
    cswap(0, p, q);
    EXPECT_EQ(0, std::memcmp(&p, &a, sizeof(F)));
    EXPECT_EQ(0, std::memcmp(&q, &b, sizeof(F)));
    cswap(~std::uint64_t{0}, p, q);
    EXPECT_EQ(0, std::memcmp(&p, &b, sizeof(F)));
    EXPECT_EQ(0, std::memcmp(&q, &a, sizeof(F)));
}

// The same X25519 through both field types; u is drawn over all 256 bits, so
// bit 255 and non-canonical u are included.
TEST_F(Fe64Shared, LadderMatchesRadix51Ladder) {
    std::mt19937_64 rng(25519);
    for (int i = 0; i < 64; ++i) {
        std::uint8_t k[32], u[32], got[32], want[32];
        for (auto& c : k) c = static_cast<std::uint8_t>(rng());
        for (auto& c : u) c = static_cast<std::uint8_t>(rng());
        if (i == 0) std::memset(u, 0xff, sizeof(u));
        kestrune::x25519::adx::scalarmult(got, k, u);
        x::ladder<kestrune::x25519::portable::PortableField>(want, k, u);
        ASSERT_EQ(0, std::memcmp(got, want, 32)) << "case " << i;
    }
}

}  // namespace
